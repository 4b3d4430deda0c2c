// storage_order.cpp: the reader's storage-order traversal, for reducers whose kept
// dimensions come first in the file. The section's box in the file (one progression per
// dimension) is cut into pieces along the outer file dimensions that are kept, as large as the
// slab buffer allows, so that each piece holds every index of the reduced dimensions for its
// part of the kept ones and comes from one plain read. A chunked variable gets a chunk cache
// that holds the chunks one piece touches, so that no chunk is decompressed twice. Processes
// that share a section walk a contiguous range of its pieces each. A piece of a classic file
// may be only placed, its bytes read by a worker (read_piece).
#include "access/chunk_cache.h"
#include "access/classic_read.h"
#include "access/netcdf_types.h"
#include "access/storage_walk.h"
#include "core/progress_meter.h"
#include "resolution/section_geometry.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A piece larger than the slab buffer is read only when no smaller one holds every reduced
// index (a single kept index with a large remainder); beyond this it is not read this way.
constexpr long kLargestPiece = 64L << 20;

using StorageWalk = SectionReader::StorageWalk;

// The box of section in file order; false when a dimension is no single progression.
bool sectionBox(int ncid, const nca* section, std::vector<FileDimension>* box)
{
    box->assign(section->rank, FileDimension{});
    int position = 0;
    for (const ncaDim* dim = section->dims; dim; dim = dim->next, ++position) {
        long first, step;
        if (dim->vardim < 0 || dim->vardim >= section->rank) return false;
        if (!dimensionProgression(ncid, dim, &first, &step)) return false;
        const long last = first + (dim->count - 1) * step;
        (*box)[dim->vardim] = {position, std::min(first, last), dim->count, std::abs(step),
                               first, step};
    }
    return position == section->rank;
}

// Bytes of the box's values from file dimension v on, one index of each dimension before v.
long bytesFrom(const std::vector<FileDimension>& box, size_t v, long typeLength)
{
    long bytes = typeLength;
    for (size_t u = v; u < box.size(); ++u)
        if (__builtin_mul_overflow(bytes, box[u].count, &bytes)) return LONG_MAX;
    return bytes;
}

// Chooses the split dimension and the indices per piece: the outermost kept dimension above
// which one index each fits the buffer, as many of its indices as fit. False when the file's
// outermost dimension of several indices is reduced, or no piece fits in memory.
bool planPieces(StorageWalk& r, int reduced)
{
    size_t outerReduced = r.box.size();
    for (size_t v = 0; v < r.box.size(); ++v)
        if (r.box[v].position < reduced && r.box[v].count > 1) {
            outerReduced = v;
            break;
        }
    // With no kept dimension of several indices outside the reduced ones, the section order
    // is the storage order already.
    bool keptOutside = false;
    for (size_t v = 0; v < outerReduced; ++v) keptOutside |= r.box[v].count > 1;
    if (!keptOutside || outerReduced == r.box.size()) return false;
    size_t split = outerReduced - 1;
    for (size_t v = 0; v < outerReduced; ++v)
        if (bytesFrom(r.box, v + 1, r.typeLength) <= maxBufferBytes) {
            split = v;
            break;
        }
    const long inner = bytesFrom(r.box, split + 1, r.typeLength);
    if (inner > kLargestPiece) return false;
    r.split = static_cast<int>(split);
    r.perPiece = std::clamp(maxBufferBytes / inner, 1L, r.box[split].count);
    return true;
}

// Raises the variable's chunk cache to the chunks one piece touches.
void fitChunkCache(int ncid, int varid, const StorageWalk& r)
{
    std::vector<ReadExtent> extent;
    for (int v = 0; v < static_cast<int>(r.box.size()); ++v) {
        const long indices = v < r.split ? 1 : v == r.split ? r.perPiece : r.box[v].count;
        const long lo = r.box[v].lo;
        extent.push_back({lo, lo + (indices - 1) * r.box[v].stride, v == r.split});
    }
    hold_chunks(ncid, varid, r.typeLength, extent);
}

// The file-order vectors of the piece whose box indices start at r.at.
void pieceVectors(const StorageWalk& r, std::vector<long>* start, std::vector<long>* count,
                  std::vector<long>* stride)
{
    const int rank = static_cast<int>(r.box.size());
    for (int v = 0; v < rank; ++v) {
        const FileDimension& b = r.box[v];
        const long n = v < r.split ? 1 : v == r.split ? std::min(r.perPiece, b.count - r.at[v])
                                                      : b.count;
        (*start)[v] = b.lo + (v <= r.split ? r.at[v] : 0) * b.stride;
        (*count)[v] = n;
        (*stride)[v] = b.stride;
    }
}

// The piece's layout in section terms, from its file-order start and counts.
void describePiece(const StorageWalk& r, const std::vector<long>& start,
                   const std::vector<long>& count, StoragePiece* piece)
{
    const int rank = static_cast<int>(r.box.size());
    piece->first.assign(rank, 0);
    piece->count.assign(rank, 0);
    piece->step.assign(rank, 0);
    piece->base = 0;
    long distance = 1;  // between neighbours along file dimension v in the piece
    for (int v = rank - 1; v >= 0; --v) {
        const FileDimension& b = r.box[v];
        const int d = b.position;
        // Section index of the piece's lowest and highest file index along v.
        const long low = (start[v] - b.first) / b.step;
        const long high = (start[v] + (count[v] - 1) * b.stride - b.first) / b.step;
        piece->first[d] = std::min(low, high);
        piece->count[d] = count[v];
        piece->step[d] = b.step > 0 ? distance : -distance;
        piece->base += (b.first - start[v]) / b.stride * distance;
        distance *= count[v];
    }
}

