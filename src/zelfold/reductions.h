// reductions.h: zelfold's operators as one table, and the per-slab accumulation loop.
// Each reducing row holds its name, start value, accumulate, combine and finish steps; the
// loop is instantiated per row, so a step is inlined into it, never called through a pointer.
// reductions.cpp feeds the library's raw batches of the input into the loop block by block and
// combines the blocks; the tests drive the loop directly.
#pragma once

#include "ranks.h"
#include "zellib.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace fold {

// The stream indices [first, end) of some values of the input stream.
struct StreamSpan {
    long first;
    long end;
};

// Results formed group by group: group g reduces the values of its spans (whole slices of
// the stream's leading dimension, in stream order) onto its own N / groups.size() results,
// which follow those of group g - 1.
using StreamGroups = std::vector<std::vector<StreamSpan>>;

// Inputs of one operation, the same for every operator.
struct FoldArgs {
    long nweights;           // 0: no weights
    const double* weights;
    nca* input;              // input sections; the first one's units are the target unit
    long N;                  // output elements: the output sections' list_size
    bool missingRule;        // -m: a missing value on an element makes that result missing
    Ranks ranks;             // the processes that share the run
    double validFraction = 0;  // -v: 0 for none, else the least share of valid weight
    const StreamGroups* groups = nullptr;  // -g: the groups (N a multiple of their number);
                                           // null: the whole stream onto N elements
    int threads = 1;         // decoding threads (direct reading)
};

enum class Weights { Used, Refused };

// The unit of a result: the input's, none at all (""), its square, or its power by the
// largest count on an element (prod).
enum class ResultUnit { Input, Empty, Squared, PowerOfCount };

// Where the results lie: within the input's values (a mean, an extreme, a copy), so that a
// created output can keep the input's packing and valid range; or anywhere (sums, products,
// counts, deviations), so that it must not.
enum class ResultRange { Input, Open };

// One result element while values fall on it: the result r, the auxiliary sums S and Q that
// a row keeps (scratch for the ones it does not), and for rows with three auxiliary arrays
// the shift K: the element's first valid value, which the loop sets before that value falls
// on it and which steps only read.
struct Element {
    double r;
    double S;
    double Q;
    double K;
};

// One row of an accumulating operator.
//   step(weighted, e, x, w): a valid x with weight w (1 when unweighted) falls on element e;
//     `weighted` is std::true_type or std::false_type.
//   combine(t, b): element b of a later block of the input, reduced from the start value,
//     joins t, the same element of the blocks before it.
//   finish(e): turns the accumulated element into its result e.r.
// A row with `rule` set follows the missing-value rule: an element already missing takes
// nothing more, and a missing x makes it missing under -m (r, and S = 0, Q = missing); a
// missing block makes the combined element missing.
template <class Step, class Finish, class Combine>
struct Accumulation {
    const char* name;        // the -r name
    const char* module;      // the name its messages carry ("am" also for "mean")
    bool listed;             // named in the usage text
    double start;            // start value of every result element
    int aux;                 // auxiliary arrays: 0, 1 (S), 2 (S, Q) or 3 (S, Q and shift K)
    bool rule;               // missing values handled by the rule (count counts valid ones)
    Weights weights;
    ResultUnit unit;
    ResultRange range;
    const char* method;      // CF's cell method of the results, null where CF has none
    Step step;
    Finish finish;
    Combine combine;
    // The step is plain arithmetic, a compare or a choice, safe to evaluate for any value:
    // the loop then computes it for every value and keeps it only where it applies, which
    // lets the compiler vectorise the loop. Rows whose step calls out (log, pow) or returns
    // early keep the branches.
    bool branchFree = true;
};

// Copies the first input section into the output, repeating it as often as needed.
struct Broadcast {
    const char* name;
    bool listed;
    ResultRange range = ResultRange::Input;
    const char* method = nullptr;  // a copy is no statistic of its input
};

// Sets every result to missing without reading anything.
struct Fill {
    const char* name;
    bool listed;
    ResultRange range = ResultRange::Input;
    const char* method = nullptr;  // results that hold nothing are no statistic
};

// Start values of max and min: any number replaces them, so an element that still holds
// one at the end received no valid value (or only infinities of that sign).
constexpr double kBelowAll = -std::numeric_limits<double>::infinity();
constexpr double kAboveAll = std::numeric_limits<double>::infinity();

