// storage_reduction.h: the accumulation of a serial reduction whose input the library reads
// in the file's storage order (storage_readers), for sections whose kept dimensions come
// first in the file (temp[lat] of temp(time, lat, lon)). Each piece holds every reduced index
// of its part of the output, so each value is read once and placed on its element by index
// arithmetic. Each element still receives its values, blocks and block joins in stream
// order, so the results are those of the stream path bit for bit. A piece is taken reduced
// index by reduced index onto its kept runs, or element by element where an element's values
// lie side by side (a field mean); one section's pieces are reduced side by side in a decode
// pool, several sections' in reading order by one worker. Ranks share the pieces, each
// element reduced whole on one rank, and rank 0 takes the others' totals.
#pragma once

#include "reductions.h"
#include "zellib_reading.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fold {

// One run of the kept dimensions in a piece: the first output element, where the block
// sums of its elements lie (slot), and the position of its value in the piece before the
// reduced indices add theirs.
struct KeptRun {
    long element;
    long slot;
    long position;
};

// The runs of the last section dimension over the piece's kept box, in output order; with
// `packed`, the block sums of the piece's elements lie run after run from slot 0 on, else at
// the elements themselves.
inline std::vector<KeptRun> keptRuns(const StoragePiece& p, int reduced,
                                     const std::vector<long>& outputStride, bool packed)
{
    const int rank = static_cast<int>(p.count.size());
    std::vector<long> index(p.first.begin(), p.first.end());
    std::vector<KeptRun> runs;
    for (;;) {
        KeptRun run{0, 0, p.base};
        for (int d = reduced; d < rank; ++d) {
            run.element += index[d] * outputStride[d];
            run.position += index[d] * p.step[d];
        }
        run.slot = packed ? static_cast<long>(runs.size()) * p.count[rank - 1] : run.element;
        runs.push_back(run);
        int d = rank - 2;
        for (; d >= reduced; --d) {
            if (++index[d] < p.first[d] + p.count[d]) break;
            index[d] = p.first[d];
        }
        if (d < reduced) return runs;
    }
}

// A run of output elements that this rank reduces.
struct ElementRun {
    long first;
    long count;
};

// What every piece of a run needs besides the piece.
// A block may run on from one input section into the next, so that its sums must be kept for
// every element (`shared`); within one section every piece takes its elements' blocks from the
// first to the last, and the block sums need only the piece's elements.
struct StorageRun {
    const FoldArgs& args;
    Accumulator a;            // the blocks being reduced, at the runs' slots
    Accumulator& total;       // the blocks joined so far
    bool shared;              // a holds every element
    long slicesPerBlock;
    long slices;              // in the whole stream
    long slicesPerWeight;     // 0: unweighted
    std::vector<unsigned char> shifted;  // per slot: has a shift this block (rows with K)
    bool recording = false;   // the pieces' elements go into owned (ranks sharing a run)
    std::vector<ElementRun> owned;
};

// Adds the runs of a piece to owned, a run that follows the one before joined onto it.
inline void recordRuns(const std::vector<KeptRun>& runs, long n, std::vector<ElementRun>& owned)
{
    for (const KeptRun& run : runs) {
        if (!owned.empty() && owned.back().first + owned.back().count == run.element)
            owned.back().count += n;
        else
            owned.push_back({run.element, n});
    }
}

// The value run of one kept run at the reduced indices' position, strip by strip, onto its
// elements; elements without a shift take the first valid value as theirs.
template <bool Weighted, bool MissingRule, class Row>
void accumulateKeptRun(const Row& row, StorageRun& s, const SlabUnpacking& unpacking,
                       const unsigned char* raw, long slot, long position, long step, long n,
                       double w)
{
    Accumulator& a = s.a;
    double x[kStripValues];
    for (long done = 0; done < n; done += kStripValues) {
        const long strip = std::min(kStripValues, n - done);
        const long k = slot + done;
        unpack_raw_strided(unpacking, raw + (position + done * step) * unpacking.typeLength,
                           step, strip, x);
        if (row.aux >= 3)
            for (long t = 0; t < strip; ++t)
                if (!s.shifted[k + t] && takeShift(a.K[k + t], x[t])) s.shifted[k + t] = 1;
        auto at = [k](double* array) { return array ? array + k : nullptr; };
        accumulateRun<Weighted, MissingRule>(row, a.r + k, at(a.S), at(a.Q), at(a.K), x, strip,
                                             w);
    }
}

