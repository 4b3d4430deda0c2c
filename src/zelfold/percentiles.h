// percentiles.h: zelfold's -r median and -r pNN, exact percentiles over the reduced
// dimensions. Unlike the table's operators they need every value of an element at once, so
// the input is read in tiles of output elements that hold all their values.
#pragma once

#include "reductions.h"

#include <optional>
#include <string>

namespace fold {

// What -r median or -r pNN asks for.
struct Percentile {
    double p;             // 0 to 100
    const char* method;   // CF's cell method ("median"), null for pNN, which CF has none for
    std::string comment;  // pNN's words for the output's comment, "" for the median
};

// The percentile that name asks for: "median" is 50, "pNN" NN from 0 to 100 with decimals
// allowed (p90, p99.5); nullopt for a name of neither form. A pNN beyond 100 stops the run
// with "<name>: the percentile must lie from 0 to 100".
std::optional<Percentile> percentileOf(const char* name);

// Memory a tile of output elements may take: 8 bytes per value that its elements receive.
// A tile holds at least one element, whatever its number of values.
constexpr long kTileBytes = 64L << 20;

// The percentile p of each output element's values (linear interpolation between the
// closest ranks, as numpy's default) into results on rank 0; the ranks share the tiles. An
// element without valid values is missing; so is one with a missing value under -m, and
// one whose valid values are fewer than args.validFraction of its values. With args.groups,
// each group's values of an element give that group's result, its missing-value rule and
// valid share its own; a tile still holds every value of its elements. Weights are refused
// before (checkRequest).
void reducePercentile(double p, const FoldArgs& args, Results* results);

}  // namespace fold