inline constexpr auto kNoFinish = [](Element&) {};

// The extreme of an element that received no value is missing, as its mean is.
template <double none>
inline constexpr auto kExtremeFinish = [](Element& e) {
    if (e.r == none) e.r = MISSING;
};

// The sum of an element on which no valid value fell is missing, as cdo timsum and ncra's
// total leave it, not 0: the sums count their values in S.
inline constexpr auto kCountedFinish = [](Element& e) {
    if (e.S == 0) e.r = MISSING;
};

inline constexpr auto kMeanStep = [](auto weighted, Element& e, double x, double w) {
    if constexpr (weighted) {
        e.S += w;
        e.r += w * x;
    } else {
        e.S += 1;
        e.r += x;
    }
};

inline constexpr auto kMeanFinish = [](Element& e) { e.r = e.S != 0 ? e.r / e.S : MISSING; };

inline constexpr auto kSumCombine = [](Element& t, const Element& b) { t.r += b.r; };

// Sums of r and S: the mean's, and the sums' counts of values.
inline constexpr auto kSumsCombine = [](Element& t, const Element& b) {
    t.r += b.r;
    t.S += b.S;
};

inline constexpr auto kMaxCombine = [](Element& t, const Element& b) {
    if (b.r > t.r) t.r = b.r;
};

inline constexpr auto kMinCombine = [](Element& t, const Element& b) {
    if (b.r < t.r) t.r = b.r;
};

// Sums of deviations from the element's shift K, its first valid value: r the sum of x - K,
// Q of its squares. Against plain sums of x and x², whose difference loses every digit that
// the spread does not reach beyond the mean, the shifted sums keep the spread's digits, at
// the cost of one load and one subtraction per value.
inline constexpr auto kDeviationStep = [](auto weighted, Element& e, double x, double w) {
    const double d = x - e.K;
    if constexpr (weighted) {
        e.S += w;
        e.r += w * d;
        e.Q += w * d * d;
    } else {
        e.S += 1;
        e.r += d;
        e.Q += d * d;
    }
};

// Every block shifts by its own first valid value, a property of the block alone; the
// block's sums move onto the shift of the blocks before it through d = b.K - t.K:
// sum(x - t.K) = b.r + S·d, sum((x - t.K)²) = b.Q + 2d·b.r + S·d². Blocks before any weight
// hand over to the first one with some, shift included, which keeps the first valid value's
// digits as the unblocked sums would.
inline constexpr auto kDeviationCombine = [](Element& t, const Element& b) {
    if (t.S == 0) {
        t = b;
        return;
    }
    if (b.S == 0) return;
    const double d = b.K - t.K;
    t.Q += b.Q + d * (2 * b.r + b.S * d);
    t.r += b.r + b.S * d;
    t.S += b.S;
};

// Standard deviation with sample flag s (0 population, 1 sample), from the shifted sums. A
// variance that rounding leaves a little below 0 (all values equal) is 0, not the square
// root of a negative number.
template <int s>
inline constexpr auto kDeviation = [](Element& e) {
    static_assert(s == 0 || s == 1, "sd: illegal value for sample");
    if (!(e.S > s)) {
        e.r = MISSING;
        return;
    }
    const double variance = e.Q / (e.S - s) - e.r * e.r / (e.S * (e.S - s));
    e.r = variance > 0 ? std::sqrt(variance) : 0.0;
};

// The geometric mean through logarithms, so that no product over- or underflows: r sums
// w·log|x|, S the weights, Q counts the negative values. A zero makes r -inf and the mean
// 0; an odd count of negative values leaves a negative product, which has no real root
// (missing), an even count the root of the absolute product. Weighted, a negative value
// makes the element missing at once, as x^w has no real value for every weight.
inline constexpr auto kGeometricStep = [](auto weighted, Element& e, double x, double w) {
    if constexpr (weighted) {
        if (x < 0) {
            e.S = 0;
            e.r = MISSING;
            return;
        }
        e.S += w;
        if (!(x == 0 && w == 0)) e.r += w * std::log(x);
    } else {
        e.S += 1;
        e.r += std::log(std::fabs(x));
        e.Q += x < 0;
    }
};

inline constexpr auto kGeometricCombine = [](Element& t, const Element& b) {
    t.r += b.r;
    t.S += b.S;
    t.Q += b.Q;
};