// Moves r.at to the next piece in file order; false after the last one.
bool advance(StorageWalk& r)
{
    for (int v = r.split; v >= 0; --v) {
        r.at[v] += v == r.split ? r.perPiece : 1;
        if (r.at[v] < r.box[v].count) return true;
        r.at[v] = 0;
    }
    return false;
}

// The slab of vectors (start, count, stride and imap of rank each, end to end) of a piece of
// bytes bytes.
slab pieceSlab(std::vector<long>& vectors, long bytes)
{
    const size_t rank = vectors.size() / 4;
    long* v = vectors.data();
    return slab{v, v + rank, v + 2 * rank, v + 3 * rank, 0, bytes, nullptr};
}

}  // namespace

SectionReader::SectionReader(const nca* section, const char* unit, StorageOrder order)
    : section_(section), failures_(&kStreamFailures)
{
    const int reduced = order.reduced;
    if (section->attname || reduced < 1 || reduced >= section->rank || !section->type ||
        !value_refusal(section).empty() || !openGroup(nullptr))
        return;
    auto walk = std::make_unique<StorageWalk>();
    walk->typeLength = type_length(section->type);
    walk->reduced = reduced;
    if (walk->typeLength < 1 || !sectionBox(ncid_, section, &walk->box) ||
        !planPieces(*walk, reduced))
        return;
    // The section-order reader would refuse these units in the same words.
    if (!takeUnits(unit, kStreamFailures)) return;
    unpacking_.type = section->type;
    unpacking_.typeLength = walk->typeLength;
    walk->at.assign(section->rank, 0);
    storage_ = std::move(walk);
    holdChunks();
    ok_ = true;
}

void SectionReader::holdChunks()
{
    if (storage_) fitChunkCache(ncid_, section_->varid, *storage_);
    else hold_slab_chunks(ncid_, section_);
}

bool SectionReader::nextPiece(RawBatch& batch) { return takePiece(batch, false); }

bool SectionReader::placePiece(RawBatch& batch) { return takePiece(batch, true); }

bool SectionReader::takePiece(RawBatch& batch, bool place)
{
    if (!ok_ || !storage_ || storage_->done || !reattach()) return false;
    StorageWalk& r = *storage_;
    const int rank = static_cast<int>(r.box.size());
    std::vector<long> start(rank), count(rank), stride(rank), imap(rank);
    pieceVectors(r, &start, &count, &stride);
    long distance = r.typeLength;
    for (int v = rank - 1; v >= 0; --v) {
        imap[v] = distance;
        distance *= count[v];
    }
    batch.bytes.resize(static_cast<size_t>(distance));
    batch.slabVectors.clear();
    for (const std::vector<long>* v : {&start, &count, &stride, &imap})
        batch.slabVectors.insert(batch.slabVectors.end(), v->begin(), v->end());
    const slab s = pieceSlab(batch.slabVectors, distance);
    batch.unpacking = unpacking_;
    batch.unpacking.swapped = fileOrderSwapped();
    batch.source.reset();
    if (place && classic_ && classic_->holds(&s)) {
        batch.source = classic_;
        batch.filename = section_->filename;
    } else {
        readSlabBytes(&s, batch.bytes.data(), batch.unpacking.swapped);
    }
    describePiece(r, start, count, &batch.piece);
    batch.used = distance;
    batch.from = 0;
    batch.take = distance / r.typeLength;
    progress_advance(batch.take);
    r.done = !advance(r) || --r.left == 0;
    return true;
}

long SectionReader::pieceCount() const
{
    if (!ok_ || !storage_) return 0;
    const StorageWalk& r = *storage_;
    long pieces = (r.box[r.split].count + r.perPiece - 1) / r.perPiece;
    for (int v = 0; v < r.split; ++v) pieces *= r.box[v].count;
    return pieces;
}

// The kept section indices of a piece follow from the split and the piece counter's digits
// alone, each file dimension's box mapped onto its section dimension.
std::vector<long> SectionReader::pieceLayout() const
{
    const StorageWalk& r = *storage_;
    std::vector<long> layout{r.split, r.perPiece};
    for (size_t v = 0; v < r.box.size(); ++v) {
        const FileDimension& b = r.box[v];
        const bool kept = b.position >= r.reduced;
        layout.push_back(kept ? b.position - r.reduced : -1);
        layout.push_back(kept || static_cast<int>(v) <= r.split ? b.count : 0);
        layout.push_back(kept && b.step > 0);
    }
    return layout;
}

// Piece `first` as the counter's digits: the split dimension's counts pieces, the ones
// outside it single indices.
void SectionReader::keepPieces(long first, long count)
{
    StorageWalk& r = *storage_;
    const long splitPieces = (r.box[r.split].count + r.perPiece - 1) / r.perPiece;
    r.at[r.split] = first % splitPieces * r.perPiece;
    first /= splitPieces;
    for (int v = r.split - 1; v >= 0; --v) {
        r.at[v] = first % r.box[v].count;
        first /= r.box[v].count;
    }
    r.left = count;
    r.done = count == 0;
}

void read_piece(RawBatch& batch)
{
    if (!batch.source) return;
    const slab s = pieceSlab(batch.slabVectors, static_cast<long>(batch.bytes.size()));
    const zelclassic::SlabRead read = batch.source->read(&s, batch.bytes.data());
    if (read == zelclassic::SlabRead::cut)
        throw DecodeFailure{std::string("File shorter than its header says: ") + batch.filename};
    if (read != zelclassic::SlabRead::done) throw DecodeFailure{"error calling ncvargetg"};
}
