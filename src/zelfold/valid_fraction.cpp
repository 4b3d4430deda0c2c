// valid_fraction.cpp: -v FRACTION for the table's operators. The weights of
// each element's valid values come from a second run of the count operator over
// the input; the weights of all its values follow from the block rule alone
// (value j of the stream falls on element j mod N and takes weight j / block),
// so they need no reading.
#include "valid_fraction.h"

#include <cstdlib>
#include <string>

namespace fold {
namespace {

// The weights of all values that fall on each element: one per value
// unweighted.
std::vector<double> allWeights(const FoldArgs& args)
{
    const long N = args.N, total = args.input->list_size;
    std::vector<double> all(static_cast<size_t>(N), static_cast<double>(total / N));
    if (args.nweights <= 0) {
        for (long e = 0; e < total % N; ++e) all[e] += 1;
        return all;
    }
    std::fill(all.begin(), all.end(), 0.0);
    const long block = total / args.nweights;
    double everywhere = 0;
    for (long k = 0; k < args.nweights; ++k) {
        const double w = args.weights[k];
        // Whole turns over the elements weight each of them once; the rest from
        // k·block on.
        everywhere += w * static_cast<double>(block / N);
        for (long j = 0, e = k * block % N; j < block % N; ++j, e = e + 1 == N ? 0 : e + 1)
            all[e] += w;
    }
    for (double& a : all) a += everywhere;
    return all;
}

}  // namespace

double readValidFraction(const char* text)
{
    char* end = nullptr;
    const double fraction = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(fraction > 0 && fraction <= 1)) {
        const std::string message = "main: illegal -v option value \"" + escaped_text(text) +
                                    "\": give a fraction above 0 and at most 1";
        fatal_error(__LINE__, "main", message.c_str());
    }
    return fraction;
}

void applyValidFraction(const FoldArgs& args, Results* results)
{
    FoldArgs counting = args;
    counting.validFraction = 0;
    counting.missingRule = false;
    Results valid;
    reduce("count", counting, &valid);
    if (args.ranks.rank != 0) {
        free(valid.values);
        return;
    }
    const std::vector<double> all = allWeights(args);
    // Weights summed in another order than the count's differ in their last
    // digits: a relative margin of 1e-12 keeps an element whose values are all
    // valid under -v 1.
    constexpr double kMargin = 1 - 1e-12;
    for (long e = 0; e < args.N; ++e)
        if (valid.values[e] < args.validFraction * all[e] * kMargin) results->values[e] = MISSING;
    free(valid.values);
}

}  // namespace fold