inline constexpr auto kGeometricFinish = [](Element& e) {
    if (!(e.S > 0) || std::isnan(e.r)) e.r = MISSING;
    else if (e.r == -std::numeric_limits<double>::infinity()) e.r = 0;
    else if (std::fmod(e.Q, 2) != 0) e.r = MISSING;
    else e.r = std::exp(e.r / e.S);
};

// The operators, in the order in which -r names are tried. Cell methods are CF's names
// (those that ncra writes for its mean, sum, maximum and minimum); CF fixes no divisor for
// standard_deviation, so sd1's entry says it in CF's comment form. CF has no method for a
// geometric mean, a product or a count of values, and a near one ("mean" for gm) would
// misstate the values to any program that reads it, so those rows add none.
inline constexpr std::tuple kOperators{
    Broadcast{.name = "broadcast", .listed = true},
    Accumulation{.name = "am", .module = "am", .listed = true, .start = 0.0, .aux = 1,
                 .rule = true, .weights = Weights::Used, .unit = ResultUnit::Input,
                 .range = ResultRange::Input, .method = "mean", .step = kMeanStep,
                 .finish = kMeanFinish, .combine = kSumsCombine},
    Fill{.name = "fill", .listed = true},
    Accumulation{.name = "mean", .module = "am", .listed = true, .start = 0.0, .aux = 1,
                 .rule = true, .weights = Weights::Used, .unit = ResultUnit::Input,
                 .range = ResultRange::Input, .method = "mean", .step = kMeanStep,
                 .finish = kMeanFinish, .combine = kSumsCombine},
    Accumulation{.name = "count", .module = "count", .listed = true, .start = 0.0, .aux = 0,
                 .rule = false, .weights = Weights::Used, .unit = ResultUnit::Empty,
                 .range = ResultRange::Open, .method = nullptr,
                 .step =
                     [](auto weighted, Element& e, double, double w) {
                         if constexpr (weighted) e.r += w; else e.r += 1;
                     },
                 .finish = kNoFinish, .combine = kSumCombine},
    Accumulation{.name = "gm", .module = "gm", .listed = true, .start = 0.0, .aux = 2,
                 .rule = true, .weights = Weights::Used, .unit = ResultUnit::Input,
                 .range = ResultRange::Input, .method = nullptr, .step = kGeometricStep,
                 .finish = kGeometricFinish, .combine = kGeometricCombine,
                 .branchFree = false},
    Accumulation{.name = "max", .module = "max", .listed = true, .start = kBelowAll, .aux = 0,
                 .rule = true, .weights = Weights::Refused, .unit = ResultUnit::Input,
                 .range = ResultRange::Input, .method = "maximum",
                 .step =
                     [](auto, Element& e, double x, double) {
                         if (x > e.r) e.r = x;
                     },
                 .finish = kExtremeFinish<kBelowAll>, .combine = kMaxCombine},
    Accumulation{.name = "min", .module = "min", .listed = true, .start = kAboveAll, .aux = 0,
                 .rule = true, .weights = Weights::Refused, .unit = ResultUnit::Input,
                 .range = ResultRange::Input, .method = "minimum",
                 .step =
                     [](auto, Element& e, double x, double) {
                         if (x < e.r) e.r = x;
                     },
                 .finish = kExtremeFinish<kAboveAll>, .combine = kMinCombine},
    // prod sums its values' weights in S (1 each unweighted) for its unit's power, and counts
    // its values in Q.
    Accumulation{.name = "prod", .module = "prod", .listed = true, .start = 1.0, .aux = 2,
                 .rule = true, .weights = Weights::Used, .unit = ResultUnit::PowerOfCount,
                 .range = ResultRange::Open, .method = nullptr,
                 .step =
                     [](auto weighted, Element& e, double x, double w) {
                         e.Q += 1;
                         if constexpr (weighted) {
                             e.S += w;
                             if (x < 0)
                                 e.r = MISSING;
                             else if (!(x == 0 && w == 0))
                                 e.r = e.r * std::pow(x, w);
                         } else {
                             e.S += 1;
                             e.r = e.r * x;
                         }
                     },
                 .finish =
                     [](Element& e) {
                         if (e.Q == 0) e.r = MISSING;
                     },
                 .combine =
                     [](Element& t, const Element& b) {
                         t.r *= b.r;
                         t.S += b.S;
                         t.Q += b.Q;
                     },
                 .branchFree = false},
    Accumulation{.name = "sd", .module = "sd", .listed = true, .start = 0.0, .aux = 3,
                 .rule = true, .weights = Weights::Used, .unit = ResultUnit::Input,
                 .range = ResultRange::Open, .method = "standard_deviation",
                 .step = kDeviationStep, .finish = kDeviation<0>, .combine = kDeviationCombine},
    Accumulation{.name = "sd1", .module = "sd", .listed = true, .start = 0.0, .aux = 3,
                 .rule = true, .weights = Weights::Used, .unit = ResultUnit::Input,
                 .range = ResultRange::Open,
                 .method = "standard_deviation (comment: sample, divisor N - 1)",
                 .step = kDeviationStep, .finish = kDeviation<1>, .combine = kDeviationCombine},
    Accumulation{.name = "sum", .module = "sum", .listed = true, .start = 0.0, .aux = 1,
                 .rule = true, .weights = Weights::Used, .unit = ResultUnit::Input,
                 .range = ResultRange::Open, .method = "sum",
                 .step =
                     [](auto weighted, Element& e, double x, double w) {
                         e.S += 1;
                         if constexpr (weighted) e.r += w * x; else e.r += x;
                     },
                 .finish = kCountedFinish, .combine = kSumsCombine},
    Accumulation{.name = "sum2", .module = "sum2", .listed = true, .start = 0.0, .aux = 1,
                 .rule = true, .weights = Weights::Used, .unit = ResultUnit::Squared,
                 .range = ResultRange::Open, .method = "sum_of_squares",
                 .step =
                     [](auto weighted, Element& e, double x, double w) {
                         e.S += 1;
                         if constexpr (weighted) e.r += w * x * x; else e.r += x * x;
                     },
                 .finish = kCountedFinish, .combine = kSumsCombine},
};

