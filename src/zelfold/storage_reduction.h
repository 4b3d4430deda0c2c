// storage_reduction.h: the accumulation of a serial reduction whose input the library reads
// in the file's storage order (storage_readers), for sections whose kept dimensions come
// first in the file (temp[lat] of temp(time, lat, lon)). Each piece holds every reduced index
// of its part of the output, so each value is read once and placed on its element by index
// arithmetic. Each element still receives its values, blocks and block joins in stream
// order, so the results are those of the stream path bit for bit. Ranks share the pieces,
// each element reduced whole on one rank, and rank 0 takes the others' totals.
#pragma once

#include "reductions.h"
#include "zellib_reading.h"

#include <cstring>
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

// Every reduced index of the piece in stream order (slice `slice` of the stream is the
// section's first), each onto the piece's kept runs.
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
    std::vector<long> index(reduced, 0);
    for (long offset = 0;; ++slice) {
        const double w = Weighted ? s.a.weights[slice / s.slicesPerWeight] : 1.0;
        for (const KeptRun& run : runs)
            accumulateKeptRun<Weighted, MissingRule>(row, s, unpacking, raw, run.slot,
                                                     run.position + offset, step, n, w);
        if ((slice + 1) % s.slicesPerBlock == 0 || slice + 1 == s.slices)
            endBlock(row, s, runs, n);
        int d = reduced - 1;
        for (; d >= 0; --d) {
            offset += p.step[d];
            if (++index[d] < p.count[d]) break;
            offset -= p.step[d] * p.count[d];
            index[d] = 0;
        }
        if (d < 0) return;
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

// The sections' pieces, read in this thread (every netCDF call) while a worker reduces the
// piece read before (read_pipeline.h); the worker takes them in reading order. A file is
// closed once its last section is read: an archive of deflated files otherwise kept every
// file open with its chunk cache filled (375 MB for 20 files of 47 MB).
template <bool Weighted, bool MissingRule, class Row>
void reduceReaders(const Row& row, StorageRun& s, std::vector<SectionReader>& readers,
                   const std::vector<int>& reduced)
{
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
