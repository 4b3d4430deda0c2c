// reductions.cpp: runs one row of zelfold's operator table. The library reads the input
// sections' raw slabs in batches (read_stream) while a worker thread unpacks them strip by
// strip into the row's accumulation loop, block by block, or in storage order
// (storage_reduction.h); this module joins the blocks' results in stream order (rank 0 taking
// those of the other ranks), reduces -g's groups one after another as it reduces a whole
// stream (runGrouped), checks the weights, and forms the result unit; fill has its own
// short path, and broadcast hands the writer a source of the input's values
// (repeating_values) instead of results.
// Writing the results is left to output_creation.cpp.
#include "reductions.h"

#include "percentiles.h"
#include "storage_reduction.h"
#include "valid_fraction.h"
#include "zel_config.h"
#include "zellib_reading.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <type_traits>

static const char* const kModule = "reduce";

namespace fold {
namespace {

double* newArray(long n, int line)
{
    return static_cast<double*>(calloc_or_exit(static_cast<size_t>(n), sizeof(double), line,
                                               kModule));
}

// Values per weight: the first input section's list size cut into nweights equal blocks
// (checkRequest has made sure that they are).
long weightBlock(const FoldArgs& args) { return args.input->list_size / args.nweights; }

// Held below 2^50 so that a block's count of values cannot overflow.
long blockTarget() { return positive_setting("ZELFOLD_BLOCK_VALUES", kBlockValues, 1L << 50); }

// Where the reading of one rank's range of the stream stands.
struct Cursor {
    long pos;          // stream index of the next value
    long hi;           // end of the range
    long blockValues;  // values per block
};

// Feeds n values from stream index c.pos on into a; at the end of every block (and of the
// range) hands a to done and starts it afresh.
template <class Row, class Done>
ZEL_VECTOR_LOOP void feedBlocks(const Row& row, const FoldArgs& args, Accumulator& a,
                                const double* x, long n, Cursor& c, Done& done)
{
    while (n > 0) {
        const long take = std::min(n, c.blockValues - c.pos % c.blockValues);
        accumulateValues(row, a, args.missingRule, x, take);
        x += take;
        n -= take;
        c.pos += take;
        if (c.pos % c.blockValues == 0 || c.pos == c.hi) {
            done(a);
            restartAccumulation(row, a);
        }
    }
}

// Raw bytes a batch of slabs aims at: enough that handing a batch to the worker (a wake-up
// of a few microseconds) costs little beside reading it, few enough that the two buffers
// stay in the last-level cache and the peak memory small (at 1 MiB, sd over time of the
// 400 MB benchmark field peaked at 25.5 MiB, at 256 KiB at 23.3 MiB, in the same time within
// the machine's noise). The environment variable ZELFOLD_BATCH_BYTES replaces it (a positive
// integer; 1 makes every batch one slab), for tests and tuning.
constexpr long kBatchBytes = 1L << 18;

long batchTarget() { return positive_setting("ZELFOLD_BATCH_BYTES", kBatchBytes, LONG_MAX); }

// The n stored values at raw, unpacked strip by strip, each strip given to take(x, n), so that
// no value makes a trip through memory as a double.
template <class Take>
void eachStrip(const SlabUnpacking& unpacking, const unsigned char* raw, long n, Take take)
{
    double strip[kStripValues];
    const long length = unpacking.typeLength;
    for (long k = 0; k < n; k += kStripValues) {
        const long m = std::min(kStripValues, n - k);
        unpack_raw(unpacking, raw + k * length, m, strip);
        take(static_cast<const double*>(strip), m);
    }
}

// The values that batch hands on, strip by strip.
template <class Take>
void eachStrip(const RawBatch& batch, Take take)
{
    eachStrip(batch.unpacking, batch.bytes.data() + batch.from * batch.unpacking.typeLength,
              batch.take, take);
}

// In the worker: the values of batch into the row's accumulation through feedBlocks.
template <class Row, class Done>
void reduceBatch(const Row& row, const FoldArgs& args, Accumulator& a, const RawBatch& batch,
                 Cursor& c, Done& done)
{
    eachStrip(batch, [&](const double* strip, long n) { feedBlocks(row, args, a, strip, n, c, done); });
}

// Bytes that the blocks in flight of a direct reading may hold, their sums and their units
// together: with 8 threads on the benchmark's field (55296 values, 2 units of 0.6 MB a
// block), 16 blocks take 25 MB; far larger result fields get fewer blocks at once, down to
// one.
constexpr long kBytesInFlight = 32L << 20;

// Whole slices of N values at raw, tile of elements by tile: the tile's sums stay in the
// first-level cache while each slice adds its values to them, where slice after slice over
// all N sums (864 KiB for am over 192 x 288, beyond a core's second-level cache) brought every
// sum from the shared cache and back once per slice. Each element still takes its values in
// stream order, so the sums are the same bits. Unweighted rows without shifts only.
template <bool MissingRule, class Row>
void accumulateSlices(const Row& row, Accumulator& a, const SlabUnpacking& unpacking,
                      const unsigned char* raw, long slices)
{
    double strip[kStripValues];
    const long N = a.N, length = unpacking.typeLength;
    auto at = [](double* array, long e) { return array ? array + e : nullptr; };
    for (long e = 0; e < N; e += kStripValues) {
        const long n = std::min(kStripValues, N - e);
        for (long s = 0; s < slices; ++s) {
            unpack_raw(unpacking, raw + (s * N + e) * length, n, strip);
            accumulateRun<false, MissingRule>(row, a.r + e, at(a.S, e), at(a.Q, e), at(a.K, e),
                                              strip, n, 1.0);
        }
    }
}

// Slices whose sums outgrow the first-level cache are worth taking tile by tile.
template <class Row>
bool takesSlices(const Row& row, const Accumulator& a)
{
    return !a.weights && row.aux < 3 && a.N >= kStripValues;
}

// In a worker: the unit's taken values into the block's accumulation, the whole slices among
// them through accumulateSlices.
template <class Row>
ZEL_VECTOR_LOOP void reduceUnit(const Row& row, const FoldArgs& args, Accumulator& a,
                                const RawBatch& batch)
{
    const SlabUnpacking& unpacking = batch.unpacking;
    const unsigned char* raw = batch.bytes.data() + batch.from * unpacking.typeLength;
    long left = batch.take;
    auto feed = [&](long n) {
        eachStrip(unpacking, raw, n, [&](const double* strip, long m) {
            accumulateValues(row, a, args.missingRule, strip, m);
        });
        raw += n * unpacking.typeLength;
        left -= n;
    };
    if (!takesSlices(row, a)) return feed(left);
    feed(std::min(left, (a.N - a.i) % a.N));
    if (const long slices = left / a.N; slices > 1) {
        if (args.missingRule) accumulateSlices<true>(row, a, unpacking, raw, slices);
        else accumulateSlices<false>(row, a, unpacking, raw, slices);
        raw += slices * a.N * unpacking.typeLength;
        left -= slices * a.N;
    }
    feed(left);
}

// Lanes beyond one per thread, so that a worker whose lane ends finds another while the
// oldest lane, which must be joined first, is still decoded; and units in flight per lane
// open. Each lane holds its sums and its units (2.5 MB on the 20-year archive): on that
// archive at 8 threads, medians of 5 interleaved runs: 9 lanes of 2 units 0.52 s and 51 MB,
// 16 lanes of 2 units 0.49 s and 66 MB, 9 lanes of 1 unit 0.63 s and 45 MB. Where units are
// decoded ahead, such a worker inflates units of the other lanes instead, and no spare lane
// is kept (whose sums are 864 KiB on the archive): 0.367 s against 0.363 s with one.
constexpr int kSpareLanes = 1;
constexpr int kUnitsPerLane = 2;

// The decode pool of a direct reading of `blocks` blocks: one lane per thread (and a spare),
// where their sums and units fit the bound, and no more than there are blocks. Where units
// are decoded ahead, the units in flight are those of that many lanes however few the
// blocks, shared among the lanes open, so that the workers of an input of fewer blocks than
// threads still have units to inflate, and the memory of a run does not depend on the
// number of its blocks; else a worker serves each lane.
DecodePool<StreamUnit>::Shape directPool(int threads, long blocks, long sums,
                                         const DirectStream& stream)
{
    const long unitBytes = stream.unitBytes();
    const long fit = std::max(1L, kBytesInFlight / std::max(sums + kUnitsPerLane * unitBytes, 1L));
    const long spare = stream.decodesAhead() && threads > 1 ? 0 : kSpareLanes;
    const long full = std::min<long>(threads + spare, fit);
    const long lanes = std::min(full, blocks);
    if (!stream.decodesAhead())
        return {static_cast<int>(std::min<long>(threads, lanes)), static_cast<int>(lanes),
                kUnitsPerLane, false};
    const long units = (kUnitsPerLane * full + lanes - 1) / lanes;
    // Workers beyond the units in flight would find nothing to do.
    return {static_cast<int>(std::min<long>(threads, lanes * units)), static_cast<int>(lanes),
            static_cast<int>(units), true};
}

// The blocks of range read directly (every section of the stream has a direct reader):
// each block a lane of the decode pool, reduced in a slot's accumulation by the workers
// and handed to done in stream order in this thread. False, with nothing read, when the
// stream cannot be read so.
template <class Row, class Done>
bool reduceRangeDirect(const Row& row, const FoldArgs& args, const BlockPlan& plan,
                       BlockRange range, const Accumulator& model, Done& done)
{
    DirectStream stream(args.input, args.input->conventions.units);
    if (!stream.ok()) return false;
    const long sums = (1 + row.aux + (row.aux >= 3 ? 1 : 0)) * args.N * 8L;
    const DecodePool<StreamUnit>::Shape shape =
        directPool(args.threads, range.count, sums, stream);
    std::vector<Accumulator> slots;
    for (int k = 0; k < shape.lanesInFlight; ++k)
        slots.push_back(startAccumulation(row, args.N, model.weights, model.block));
    std::vector<DirectStream::Cursor> cursors(static_cast<size_t>(shape.lanesInFlight));
    auto blockStart = [&](long lane) { return (range.first + lane) * plan.values; };
    DecodePool<StreamUnit> pool(shape);
    try {
        pool.run(
            range.count,
            [&](long lane, int slot) {
                const long lo = blockStart(lane);
                cursors[slot] = stream.cursor(lo, std::min(lo + plan.values, args.input->list_size));
                restartAccumulation(row, slots[slot]);
                seekWeights(slots[slot], lo);
            },
            [&](int slot, StreamUnit& unit) { return stream.fetch(cursors[slot], unit); },
            [](StreamUnit& unit) { decode_unit(unit); },
            [&](int slot, StreamUnit& unit) { reduceUnit(row, args, slots[slot], unit.batch); },
            [&](long lane, int slot) {
                done(static_cast<const Accumulator&>(slots[slot]));
                stream.passed(blockStart(lane + 1));
            });
    } catch (const DecodeFailure& failure) {
        fatal_error(__LINE__, kStreamFailures.module,
                    (std::string(kStreamFailures.reading) + ": " + failure.message).c_str());
    }
    for (Accumulator& a : slots) free(finishAccumulation(row, a));
    return true;
}

// The stream indices of span, cut at the block boundaries (multiples of blockValues) and at
// its end, each piece reduced in a from the start values and handed to done in stream
// order. Only the sections that the span touches are opened. This thread reads; a worker
// unpacks and accumulates, so done runs in the worker, and has run for every block when
// reduceRange returns.
template <class Row, class Done>
void reduceSpan(const Row& row, const FoldArgs& args, long blockValues, StreamSpan span,
                Accumulator& a, Done done)
{
    Cursor c{span.first, span.end, blockValues};
    seekWeights(a, c.pos);
    RawPipeline pipeline(
        [&](const RawBatch& batch) { reduceBatch(row, args, a, batch, c, done); });
    read_stream(args.input, args.input->conventions.units, span.first, span.end, batchTarget(),
                pipeline);
    pipeline.finish();
}

// The blocks of range: reduceSpan over the stream indices they cover.
template <class Row, class Done>
void reduceRange(const Row& row, const FoldArgs& args, const BlockPlan& plan, BlockRange range,
                 Accumulator& a, Done done)
{
    if (range.count == 0) return;
    if (reduceRangeDirect(row, args, plan, range, a, done)) return;
    const StreamSpan span{range.first * plan.values,
                          std::min((range.first + range.count) * plan.values,
                                   args.input->list_size)};
    reduceSpan(row, args, plan.values, span, a, done);
}

// combineBlock in the vector units' widest form: the library thread joins every block of the
// stream (N elements each) while the lanes behind it wait for their slot.
template <class Row>
ZEL_VECTOR_LOOP void joinBlock(const Row& row, Accumulator& total, const BlockResult& b)
{
    combineBlock(row, total, b);
}

// A block's result arrays laid end to end, as they travel between ranks.
void packResult(const Accumulator& a, int aux, double* packed)
{
    const double* arrays[] = {a.r, a.S, a.Q, a.K};
    for (int k = 0; k <= aux; ++k) std::copy(arrays[k], arrays[k] + a.N, packed + k * a.N);
}

BlockResult unpackedResult(const double* packed, int aux, long N)
{
    auto array = [&](int k) { return aux >= k ? packed + k * N : nullptr; };
    return {packed, array(1), array(2), array(3)};
}

// On ranks other than 0: reduces the rank's blocks, then sends their results (N elements
// each) in order. reduceMine(done) reduces the rank's `count` blocks, handing each to done
// in stream order.
template <class Row, class ReduceMine>
void sendBlocks(const Row& row, const FoldArgs& args, long count, long N, ReduceMine reduceMine)
{
    const long n = (1 + row.aux) * N;
    double* results = newArray(count * n, __LINE__);
    long done = 0;
    args.ranks.speak(true);
    reduceMine([&](const Accumulator& b) { packResult(b, row.aux, results + n * done++); });
    args.ranks.speak(false);
    for (long b = 0; b < count; ++b) args.ranks.send(results + b * n, n);
    free(results);
}

// On rank 0: the results of the other ranks' blocks joined to total, rank after rank, so
// that every block joins in stream order.
template <class Row>
void receiveBlocks(const Row& row, const FoldArgs& args, const BlockPlan& plan,
                   Accumulator& total)
{
    const long n = (1 + row.aux) * total.N;
    double* packed = newArray(n, __LINE__);
    for (int rank = 1; rank < args.ranks.count; ++rank) {
        for (long b = rankBlocks(plan, rank, args.ranks.count).count; b > 0; --b) {
            args.ranks.receive(rank, packed, n);
            joinBlock(row, total, unpackedResult(packed, row.aux, total.N));
        }
    }
    free(packed);
}

// The stream read in section order, each rank reducing its range of blocks; rank 0 joins
// them all to total.
template <class Row>
void reduceStream(const Row& row, const FoldArgs& args, const BlockPlan& plan, Accumulator& a,
                  Accumulator& total)
{
    if (args.ranks.rank == 0) {
        reduceRange(row, args, plan, rankBlocks(plan, 0, args.ranks.count), a,
                    [&](const Accumulator& b) { joinBlock(row, total, resultOf(b)); });
        receiveBlocks(row, args, plan, total);
    } else {
        const BlockRange mine = rankBlocks(plan, args.ranks.rank, args.ranks.count);
        sendBlocks(row, args, mine.count, args.N,
                   [&](auto done) { reduceRange(row, args, plan, mine, a, done); });
    }
}

// The spans of a group cut at the block boundaries of blockValues, in stream order: the
// pieces that the ranks share, each reduced from the start values.
std::vector<StreamSpan> groupPieces(const std::vector<StreamSpan>& spans, long blockValues)
{
    std::vector<StreamSpan> pieces;
    for (const StreamSpan& span : spans)
        for (long at = span.first; at < span.end;) {
            const long end = std::min(span.end, (at / blockValues + 1) * blockValues);
            pieces.push_back({at, end});
            at = end;
        }
    return pieces;
}

// One group of the stream reduced into total (on rank 0), its pieces shared by the ranks and
// joined in stream order, as reduceStream joins the blocks of the whole stream.
template <class Row>
void reduceGroup(const Row& row, const FoldArgs& args, const std::vector<StreamSpan>& spans,
                 long blockValues, Accumulator& a, Accumulator& total)
{
    const std::vector<StreamSpan> pieces = groupPieces(spans, blockValues);
    const BlockPlan plan{blockValues, static_cast<long>(pieces.size())};
    const BlockRange mine = rankBlocks(plan, args.ranks.rank, args.ranks.count);
    auto reduceMine = [&](auto done) {
        for (long p = mine.first; p < mine.first + mine.count; ++p)
            reduceSpan(row, args, blockValues, pieces[p], a, done);
    };
    if (args.ranks.rank == 0) {
        reduceMine([&](const Accumulator& b) { joinBlock(row, total, resultOf(b)); });
        receiveBlocks(row, args, plan, total);
    } else {
        sendBlocks(row, args, mine.count, total.N, reduceMine);
    }
}

// Every block of the stream reduced from the start values and joined to total in stream
// order, whichever rank reduced it: total ends the same for any number of ranks (on rank 0,
// the only one that holds it).
template <class Row>
void reduceBlocks(const Row& row, const FoldArgs& args, Accumulator& total)
{
    const BlockPlan plan = planBlocks(args.N, args.input->list_size);
    if (reduceInStorageOrder(row, args, plan, total)) return;
    Accumulator a = startAccumulation(row, args.N, total.weights, total.block);
    reduceStream(row, args, plan, a, total);
    free(finishAccumulation(row, a));
}

// prod's unit power: the most values (weights) on one element that has a result.
double largestCount(const Accumulator& a)
{
    double largest = -1;
    for (long k = 0; k < a.N; ++k)
        if (!isMissing(a.r[k])) largest = std::max(largest, a.S[k]);
    return largest;
}

// The input's unit raised to power: none for an input without units, and none with a
// warning for a unit that the units library cannot raise (a text that is no unit, a unit
// with an origin such as degC), since the results themselves are sound.
const char* raisedUnit(const char* module, const char* unit, int power)
{
    if (!unit) return nullptr;
    char* raised = unitPower(unit, power);
    if (!raised)
        report_warning(std::string(module) + ": the unit \"" + unit +
                       "\" cannot be raised to a power; the result has no units");
    return raised;
}

const char* resultUnit(ResultUnit kind, const char* module, const char* inputUnit,
                       double maxCount)
{
    switch (kind) {
    case ResultUnit::Input: return inputUnit;
    case ResultUnit::Empty: return "";
    case ResultUnit::Squared: return raisedUnit(module, inputUnit, 2);
    case ResultUnit::PowerOfCount:
        return raisedUnit(module, inputUnit, static_cast<int>(std::floor(maxCount + 0.5)));
    }
    return nullptr;
}

// The finish step of every element of a into out, a left as it is.
template <class Row>
void finishInto(const Row& row, const Accumulator& a, double* out)
{
    for (long k = 0; k < a.N; ++k) {
        Element e{a.r[k], a.S ? a.S[k] : 0.0, a.Q ? a.Q[k] : 0.0, a.K ? a.K[k] : 0.0};
        row.finish(e);
        out[k] = e.r;
    }
}

// The groups of args.groups one after another, each onto its n = N / groups elements, as a
// whole stream is reduced; prod's unit power is the largest count of any group.
template <class Step, class Finish, class Combine>
int runGrouped(const Accumulation<Step, Finish, Combine>& row, const FoldArgs& args,
               double** result, const char** unit)
{
    const StreamGroups& groups = *args.groups;
    const long n = args.N / static_cast<long>(groups.size());
    const double* weights = args.nweights > 0 ? args.weights : nullptr;
    const long block = weights ? weightBlock(args) : 0;
    Accumulator total = startAccumulation(row, n, weights, block);
    Accumulator a = startAccumulation(row, n, weights, block);
    const long blockValues = n > 0 ? planBlocks(n, args.input->list_size).values : 1;
    double* results = newArray(args.N, __LINE__);
    double maxCount = -1;
    for (size_t g = 0; g < groups.size(); ++g) {
        restartAccumulation(row, total);
        if (n > 0) reduceGroup(row, args, groups[g], blockValues, a, total);
        if (row.unit == ResultUnit::PowerOfCount)
            maxCount = std::max(maxCount, largestCount(total));
        finishInto(row, total, results + static_cast<long>(g) * n);
    }
    free(finishAccumulation(row, a));
    free(finishAccumulation(row, total));
    *result = results;
    *unit = resultUnit(row.unit, row.module, args.input->conventions.units, maxCount);
    return 0;
}

template <class Step, class Finish, class Combine>
int run(const Accumulation<Step, Finish, Combine>& row, const FoldArgs& args, double** result,
        const char** unit)
{
    if (args.groups) return runGrouped(row, args, result, unit);
    const long block = args.nweights > 0 ? weightBlock(args) : 0;
    Accumulator total = startAccumulation(row, args.N,
                                          args.nweights > 0 ? args.weights : nullptr, block);
    // With no element to fall on, no value has a place; the stream is not read.
    if (total.N > 0) reduceBlocks(row, args, total);
    const double maxCount = row.unit == ResultUnit::PowerOfCount ? largestCount(total) : -1;
    *result = finishAccumulation(row, total);
    *unit = resultUnit(row.unit, row.module, args.input->conventions.units, maxCount);
    return 0;
}

// A copy is not held: its values are read as the writer asks for them (repeating_values).
int run(const Broadcast&, const FoldArgs& args, Results* results)
{
    // A copy is rank 0's alone: it reads the input once.
    if (args.ranks.rank != 0) return 0;
    // A pass that adds nothing would be repeated for ever.
    if (args.N > 0 && args.input->size <= 0)
        fatal_error(__LINE__, "broadcast", "broadcast: input section holds no values");
    results->source = repeating_values(args.input);
    results->unit = args.input->conventions.units;
    return 0;
}

int run(const Fill&, const FoldArgs& args, double** result, const char** unit)
{
    const long N = args.N;
    double* r = newArray(N, __LINE__);
    std::fill(r, r + N, MISSING);
    *result = r;
    *unit = args.input->conventions.units;
    return 0;
}

// The rows that accumulate and fill give their N results whole; a copy gives a source.
template <class Row>
int runInto(const Row& row, const FoldArgs& args, Results* results)
{
    if constexpr (std::is_same_v<Row, Broadcast>) return run(row, args, results);
    else return run(row, args, &results->values, &results->unit);
}

}  // namespace

BlockPlan planBlocks(long N, long total)
{
    const long target = blockTarget();
    const long m = std::max(1L, target / N + (target % N != 0));
    const long values = m * N;
    return {values, total / values + (total % values != 0)};
}

BlockRange rankBlocks(const BlockPlan& plan, int rank, int ranks)
{
    auto first = [&](int r) {
        return plan.count / ranks * r + std::min<long>(plan.count % ranks, r);
    };
    return {first(rank), first(rank + 1) - first(rank)};
}

namespace {

// Stops the run with "<module>: <what>" from the module of that name.
[[noreturn]] void refuse(const char* module, const char* what)
{
    fatal_error(__LINE__, module, (std::string(module) + ": " + what).c_str());
}

// Why nweights weights do not fit the input, "" when they do: each weight must cover whole
// leading slices, so their number divides the length of the stream's first dimension (all
// its sections' leading slices), or is the product of the first k dimensions' lengths, one
// weight per slice of those k. Any other count cut the stream into blocks that end inside a
// slice (five weights over twelve months: blocks of 2.4 months).
std::string weightCountRefusal(long nweights, const nca* input)
{
    std::vector<long> lengths;
    for (const ncaDim* d = input->dims; d; d = d->next) lengths.push_back(d->count);
    long slice = 1;
    for (size_t k = 1; k < lengths.size(); ++k) slice *= lengths[k];
    if (!lengths.empty() && slice > 0 && input->list_size % slice == 0)
        lengths[0] = input->list_size / slice;
    if (lengths.empty() || lengths[0] % nweights == 0) return "";
    std::string products, dims;
    long product = 1;
    for (size_t k = 0; k < lengths.size(); ++k) {
        product *= lengths[k];
        if (product == nweights) return "";
        dims += (k ? ", " : "") + std::to_string(lengths[k]);
        products += (k ? ", " : "") + std::to_string(product);
    }
    return "wrong number of weights: " + std::to_string(nweights) + " for dimensions of lengths " +
           dims + " (give a number that divides " + std::to_string(lengths[0]) +
           ", or one of " + products + ")";
}

// The weights checks of one row: broadcast refuses them, fill ignores them, and an
// accumulating row refuses them or needs each weight to cover whole leading slices.
template <class Row>
void checkWeights(const Row& row, long nweights, const nca* input)
{
    if constexpr (std::is_same_v<Row, Broadcast>) {
        if (nweights != 0) refuse("broadcast", "-w not allowed");
    } else if constexpr (requires { row.weights; }) {
        if (nweights == 0) return;
        if (row.weights == Weights::Refused) refuse(row.module, "-w not allowed");
        if (nweights <= 0) return;
        if (input->list_size % nweights != 0) refuse(row.module, "wrong number of weights");
        const std::string refusal = weightCountRefusal(nweights, input);
        if (!refusal.empty()) refuse(row.module, refusal.c_str());
    }
}

}  // namespace

void checkRequest(const char* name, long nweights, const nca* input)
{
    if (percentileOf(name)) {
        if (nweights != 0) refuse(name, "-w not allowed");
        return;
    }
    const bool found = findOperator([&](const auto& row) {
        if (std::strcmp(row.name, name) != 0) return false;
        checkWeights(row, nweights, input);
        return true;
    });
    if (!found) fatal_error(__LINE__, kModule, "reduce: illegal reduction operator");
}

int reduce(const char* name, const FoldArgs& args, Results* results)
{
    if (const auto percentile = percentileOf(name)) {
        reducePercentile(percentile->p, args, results);
        return 0;
    }
    int status = 0;
    const bool found = findOperator([&](const auto& row) {
        if (std::strcmp(row.name, name) != 0) return false;
        status = runInto(row, args, results);
        if constexpr (requires { row.weights; })
            if (args.validFraction > 0) applyValidFraction(args, results);
        return true;
    });
    if (!found) fatal_error(__LINE__, kModule, "reduce: illegal reduction operator");
    return status;
}

}  // namespace fold