// accumulateRun chooses a row's layout on the assumption that only rows with the
// missing-value rule keep auxiliary sums; the table is checked for it when it is compiled.
inline constexpr bool kAuxiliarySumsOnlyWithRule = std::apply(
    [](const auto&... row) {
        auto holds = [](const auto& r) {
            if constexpr (requires { r.aux; }) return r.rule || r.aux == 0;
            else return true;
        };
        return (holds(row) && ...);
    },
    kOperators);
static_assert(kAuxiliarySumsOnlyWithRule, "a row without the rule keeps auxiliary sums");

// Calls f(row) for every row of the table, in table order, until f returns true; returns
// whether one did.
template <class F>
bool findOperator(F f)
{
    return std::apply([&](const auto&... row) { return (f(row) || ...); }, kOperators);
}

// The result range of the operator named name; a name that is no operator's (reduce
// refuses it) keeps the input's range, as a copy would.
inline ResultRange resultRange(const char* name)
{
    ResultRange range = ResultRange::Input;
    findOperator([&](const auto& row) {
        if (std::strcmp(row.name, name) != 0) return false;
        range = row.range;
        return true;
    });
    return range;
}

// The CF cell method of the operator named name, null for none (also for a name that is no
// operator's).
inline const char* cellMethod(const char* name)
{
    const char* method = nullptr;
    findOperator([&](const auto& row) {
        if (std::strcmp(row.name, name) != 0) return false;
        method = row.method;
        return true;
    });
    return method;
}

// The result elements of one accumulation and the position in the value stream.
struct Accumulator {
    double* r = nullptr;            // N results
    double* S = nullptr;            // N auxiliary sums (rows with aux >= 1), else null
    double* Q = nullptr;            // N second sums (rows with aux >= 2), else null
    double* K = nullptr;            // N shifts (rows with aux 3), else null
    long* unshifted = nullptr;      // ascending elements still without a shift (aux 3)
    long nunshifted = 0;            // how many
    long checked = 0;               // of those, how many this pass over N has passed
    long kept = 0;                  // of those, how many are still without one
    long N = 0;                     // at least 1 when values are fed
    long i = 0;                     // element the next value falls on
    const double* weights = nullptr;  // null: unweighted
    long block = 0;                 // values per weight
    long weight = 0;                // index of the next value's weight
    long left = 0;                  // values left that take weights[weight]
};