// Joins the piece's elements of the block that ends to the total and starts them afresh.
template <class Row>
void endBlock(const Row& row, StorageRun& s, const std::vector<KeptRun>& runs, long n)
{
    const BlockResult block = resultOf(s.a);
    for (const KeptRun& run : runs) {
        combineRange(row, s.total, run.element, block, run.slot, n);
        restartRange(row, s.a, run.slot, n);
        if (row.aux >= 3) std::fill_n(s.shifted.begin() + run.slot, n, 0);
    }
}

// Block sums for `count` slots of a piece, at the start values: the piece's elements begin
// their first block.
template <class Row>
void holdSlots(const Row& row, StorageRun& s, long count)
{
    if (count > s.a.N) {
        free(finishAccumulation(row, s.a));
        s.a = startAccumulation(row, count, s.total.weights, s.total.block);
        if (row.aux >= 3) s.shifted.assign(count, 0);
        return;
    }
    restartRange(row, s.a, 0, count);
    if (row.aux >= 3) std::fill_n(s.shifted.begin(), count, 0);
}

// Moves index, over the piece's first `dims` section dimensions (the last one fastest), to
// the next one, and offset (the position of index in the piece) with it; false after the last.
inline bool nextIndex(const StoragePiece& p, int dims, long* index, long& offset)
{
    for (int d = dims - 1; d >= 0; --d) {
        offset += p.step[d];
        if (++index[d] < p.count[d]) return true;
        offset -= p.step[d] * p.count[d];
        index[d] = 0;
    }
    return false;
}

// A run of values that all fall on one element e with weight w, in order, as accumulateRun
// feeds each of them to its own element: the same steps on e, value after value; returns e.
// e is taken and given by value, so that it stays in registers along the run.
template <bool Weighted, bool MissingRule, int Aux, bool Rule, class Row>
Element accumulateOnto(const Row& row, Element e, const double* __restrict x, long run, double w)
{
    const std::bool_constant<Weighted> weighted;
    for (long t = 0; t < run; ++t) {
        // An element that is missing takes nothing more.
        if (Rule && isMissing(e.r)) break;
        stepElement<MissingRule, Rule>(row, weighted, e, x[t], w);
    }
    return e;
}

// One element of a piece while its values fall on it: the block sums at slot `slot` of
// StorageRun::a held in e (and whether e has its shift), joined to element `element` of the
// total at every block end.
struct PieceElement {
    Element e;
    bool shifted;
    long element;
    long slot;
};

// The element's values in one row of the innermost reduced dimension (`length` values side
// by side from raw on, the first of them slice `slice` of the stream), each run cut where a
// block ends or the weight changes; returns the slice after the row.
template <bool Weighted, bool MissingRule, int Aux, bool Rule, class Row>
long reduceElementRow(const Row& row, StorageRun& s, const SlabUnpacking& unpacking,
                      const unsigned char* raw, long length, long slice, PieceElement& pe)
{
    Accumulator& a = s.a;
    double x[kStripValues];
    for (long k = 0; k < length;) {
        long take = std::min({length - k, kStripValues, s.slices - slice,
                              s.slicesPerBlock - slice % s.slicesPerBlock});
        if constexpr (Weighted)
            take = std::min(take, s.slicesPerWeight - slice % s.slicesPerWeight);
        unpack_raw(unpacking, raw + k * unpacking.typeLength, take, x);
        if constexpr (Aux >= 3)
            for (long t = 0; !pe.shifted && t < take; ++t) pe.shifted = takeShift(pe.e.K, x[t]);
        pe.e = accumulateOnto<Weighted, MissingRule, Aux, Rule>(
            row, pe.e, x, take, Weighted ? a.weights[slice / s.slicesPerWeight] : 1.0);
        k += take;
        slice += take;
        if (slice % s.slicesPerBlock == 0 || slice == s.slices) {
            storeElement<Aux>(pe.e, a.r, a.S, a.Q, pe.slot);
            if constexpr (Aux >= 3) a.K[pe.slot] = pe.e.K;
            combineRange(row, s.total, pe.element, resultOf(a), pe.slot, 1);
            restartRange(row, a, pe.slot, 1);
            pe.e = loadElement<Aux>(a.r, a.S, a.Q, a.K, pe.slot);
            pe.shifted = false;
        }
    }
    return slice;
}

