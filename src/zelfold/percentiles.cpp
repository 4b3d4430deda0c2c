// percentiles.cpp: -r median and -r pNN. The output elements are cut into
// tiles, contiguous runs of elements whose values fit kTileBytes together; each
// tile is read from every input section as a box (all reduced indices, the
// tile's kept ones), placed element by element, and each element's percentile
// taken by selection (with -g, one per group, from the group's slots). Ranks share the tiles in order and send their results to
// rank 0, so the results are the same for any number of ranks. Sections that
// cannot be read as boxes (attributes, subscripts whose kept part is not the
// tile's shape) are streamed whole for each tile instead: slower, as exact.
#include "percentiles.h"

#include "tile_reading.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fold {
namespace {

// "NN" or "NN.NN": digits with at most one decimal point, not empty.
bool isDecimal(const char* text)
{
    bool digits = false, point = false;
    for (; *text; ++text) {
        if (*text >= '0' && *text <= '9')
            digits = true;
        else if (*text == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

// The point a fraction t of the way from a to b, computed from the nearer end as numpy's
// linear interpolation does, so that t = 0 gives a and t = 1 gives b exactly.
double interpolate(double a, double b, double t)
{
    const double difference = b - a;
    return t >= 0.5 ? b - difference * (1 - t) : a + difference * t;
}

// The percentile p of the n values at x (reordered).
double percentileOfValues(double* x, long n, double p)
{
    const double h = static_cast<double>(n - 1) * (p / 100);
    const long below = std::min(static_cast<long>(std::floor(h)), n - 1);
    std::nth_element(x, x + below, x + n);
    const double a = x[below];
    if (below + 1 >= n) return a;
    const double b = *std::min_element(x + below + 1, x + n);
    return interpolate(a, b, h - static_cast<double>(below));
}

// The result of one element from its `all` values at x (missing ones among
// them): missing under -m when one is, and when the valid ones are none or
// fewer than the fraction asks.
double elementResult(double* x, long all, double p, const FoldArgs& args)
{
    long valid = 0;
    for (long m = 0; m < all; ++m)
        if (!isMissing(x[m]))
            x[valid++] = x[m];
        else if (args.missingRule)
            return MISSING;
    if (valid == 0) return MISSING;
    if (args.validFraction > 0 &&
        static_cast<double>(valid) < args.validFraction * static_cast<double>(all))
        return MISSING;
    return percentileOfValues(x, valid, p);
}

// The slots of an element's values that each group holds, as runs [first, end): value j of
// the stream is slot j / n of element j mod n, and a group's spans are whole slices, each a
// whole number of turns over the n elements. Without groups, one group of every slot.
using SlotRuns = std::vector<std::vector<StreamSpan>>;

SlotRuns slotRunsOf(const FoldArgs& args, long n, long slots)
{
    if (!args.groups) return {{{0, slots}}};
    SlotRuns runs;
    for (const std::vector<StreamSpan>& spans : *args.groups) {
        runs.emplace_back();
        for (const StreamSpan& span : spans) runs.back().push_back({span.first / n, span.end / n});
    }
    return runs;
}

// Where a rank's results go: group g's result of element k at at[g * stride + k - base].
struct ResultPlace {
    double* at;
    long stride;
    long base;
};

// The results of the tile's elements, group by group, into place; scratch holds one
// element's values of a group.
void finishTile(TileValues& tile, const SlotRuns& runs, double p, const FoldArgs& args,
                std::vector<double>& scratch, const ResultPlace& place)
{
    for (long e = 0; e < tile.elements; ++e) {
        const double* x = tile.values.data() + e * tile.slots;
        const long own = tile.valuesOf(tile.first + e);
        for (size_t g = 0; g < runs.size(); ++g) {
            long all = 0;
            for (const StreamSpan& run : runs[g])
                for (long s = run.first; s < std::min(run.end, own); ++s) scratch[all++] = x[s];
            place.at[static_cast<long>(g) * place.stride + tile.first + e - place.base] =
                elementResult(scratch.data(), all, p, args);
        }
    }
}

// kTileBytes, or the positive integer that the environment variable ZELFOLD_TILE_BYTES holds
// (1 makes every tile one element), for tests and tuning.
long tileBytes() { return positive_setting("ZELFOLD_TILE_BYTES", kTileBytes, LONG_MAX); }

// The tiles [first, first + count) that rank `rank` of `ranks` computes: as
// equal shares as whole tiles allow, in rank order.
std::pair<long, long> rankTiles(long tiles, int rank, int ranks)
{
    auto first = [&](int r) { return tiles / ranks * r + std::min<long>(tiles % ranks, r); };
    return {first(rank), first(rank + 1) - first(rank)};
}

// The elements that tiles [first, first + count) cover.
std::pair<long, long> tileElements(const TilePlan& plan, long first, long count)
{
    if (count == 0) return {0, 0};
    const long from = plan.tile(first).first;
    const Tile last = plan.tile(first + count - 1);
    return {from, last.first + last.elements - from};
}

// This rank's tiles computed into place.
void computeTiles(const TilePlan& plan, long first, long count, double p, const FoldArgs& args,
                  const ResultPlace& place)
{
    TileReader reader(args.input, plan);
    TileValues tile;
    const SlotRuns runs = slotRunsOf(args, plan.N, plan.slots);
    std::vector<double> scratch(static_cast<size_t>(plan.slots));
    for (long t = first; t < first + count; ++t) {
        reader.read(plan.tile(t), tile);
        finishTile(tile, runs, p, args, scratch, place);
    }
}

// On rank 0: the results of every other rank's elements, `groups` runs of them each, put in
// place among the n results of each group.
void receiveTiles(const TilePlan& plan, const FoldArgs& args, long groups, double* r)
{
    for (int rank = 1; rank < args.ranks.count; ++rank) {
        const auto [f, c] = rankTiles(plan.count, rank, args.ranks.count);
        const auto [at, n] = tileElements(plan, f, c);
        if (n == 0) continue;
        std::vector<double> theirs(static_cast<size_t>(groups * n));
        args.ranks.receive(rank, theirs.data(), groups * n);
        for (long g = 0; g < groups; ++g)
            std::copy_n(theirs.data() + g * n, n, r + g * plan.N + at);
    }
}

}  // namespace

std::optional<Percentile> percentileOf(const char* name)
{
    if (std::strcmp(name, "median") == 0) return Percentile{50, "median", ""};
    if (name[0] != 'p' || !isDecimal(name + 1)) return std::nullopt;
    const double p = std::strtod(name + 1, nullptr);
    if (p > 100) {
        const std::string message = std::string(name) + ": the percentile must lie from 0 to 100";
        fatal_error(__LINE__, name, message.c_str());
    }
    return Percentile{p, nullptr,
                      "percentile " + std::string(name + 1) +
                          " (linear interpolation between the closest ranks)"};
}

void reducePercentile(double p, const FoldArgs& args, Results* results)
{
    results->unit = args.input->conventions.units;
    const long N = args.N;
    double* r = static_cast<double*>(
        calloc_or_exit(static_cast<size_t>(std::max(N, 1L)), sizeof(double), __LINE__, "reduce"));
    results->values = r;
    if (N == 0) return;
    const long groups = args.groups ? static_cast<long>(args.groups->size()) : 1;
    const TilePlan plan = planTiles(args.input, N / groups, tileBytes());
    const auto [first, count] = rankTiles(plan.count, args.ranks.rank, args.ranks.count);
    const auto [from, elements] = tileElements(plan, first, count);
    if (args.ranks.rank != 0) {
        std::vector<double> mine(static_cast<size_t>(std::max(groups * elements, 1L)));
        args.ranks.speak(true);
        computeTiles(plan, first, count, p, args, {mine.data(), elements, from});
        args.ranks.speak(false);
        args.ranks.send(mine.data(), groups * elements);
        return;
    }
    computeTiles(plan, first, count, p, args, {r, plan.N, 0});
    receiveTiles(plan, args, groups, r);
}

}  // namespace fold