// True for the missing marker. One integer compare of the bit pattern: the same answer as
// v == MISSING for every double, NaN included, without the floating compare's unordered case,
// which took a quarter of the per-value loop's instructions.
inline bool isMissing(double v)
{
    return std::bit_cast<std::uint64_t>(v) == std::bit_cast<std::uint64_t>(MISSING);
}

// Element t of the arrays that a row of Aux auxiliary sums keeps; 0 for the others.
template <int Aux>
Element loadElement(const double* r, const double* S, const double* Q, const double* K, long t)
{
    return {r[t], Aux >= 1 ? S[t] : 0.0, Aux >= 2 ? Q[t] : 0.0, Aux >= 3 ? K[t] : 0.0};
}

template <int Aux>
void storeElement(const Element& e, double* r, double* S, double* Q, long t)
{
    r[t] = e.r;
    if constexpr (Aux >= 1) S[t] = e.S;
    if constexpr (Aux >= 2) Q[t] = e.Q;
}

// A value v with weight w onto element e, which is not missing under the rule: a valid v
// takes the row's step, a missing one makes e missing under -m (Rule and MissingRule); false
// when e is left as it is.
template <bool MissingRule, bool Rule, class Row, class Weighted>
bool stepElement(const Row& row, Weighted weighted, Element& e, double v, double w)
{
    if (!isMissing(v)) {
        row.step(weighted, e, v, w);
        return true;
    }
    if constexpr (MissingRule && Rule) {
        e.r = MISSING;
        e.S = 0;
        e.Q = MISSING;
        return true;
    }
    return false;
}

// One run of values on consecutive elements with one weight: x[t] falls on element t of
// r (and of S, Q, K). No wrap and no weight change inside, and the row's number of auxiliary
// arrays (Aux) and its missing-value handling (Rule) fixed, so the loop is the step alone.
template <bool Weighted, bool MissingRule, int Aux, bool Rule, class Row>
void accumulateRun(const Row& row, double* __restrict r, double* __restrict S,
                   double* __restrict Q, const double* __restrict K,
                   const double* __restrict x, long run, double w)
{
    const std::bool_constant<Weighted> weighted;
    for (long t = 0; t < run; ++t) {
        const double v = x[t];
        if (Rule && isMissing(r[t])) continue;
        Element e = loadElement<Aux>(r, S, Q, K, t);
        if (stepElement<MissingRule, Rule>(row, weighted, e, v, w))
            storeElement<Aux>(e, r, S, Q, t);
    }
}

// The same run for a branch-free row, in select form: the step is computed for every value
// and its result kept only where the loop above would have applied it, so every element
// ends with the same bits. Missing values compare as doubles here (the same answer as
// isMissing), which the vectoriser handles.
template <bool Weighted, bool MissingRule, int Aux, bool Rule, class Row>
void accumulateRunSelect(const Row& row, double* __restrict r, double* __restrict S,
                         double* __restrict Q, const double* __restrict K,
                         const double* __restrict x, long run, double w)
{
    const std::bool_constant<Weighted> weighted;
    for (long t = 0; t < run; ++t) {
        const double v = x[t];
        const Element e0 = loadElement<Aux>(r, S, Q, K, t);
        Element e1 = e0;
        row.step(weighted, e1, v, w);
        const bool open = !Rule || e0.r != MISSING;
        const bool take = open && v != MISSING;
        const bool close = MissingRule && Rule && open && v == MISSING;
        const Element kept{take ? e1.r : close ? MISSING : e0.r,
                           take ? e1.S : close ? 0.0 : e0.S,
                           take ? e1.Q : close ? MISSING : e0.Q, e0.K};
        storeElement<Aux>(kept, r, S, Q, t);
    }
}

// accumulateRun in the row's form with its layout chosen once per run. The only row
// without the rule (count) keeps no auxiliary sums.
template <bool Weighted, bool MissingRule, bool Select, class Row>
void accumulateRunOf(const Row& row, double* r, double* S, double* Q, const double* K,
                     const double* x, long run, double w)
{
    auto as = [&]<int Aux, bool Rule>() {
        if constexpr (Select)
            accumulateRunSelect<Weighted, MissingRule, Aux, Rule>(row, r, S, Q, K, x, run, w);
        else
            accumulateRun<Weighted, MissingRule, Aux, Rule>(row, r, S, Q, K, x, run, w);
    };
    if (!row.rule) as.template operator()<0, false>();
    else if (row.aux == 0) as.template operator()<0, true>();
    else if (row.aux == 1) as.template operator()<1, true>();
    else if (row.aux == 2) as.template operator()<2, true>();
    else as.template operator()<3, true>();
}