// One element's values along the piece's reduced indices (from `position` on), in stream
// order: row after row of the innermost reduced dimension, whose values lie side by side in
// the piece (step 1). index: scratch for the reduced indices.
template <bool Weighted, bool MissingRule, int Aux, bool Rule, class Row>
void reduceElementAs(const Row& row, StorageRun& s, const SlabUnpacking& unpacking,
                     const unsigned char* raw, const StoragePiece& p, int reduced, long slice,
                     long element, long slot, long position, long* index)
{
    Accumulator& a = s.a;
    PieceElement pe{loadElement<Aux>(a.r, a.S, a.Q, a.K, slot),
                    Aux >= 3 && s.shifted[slot], element, slot};
    std::fill(index, index + reduced, 0L);
    for (long offset = position;;) {
        slice = reduceElementRow<Weighted, MissingRule, Aux, Rule>(
            row, s, unpacking, raw + offset * unpacking.typeLength, p.count[reduced - 1], slice,
            pe);
        if (!nextIndex(p, reduced - 1, index, offset)) break;
    }
    storeElement<Aux>(pe.e, a.r, a.S, a.Q, slot);
    if constexpr (Aux >= 3) {
        a.K[slot] = pe.e.K;
        s.shifted[slot] = pe.shifted;
    }
}

// The piece element by element (reduceElementAs), with the row's layout chosen once.
template <bool Weighted, bool MissingRule, class Row>
void reduceByElement(const Row& row, StorageRun& s, const SlabUnpacking& unpacking,
                     const unsigned char* raw, const StoragePiece& p, int reduced, long slice,
                     const std::vector<KeptRun>& runs, long n, long step)
{
    std::vector<long> index(static_cast<size_t>(reduced));
    auto as = [&]<int Aux, bool Rule>() {
        for (const KeptRun& run : runs)
            for (long t = 0; t < n; ++t)
                reduceElementAs<Weighted, MissingRule, Aux, Rule>(
                    row, s, unpacking, raw, p, reduced, slice, run.element + t, run.slot + t,
                    run.position + t * step, index.data());
    };
    if (!row.rule) as.template operator()<0, false>();
    else if (row.aux == 0) as.template operator()<0, true>();
    else if (row.aux == 1) as.template operator()<1, true>();
    else if (row.aux == 2) as.template operator()<2, true>();
    else as.template operator()<3, true>();
}

// Whether the piece is better reduced element by element: when its values along the
// innermost reduced dimension lie side by side, and the runs that one element takes there at
// once (cut where blocks end and weights change) are longer than the kept runs, which the
// index by index order feeds at once. A field mean (tas[lat,lon] of tas(time, lat, lon) read a
// few time steps a piece) otherwise hands the loop runs of two values.
inline bool byElement(const StorageRun& s, const StoragePiece& p, int reduced, long n)
{
    if (p.step[reduced - 1] != 1) return false;
    long run = std::min(p.count[reduced - 1], s.slicesPerBlock);
    if (s.slicesPerWeight > 0) run = std::min(run, s.slicesPerWeight);
    return run > n;
}

// Every reduced index of the piece in stream order (slice `slice` of the stream is the
// section's first), each onto the piece's kept runs; or the same values element by element,
// each element's in the same order.
template <bool Weighted, bool MissingRule, class Row>
void reducePiece(const Row& row, StorageRun& s, const SlabUnpacking& unpacking,
                 const unsigned char* raw, const StoragePiece& p, int reduced, long slice,
                 const std::vector<long>& outputStride)
{
    const int rank = static_cast<int>(p.count.size());
    const std::vector<KeptRun> runs = keptRuns(p, reduced, outputStride, !s.shared);
    const long n = p.count[rank - 1], step = p.step[rank - 1];
    if (s.recording) recordRuns(runs, n, s.owned);
    if (!s.shared) holdSlots(row, s, static_cast<long>(runs.size()) * n);
    if (byElement(s, p, reduced, n)) {
        reduceByElement<Weighted, MissingRule>(row, s, unpacking, raw, p, reduced, slice, runs,
                                               n, step);
        return;
    }
    std::vector<long> index(reduced, 0);
    for (long offset = 0;; ++slice) {
        const double w = Weighted ? s.a.weights[slice / s.slicesPerWeight] : 1.0;
        for (const KeptRun& run : runs)
            accumulateKeptRun<Weighted, MissingRule>(row, s, unpacking, raw, run.slot,
                                                     run.position + offset, step, n, w);
        if ((slice + 1) % s.slicesPerBlock == 0 || slice + 1 == s.slices)
            endBlock(row, s, runs, n);
        if (!nextIndex(p, reduced, index.data(), offset)) return;
    }
}

// The element strides of the kept dimensions of a section onto the output, in section order.
inline std::vector<long> outputStrides(const nca* section)
{
    std::vector<long> counts;
    for (const ncaDim* d = section->dims; d; d = d->next) counts.push_back(d->count);
    std::vector<long> strides(counts.size(), 0);
    long stride = 1;
    for (size_t d = counts.size(); d-- > 0;) {
        strides[d] = stride;
        stride *= counts[d];
    }
    return strides;
}

