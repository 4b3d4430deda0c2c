// valid_fraction.cpp: -v FRACTION for the table's operators. The weights of
// each element's valid values come from a second run of the count operator over
// the input; the weights of all its values follow from the block rule alone
// (value j of the stream falls on element j mod N and takes weight j / block),
// so they need no reading; with -g, each group's values on its own elements.
#include "valid_fraction.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace fold {
namespace {

// Adds to all[0, n) the weights of values [span.first, span.end) of the stream, value j
// on element j mod n with weight w(j / block), the whole turns over the elements into
// *everywhere.
template <class Weight>
void addSpan(double* all, double* everywhere, long n, StreamSpan span, long block, Weight w)
{
    for (long k = span.first / block; k * block < span.end; ++k) {
        const long lo = std::max(span.first, k * block);
        const long length = std::min(span.end, (k + 1) * block) - lo;
        *everywhere += w(k) * static_cast<double>(length / n);
        for (long j = 0, e = lo % n; j < length % n; ++j, e = e + 1 == n ? 0 : e + 1)
            all[e] += w(k);
    }
}

// The weights of all values that fall on each element (one per value unweighted); with
// -g, those of each group's values on its own n = N / groups elements.
std::vector<double> allWeights(const FoldArgs& args)
{
    const long N = args.N, total = args.input->list_size;
    const StreamGroups whole{{{0, total}}};
    const StreamGroups& groups = args.groups ? *args.groups : whole;
    const long n = N / static_cast<long>(groups.size());
    const bool weighted = args.nweights > 0;
    const long block = weighted ? total / args.nweights : std::max(total, 1L);
    auto weight = [&](long k) { return weighted ? args.weights[k] : 1.0; };
    std::vector<double> all(static_cast<size_t>(N), 0.0);
    if (n == 0) return all;
    for (size_t g = 0; g < groups.size(); ++g) {
        double* own = all.data() + static_cast<long>(g) * n;
        double everywhere = 0;
        for (const StreamSpan& span : groups[g]) addSpan(own, &everywhere, n, span, block, weight);
        for (long e = 0; e < n; ++e) own[e] += everywhere;
    }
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