template <bool Weighted, bool MissingRule, class Row>
void accumulateRun(const Row& row, double* r, double* S, double* Q, const double* K,
                   const double* x, long run, double w)
{
    if (row.branchFree) accumulateRunOf<Weighted, MissingRule, true>(row, r, S, Q, K, x, run, w);
    else accumulateRunOf<Weighted, MissingRule, false>(row, r, S, Q, K, x, run, w);
}

// The shift rule of rows with three auxiliary arrays: an element without a shift takes its
// first valid value v as its shift K; true when it did.
inline bool takeShift(double& K, double v)
{
    if (isMissing(v)) return false;
    K = v;
    return true;
}

// Gives the elements of a run of values (x[t] on element a.i + t) that are still without a
// shift their value as one, when it is valid. A list of those elements, not a test per value
// in the loop, so that the loop only reads the shifts; the list shrinks to the elements that
// never had a valid value, and each pass over N compacts it.
inline void takeShifts(Accumulator& a, const double* x, long run)
{
    // Locals, since a store into the list could otherwise change the counters.
    long* const list = a.unshifted;
    const double* const at = x - a.i;
    const long end = a.i + run, count = a.nunshifted;
    long checked = a.checked, kept = a.kept;
    for (; checked < count && list[checked] < end; ++checked) {
        const long element = list[checked];
        if (!takeShift(a.K[element], at[element])) list[kept++] = element;
    }
    a.checked = checked;
    a.kept = kept;
    if (end == a.N) {
        a.nunshifted = kept;
        a.checked = a.kept = 0;
    }
}

// Feeds n values to the accumulation: value x[j] falls on element i, which then moves on
// by one and wraps at N (the running form of j mod N over the whole stream). The values are
// taken in runs that end where i wraps or the weight changes; the order of operations on
// each element is that of feeding the values one by one.
template <bool Weighted, bool MissingRule, class Row>
void accumulate(const Row& row, Accumulator& a, const double* x, long n)
{
    auto at = [&a](double* array) { return array ? array + a.i : nullptr; };
    for (long j = 0; j < n;) {
        long run = std::min(n - j, a.N - a.i);
        double w = 1.0;
        if constexpr (Weighted) {
            run = std::min(run, a.left);
            w = a.weights[a.weight];
        }
        if (row.aux >= 3 && a.nunshifted > 0) takeShifts(a, x + j, run);
        accumulateRun<Weighted, MissingRule>(row, a.r + a.i, at(a.S), at(a.Q), at(a.K), x + j,
                                             run, w);
        j += run;
        a.i += run;
        if (a.i == a.N) a.i = 0;
        if constexpr (Weighted) {
            a.left -= run;
            if (a.left == 0) {
                ++a.weight;
                a.left = a.block;
            }
        }
    }
}

// Calls f.template operator()<Weighted, MissingRule>() with the two switches of a run (weights
// given, -m) as constants, so that every reading path instantiates its loop per switch.
template <class F>
void withSwitches(bool weighted, bool missingRule, F&& f)
{
    if (weighted) {
        if (missingRule) f.template operator()<true, true>();
        else f.template operator()<true, false>();
    } else {
        if (missingRule) f.template operator()<false, true>();
        else f.template operator()<false, false>();
    }
}

// accumulate with its two switches chosen once per call.
template <class Row>
void accumulateValues(const Row& row, Accumulator& a, bool missingRule, const double* x, long n)
{
    withSwitches(a.weights != nullptr, missingRule, [&]<bool Weighted, bool MissingRule>() {
        accumulate<Weighted, MissingRule>(row, a, x, n);
    });
}