// Whether a section after this one reads the same file.
inline bool fileReadLater(const nca* section)
{
    for (const nca* later = section->next; later; later = later->next)
        if (std::strcmp(later->filename, section->filename) == 0) return true;
    return false;
}

// Bytes that the pieces in flight of one section may hold together (a piece is a slab
// buffer, -b, or more when one kept index needs more): more than one per thread only while
// they fit.
constexpr long kPieceBytesInFlight = 32L << 20;

// The pieces of a run's one section, read in this thread (every netCDF call; a classic
// file's bytes by the workers when there are several) and reduced side by side in the
// workers of a decode pool, a piece a lane. A piece holds every reduced index
// of its elements and no other piece holds them, so a worker joins its elements' blocks to
// the total itself: each element's values, blocks and joins in stream order, whatever the
// number of threads. Each lane reduces in block sums of its own.
template <bool Weighted, bool MissingRule, class Row>
void reducePieces(const Row& row, const StorageRun& s, SectionReader& reader, int reduced)
{
    const std::vector<long> strides = outputStrides(s.args.input);
    const long pieces = reader.pieceCount();
    if (pieces <= 0) return;
    const long pieceBytes =
        (s.args.input->size + pieces - 1) / pieces * reader.unpacking().typeLength;
    const int threads = static_cast<int>(std::clamp<long>(s.args.threads, 1, pieces));
    const int lanes = static_cast<int>(
        std::clamp<long>(kPieceBytesInFlight / std::max(pieceBytes, 1L), 2, threads + 1L));
    std::vector<StorageRun> runs(static_cast<size_t>(lanes), s);
    for (StorageRun& run : runs) {
        run.a = startAccumulation(row, 1, s.total.weights, s.total.block);
        if (row.aux >= 3) run.shifted.assign(1, 0);
    }
    auto release = [&] {
        for (StorageRun& run : runs) free(finishAccumulation(row, run.a));
    };
    std::vector<char> fetched(static_cast<size_t>(lanes));
    // One worker reduces while this thread reads; more share the reading too.
    const bool readInWorkers = threads > 1;
    DecodePool<RawBatch> pool({threads, lanes, 1});
    try {
        pool.run(
            pieces, [&](long, int slot) { fetched[slot] = false; },
            [&](int slot, RawBatch& batch) {
                return !std::exchange(fetched[slot], true) &&
                       (readInWorkers ? reader.placePiece(batch) : reader.nextPiece(batch));
            },
            [&](int slot, RawBatch& batch) {
                read_piece(batch);
                reducePiece<Weighted, MissingRule>(row, runs[slot], batch.unpacking,
                                                   batch.bytes.data(), batch.piece, reduced, 0,
                                                   strides);
            },
            [](long, int) {});
    } catch (const DecodeFailure& failure) {
        release();
        fatal_error(__LINE__, kStreamFailures.module,
                    (std::string(kStreamFailures.reading) + ": " + failure.message).c_str());
    } catch (...) {
        release();
        throw;
    }
    release();
}

// The sections' pieces: one section's in a decode pool (reducePieces) when one process reads
// them all; several sections', whose blocks run on from one into the next, or a rank's share,
// read in this thread (every netCDF call) while a worker reduces the piece read before
// (read_pipeline.h), in reading order. A file is closed once its last section is read: an
// archive of deflated files otherwise kept every file open with its chunk cache filled (375 MB
// for 20 files of 47 MB).
template <bool Weighted, bool MissingRule, class Row>
void reduceReaders(const Row& row, StorageRun& s, std::vector<SectionReader>& readers,
                   const std::vector<int>& reduced)
{
    if (!s.shared && s.args.ranks.count == 1) {
        reducePieces<Weighted, MissingRule>(row, s, readers[0], reduced[0]);
        return;
    }
    long slice = 0;
    size_t k = 0;
    for (nca* section = s.args.input; section; section = section->next, ++k) {
        const std::vector<long> strides = outputStrides(section);
        // Every section's pieces hold the first one's elements (shareReaders).
        s.recording = s.args.ranks.count > 1 && k == 0;
        RawPipeline pipeline([&](const RawBatch& b) {
            reducePiece<Weighted, MissingRule>(row, s, b.unpacking, b.bytes.data(), b.piece,
                                               reduced[k], slice, strides);
        });
        read_pieces(readers[k], pipeline);
        if (!fileReadLater(section)) release_file(section->filename);
        slice += section->size / s.args.N;
    }
}