// The accumulation of one run of a row over N elements: result and auxiliary arrays (at
// least one element each) with the row's start values, sums at 0 and every element without
// a shift yet; weights null for none, else `block` values take each weight in turn.
template <class Row>
Accumulator startAccumulation(const Row& row, long N, const double* weights, long block)
{
    auto newArray = [N](int line) {
        return static_cast<double*>(
            calloc_or_exit(static_cast<size_t>(N), sizeof(double), line, "reduce"));
    };
    Accumulator a;
    a.N = N;
    a.r = newArray(__LINE__);
    if (row.aux >= 1) a.S = newArray(__LINE__);
    if (row.aux >= 2) a.Q = newArray(__LINE__);
    std::fill(a.r, a.r + N, row.start);
    if (row.aux >= 3) {
        a.K = newArray(__LINE__);
        a.unshifted = static_cast<long*>(
            calloc_or_exit(static_cast<size_t>(N), sizeof(long), __LINE__, "reduce"));
        for (long k = 0; k < N; ++k) a.unshifted[k] = k;
        a.nunshifted = N;
    }
    a.weights = weights;
    a.block = a.left = block;
    return a;
}

// Applies the finish step to every element, releases the auxiliary arrays and returns the
// results, which the caller owns.
template <class Row>
double* finishAccumulation(const Row& row, Accumulator& a)
{
    for (long k = 0; k < a.N; ++k) {
        Element e{a.r[k], a.S ? a.S[k] : 0.0, a.Q ? a.Q[k] : 0.0, a.K ? a.K[k] : 0.0};
        row.finish(e);
        a.r[k] = e.r;
    }
    free(a.S);
    free(a.Q);
    free(a.K);
    free(a.unshifted);
    a.S = a.Q = a.K = nullptr;
    a.unshifted = nullptr;
    return a.r;
}

// Back to the start values for the next block of the stream: the element index at 0
// (blocks are whole slices), sums at 0, every element without a shift; the weight position
// goes on.
template <class Row>
void restartAccumulation(const Row& row, Accumulator& a)
{
    const size_t bytes = static_cast<size_t>(a.N) * sizeof(double);
    std::fill(a.r, a.r + a.N, row.start);
    if (a.S) std::memset(a.S, 0, bytes);
    if (a.Q) std::memset(a.Q, 0, bytes);
    if (a.K) {
        std::memset(a.K, 0, bytes);
        for (long k = 0; k < a.N; ++k) a.unshifted[k] = k;
        a.nunshifted = a.N;
        a.checked = a.kept = 0;
    }
    a.i = 0;
}

// Puts the weight position at the value of stream index offset.
inline void seekWeights(Accumulator& a, long offset)
{
    if (!a.weights) return;
    a.weight = offset / a.block;
    a.left = a.block - offset % a.block;
}

// The result elements of one block: arrays of N, null where the row keeps none.
struct BlockResult {
    const double* r;
    const double* S;
    const double* Q;
    const double* K;
};

inline BlockResult resultOf(const Accumulator& a) { return {a.r, a.S, a.Q, a.K}; }

// combineRange with the row's arrays (Aux) and missing-value handling (Rule) fixed, in select
// form: the combined element is computed for every element and kept where it applies, so the
// loop vectorises and every element ends with the bits of combining them one by one.
template <int Aux, bool Rule, class Row>
void combineRun(const Row& row, double* __restrict r, double* __restrict S, double* __restrict Q,
                double* __restrict K, const BlockResult& b, long n)
{
    for (long j = 0; j < n; ++j) {
        const Element e = loadElement<Aux>(r, S, Q, K, j);
        const Element x = loadElement<Aux>(b.r, b.S, b.Q, b.K, j);
        Element joined = e;
        row.combine(joined, x);
        if (Rule && isMissing(x.r)) joined = {MISSING, 0.0, MISSING, e.K};
        const Element kept = Rule && isMissing(e.r) ? e : joined;
        storeElement<Aux>(kept, r, S, Q, j);
        if constexpr (Aux >= 3) K[j] = kept.K;
    }
}

// Joins elements bFrom to bFrom + n - 1 of block b, the next one of the stream, to elements
// tFrom to tFrom + n - 1 of t, the same elements of the blocks before it, one by one, under
// the missing-value rule.
template <class Row>
void combineRange(const Row& row, Accumulator& t, long tFrom, const BlockResult& b, long bFrom,
                  long n)
{
    auto at = [](auto* array, long k) { return array ? array + k : nullptr; };
    const BlockResult from{b.r + bFrom, at(b.S, bFrom), at(b.Q, bFrom), at(b.K, bFrom)};
    double *r = t.r + tFrom, *S = at(t.S, tFrom), *Q = at(t.Q, tFrom), *K = at(t.K, tFrom);
    auto as = [&]<int Aux, bool Rule>() { combineRun<Aux, Rule>(row, r, S, Q, K, from, n); };
    if (!row.rule) as.template operator()<0, false>();
    else if (row.aux == 0) as.template operator()<0, true>();
    else if (row.aux == 1) as.template operator()<1, true>();
    else if (row.aux == 2) as.template operator()<2, true>();
    else as.template operator()<3, true>();
}