// Gives this rank its share of every reader's pieces: contiguous in file order, as equal as
// whole pieces allow (as rankBlocks cuts blocks), and the same share of every section, so
// that each output element is reduced over the whole stream on one rank. False when the
// sections' pieces hold different elements.
inline bool shareReaders(std::vector<SectionReader>& readers, const Ranks& ranks)
{
    if (ranks.count == 1) return true;
    for (const SectionReader& reader : readers)
        if (reader.pieceLayout() != readers.front().pieceLayout()) return false;
    const BlockPlan pieces{1, readers.front().pieceCount()};
    const BlockRange mine = rankBlocks(pieces, ranks.rank, ranks.count);
    for (SectionReader& reader : readers) reader.keepPieces(mine.first, mine.count);
    return true;
}

// The arrays that a row keeps for each element, in the order they travel between ranks.
inline std::vector<double*> keptArrays(const Accumulator& a, int aux)
{
    double* const arrays[] = {a.r, a.S, a.Q, a.K};
    return {arrays, arrays + aux + 1};
}

// On ranks other than 0: the runs of elements this rank reduced, then their totals, array
// after array, run after run. MPI carries doubles only: the element numbers travel as
// doubles, exact below 2^53.
template <class Row>
void sendShare(const Row& row, const Ranks& ranks, const std::vector<ElementRun>& owned,
               const Accumulator& total)
{
    std::vector<double> runs;
    for (const ElementRun& run : owned)
        runs.insert(runs.end(), {static_cast<double>(run.first), static_cast<double>(run.count)});
    std::vector<double> values;
    for (const double* array : keptArrays(total, row.aux))
        for (const ElementRun& run : owned)
            values.insert(values.end(), array + run.first, array + run.first + run.count);
    const double header = static_cast<double>(owned.size());
    ranks.send(&header, 1);
    ranks.send(runs.data(), static_cast<long>(runs.size()));
    ranks.send(values.data(), static_cast<long>(values.size()));
}

// On rank 0: every other rank's totals put in place, rank after rank. Each element was
// reduced on one rank alone, from the start values through its blocks in stream order, so
// its total is the one that rank 0 would have formed.
template <class Row>
void receiveShares(const Row& row, const Ranks& ranks, Accumulator& total)
{
    for (int from = 1; from < ranks.count; ++from) {
        double header = 0;
        ranks.receive(from, &header, 1);
        std::vector<double> runs(2 * static_cast<size_t>(header));
        ranks.receive(from, runs.data(), static_cast<long>(runs.size()));
        long n = 0;
        for (size_t k = 1; k < runs.size(); k += 2) n += static_cast<long>(runs[k]);
        std::vector<double> values(static_cast<size_t>((row.aux + 1) * n));
        ranks.receive(from, values.data(), static_cast<long>(values.size()));
        const double* value = values.data();
        for (double* array : keptArrays(total, row.aux))
            for (size_t k = 0; k < runs.size(); k += 2) {
                const long count = static_cast<long>(runs[k + 1]);
                std::copy_n(value, count, array + static_cast<long>(runs[k]));
                value += count;
            }
    }
}

// Reduces the whole stream in storage order into total when every input section can be read
// so and the weights change only between whole slices; false, with nothing read, when not.
// Under several ranks each reduces its share of the pieces, and total ends whole on rank 0.
template <class Row>
bool reduceInStorageOrder(const Row& row, const FoldArgs& args, const BlockPlan& plan,
                          Accumulator& total)
{
    const long N = args.N;
    if (total.weights && total.block % N != 0) return false;
    std::vector<int> reduced;
    std::vector<SectionReader> readers =
        storage_readers(args.input, N, args.input->conventions.units, &reduced);
    if (readers.empty() || !shareReaders(readers, args.ranks)) return false;
    const bool shared = readers.size() > 1;
    StorageRun s{args, startAccumulation(row, shared ? N : 1, total.weights, total.block),
                 total, shared, plan.values / N, args.input->list_size / N,
                 total.weights ? total.block / N : 0, {}, false, {}};
    if (row.aux >= 3) s.shifted.assign(s.a.N, 0);
    const bool quiet = args.ranks.rank != 0;
    if (quiet) args.ranks.speak(true);
    withSwitches(total.weights != nullptr, args.missingRule,
                 [&]<bool Weighted, bool MissingRule>() {
                     reduceReaders<Weighted, MissingRule>(row, s, readers, reduced);
                 });
    if (quiet) args.ranks.speak(false);
    free(finishAccumulation(row, s.a));
    if (args.ranks.count == 1) return true;
    if (quiet) sendShare(row, args.ranks, s.owned, total);
    else receiveShares(row, args.ranks, total);
    return true;
}

}  // namespace fold