// Joins block b, the next one of the stream, to the blocks before it in t.
template <class Row>
void combineBlock(const Row& row, Accumulator& t, const BlockResult& b)
{
    combineRange(row, t, 0, b, 0, t.N);
}

// Elements from to from + n - 1 back at the start values, for the next block of the stream;
// the shifts are cleared, and the caller marks those elements as without one.
template <class Row>
void restartRange(const Row& row, Accumulator& a, long from, long n)
{
    std::fill(a.r + from, a.r + from + n, row.start);
    if (a.S) std::fill(a.S + from, a.S + from + n, 0.0);
    if (a.Q) std::fill(a.Q + from, a.Q + from + n, 0.0);
    if (a.K) std::fill(a.K + from, a.K + from + n, 0.0);
}

// The input stream cut into blocks of m whole slices of N values, m from N alone: the same
// blocks, and so the same order of combining their results, for any number of ranks.
struct BlockPlan {
    long values;  // per block: m·N (the last block may hold fewer)
    long count;   // blocks in the stream
};

// Values unpacked at once, by the stream and the storage-order readers alike: their doubles and
// raw bytes (16 KiB at most) stay in the first-level cache between the unpacking and the
// accumulation.
constexpr long kStripValues = 1024;

// Values a block aims at: at least this many, in whole slices. Large enough that combining
// the blocks costs little beside reducing them; small enough that a large input has blocks
// for many ranks. The environment variable ZELFOLD_BLOCK_VALUES replaces it (a positive
// integer; 1 makes every block one slice), for tests and tuning.
constexpr long kBlockValues = 1L << 22;

// The blocks of a stream of total values onto N > 0 elements.
BlockPlan planBlocks(long N, long total);

// The contiguous blocks [first, first + count) that rank `rank` of `ranks` reduces: as
// equal shares as whole blocks allow, in rank order; ranks beyond the blocks get none.
struct BlockRange {
    long first;
    long count;
};
BlockRange rankBlocks(const BlockPlan& plan, int rank, int ranks);

// What an operator hands to the output stage, on rank 0: its N results whole (values), or,
// for a copy, a source that reads them from the input as the writer asks for them, so that
// a copy of any size holds only a slab or two; and their unit.
struct Results {
    double* values = nullptr;  // N new values (at least one element allocated), or null
    SectionValues source;      // set when values is null
    const char* unit = nullptr;
};

// The checks of a request that need no value, made before any output is created: an
// operator name that is no row's stops the run with "reduce: illegal reduction operator";
// weights that the row refuses ("<module>: -w not allowed") or that do not cut the input's
// list into equal blocks ("<module>: wrong number of weights") stop it too. Returns only
// when the request may run.
void checkRequest(const char* name, long nweights, const nca* input);

// Runs the operator named name over args (input streamed, finished) into *results and
// returns 0; the request has passed checkRequest. An unknown name stops the run with
// "reduce: illegal reduction operator"; every other failure stops it with the operator's own
// message.
int reduce(const char* name, const FoldArgs& args, Results* results);

// The operator names the usage text lists, in alphabetical order, separated by blanks, with
// a line break and `indent` before a name that would take a line past `width` characters; the
// first line already holds `column` characters.
inline std::string operatorList(long column, long width, const char* indent)
{
    std::vector<std::string> names;
    findOperator([&](const auto& row) {
        if (row.listed) names.emplace_back(row.name);
        return false;
    });
    // The percentiles (percentiles.h), which need an element's values all at once.
    names.emplace_back("median");
    names.emplace_back("pNN");
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) {
        const long length = static_cast<long>(name.size());
        if (text.empty()) {
            column += length;
        } else if (column + 1 + length > width) {
            text += '\n';
            text += indent;
            column = static_cast<long>(std::strlen(indent)) + length;
        } else {
            text += ' ';
            column += 1 + length;
        }
        text += name;
    }
    return text;
}

}  // namespace fold
