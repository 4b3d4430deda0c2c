// reductions.h: zelfold's operators as one table, and the per-slab accumulation loop.
// Each reducing row holds its name, start value, accumulate step and finish step; the loop
// is instantiated per row, so a step is inlined into it, never called through a pointer.
// reductions.cpp streams the input into the loop; the tests drive the loop directly.
#pragma once

#include "zellib.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace fold {

// Inputs of one operation, the same for every operator.
struct FoldArgs {
    long nweights;           // 0: no weights
    const double* weights;
    nca* input;              // input sections; the first one's units are the target unit
    nca* output;             // output sections; the first one's list_size is N
    bool missingRule;        // -m: a missing value on an element makes that result missing
};

enum class Weights { Used, Refused };

// The unit of a result: the input's, none at all (""), its square, or its power by the
// largest count on an element (prod).
enum class ResultUnit { Input, Empty, Squared, PowerOfCount };

// One row of an accumulating operator.
//   step(weighted, r, S, Q, x, w): a valid x with weight w (1 when unweighted) falls on an
//     element whose result is r and whose auxiliary sums are S and Q (scratch when unused);
//     `weighted` is std::true_type or std::false_type.
//   finish(r, S, Q): turns the accumulated element into its result.
// A row with `rule` set follows the missing-value rule: an element already missing takes
// nothing more, and a missing x makes it missing under -m (r, and S = 0, Q = missing).
template <class Step, class Finish>
struct Accumulation {
    const char* name;        // the -r name
    const char* module;      // the name its messages carry ("am" also for "mean")
    bool listed;             // named in the usage text (aliases are not)
    double start;            // start value of every result element
    int aux;                 // auxiliary arrays: 0, 1 (S) or 2 (S and Q)
    bool rule;               // missing values handled by the rule (count counts valid ones)
    Weights weights;
    ResultUnit unit;
    Step step;
    Finish finish;
    // The step is plain arithmetic or a compare, safe to evaluate for any value: the loop
    // then computes it for every value and keeps it only where it applies, which lets the
    // compiler vectorise the loop. Rows whose step branches (powers, signs) keep the branches.
    bool branchFree = true;
};

// Copies the first input section into the output, repeating it as often as needed.
struct Broadcast {
    const char* name;
    bool listed;
};

// Sets every result to missing without reading anything.
struct Fill {
    const char* name;
    bool listed;
};

// Start values of max and min: two units in the last place inside the range of doubles, so
// that they are never taken for the missing marker.
constexpr double kLowest = -1.7976931348623153e308;
constexpr double kHighest = 1.7976931348623153e308;

inline constexpr auto kNoFinish = [](double&, double, double) {};

// Standard deviation with sample flag s (0 population, 1 sample). A variance that rounding
// leaves a little below 0 (all values equal) is 0, not the square root of a negative number.
template <int s>
inline constexpr auto kDeviation = [](double& r, double S, double Q) {
    static_assert(s == 0 || s == 1, "sd: illegal value for sample");
    if (!(S > s)) {
        r = MISSING;
        return;
    }
    const double variance = Q / (S - s) - r * r / (S * (S - s));
    r = variance > 0 ? std::sqrt(variance) : 0.0;
};

inline constexpr auto kMeanStep = [](auto weighted, double& r, double& S, double&, double x,
                                     double w) {
    if constexpr (weighted) {
        S += w;
        r += w * x;
    } else {
        S += 1;
        r += x;
    }
};

inline constexpr auto kMeanFinish = [](double& r, double S, double) {
    r = S != 0 ? r / S : MISSING;
};

inline constexpr auto kDeviationStep = [](auto weighted, double& r, double& S, double& Q,
                                          double x, double w) {
    if constexpr (weighted) {
        S += w;
        r += w * x;
        Q += w * x * x;
    } else {
        S += 1;
        r += x;
        Q += x * x;
    }
};

// The operators, in the order in which -r names are tried.
inline constexpr std::tuple kOperators{
    Broadcast{"broadcast", true},
    Accumulation{"am", "am", true, 0.0, 1, true, Weights::Used, ResultUnit::Input, kMeanStep,
                 kMeanFinish},
    Fill{"fill", true},
    Accumulation{"mean", "am", false, 0.0, 1, true, Weights::Used, ResultUnit::Input, kMeanStep,
                 kMeanFinish},
    Accumulation{"count", "count", true, 0.0, 0, false, Weights::Used, ResultUnit::Empty,
                 [](auto weighted, double& r, double&, double&, double, double w) {
                     if constexpr (weighted) r += w; else r += 1;
                 },
                 kNoFinish},
    Accumulation{"gm", "gm", true, 1.0, 1, true, Weights::Used, ResultUnit::Input,
                 [](auto weighted, double& r, double& S, double&, double x, double w) {
                     if constexpr (weighted) {
                         if (x < 0) {
                             S = 0;
                             r = MISSING;
                             return;
                         }
                         S += w;
                         if (!(x == 0 && w == 0)) r = r * std::pow(x, w);
                     } else {
                         S += 1;
                         r = r * x;
                     }
                 },
                 [](double& r, double S, double) {
                     r = S > 0 && r >= 0 ? std::pow(r, 1 / S) : MISSING;
                 },
                 false},
    Accumulation{"max", "max", true, kLowest, 0, true, Weights::Refused, ResultUnit::Input,
                 [](auto, double& r, double&, double&, double x, double) {
                     if (x > r) r = x;
                 },
                 kNoFinish},
    Accumulation{"min", "min", true, kHighest, 0, true, Weights::Refused, ResultUnit::Input,
                 [](auto, double& r, double&, double&, double x, double) {
                     if (x < r) r = x;
                 },
                 kNoFinish},
    Accumulation{"prod", "prod", true, 1.0, 0, true, Weights::Used, ResultUnit::PowerOfCount,
                 [](auto weighted, double& r, double&, double&, double x, double w) {
                     if constexpr (weighted) {
                         if (x < 0)
                             r = MISSING;
                         else if (!(x == 0 && w == 0))
                             r = r * std::pow(x, w);
                     } else {
                         r = r * x;
                     }
                 },
                 kNoFinish, false},
    Accumulation{"sd", "sd", true, 0.0, 2, true, Weights::Used, ResultUnit::Input,
                 kDeviationStep, kDeviation<0>},
    Accumulation{"sd1", "sd", true, 0.0, 2, true, Weights::Used, ResultUnit::Input,
                 kDeviationStep, kDeviation<1>},
    Accumulation{"sum", "sum", true, 0.0, 0, true, Weights::Used, ResultUnit::Input,
                 [](auto weighted, double& r, double&, double&, double x, double w) {
                     if constexpr (weighted) r += w * x; else r += x;
                 },
                 kNoFinish},
    Accumulation{"sum2", "sum2", true, 0.0, 0, true, Weights::Used, ResultUnit::Squared,
                 [](auto weighted, double& r, double&, double&, double x, double w) {
                     if constexpr (weighted) r += w * x * x; else r += x * x;
                 },
                 kNoFinish},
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

// The accumulating row that prod runs first for its unit's power.
inline constexpr const auto& kCountRow = std::get<4>(kOperators);
static_assert(std::string_view(kCountRow.name) == "count");

// Calls f(row) for every row of the table, in table order, until f returns true; returns
// whether one did.
template <class F>
bool findOperator(F f)
{
    return std::apply([&](const auto&... row) { return (f(row) || ...); }, kOperators);
}

// The result elements of one accumulation and the position in the value stream.
struct Accumulator {
    double* r = nullptr;            // N results
    double* S = nullptr;            // N auxiliary sums (rows with aux >= 1), else null
    double* Q = nullptr;            // N second sums (rows with aux 2), else null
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

// One run of values on consecutive elements with one weight: x[t] falls on element t of
// r (and of S, Q). No wrap and no weight change inside, and the row's number of auxiliary
// arrays (Aux) and its missing-value handling (Rule) fixed, so the loop is the step alone.
template <bool Weighted, bool MissingRule, int Aux, bool Rule, class Row>
void accumulateRun(const Row& row, double* __restrict r, double* __restrict S,
                   double* __restrict Q, const double* __restrict x, long run, double w)
{
    const std::bool_constant<Weighted> weighted;
    double unusedS = 0, unusedQ = 0;
    for (long t = 0; t < run; ++t) {
        const double v = x[t];
        double& s = Aux >= 1 ? S[t] : unusedS;
        double& q = Aux >= 2 ? Q[t] : unusedQ;
        if constexpr (!Rule) {
            if (!isMissing(v)) row.step(weighted, r[t], s, q, v, w);
        } else if (!isMissing(r[t])) {
            if (!isMissing(v)) {
                row.step(weighted, r[t], s, q, v, w);
            } else if constexpr (MissingRule) {
                r[t] = MISSING;
                s = 0;
                q = MISSING;
            }
        }
    }
}

// The same run for a branch-free row, in select form: the step is computed for every value
// and its result kept only where the loop above would have applied it, so every element
// ends with the same bits. Missing values compare as doubles here (the same answer as
// isMissing), which the vectoriser handles.
template <bool Weighted, bool MissingRule, int Aux, bool Rule, class Row>
void accumulateRunSelect(const Row& row, double* __restrict r, double* __restrict S,
                         double* __restrict Q, const double* __restrict x, long run, double w)
{
    const std::bool_constant<Weighted> weighted;
    for (long t = 0; t < run; ++t) {
        const double v = x[t];
        const double r0 = r[t];
        const double s0 = Aux >= 1 ? S[t] : 0.0;
        const double q0 = Aux >= 2 ? Q[t] : 0.0;
        double r1 = r0, s1 = s0, q1 = q0;
        row.step(weighted, r1, s1, q1, v, w);
        const bool open = !Rule || r0 != MISSING;
        const bool take = open && v != MISSING;
        const bool close = MissingRule && Rule && open && v == MISSING;
        r[t] = take ? r1 : close ? MISSING : r0;
        if constexpr (Aux >= 1) S[t] = take ? s1 : close ? 0.0 : s0;
        if constexpr (Aux >= 2) Q[t] = take ? q1 : close ? MISSING : q0;
    }
}

// accumulateRun with the row's layout chosen once per run. The only row without the rule
// (count) keeps no auxiliary sums.
template <bool Weighted, bool MissingRule, class Row>
void accumulateRun(const Row& row, double* r, double* S, double* Q, const double* x, long run,
                   double w)
{
    if (row.branchFree) {
        if (!row.rule)
            accumulateRunSelect<Weighted, MissingRule, 0, false>(row, r, S, Q, x, run, w);
        else if (row.aux == 0)
            accumulateRunSelect<Weighted, MissingRule, 0, true>(row, r, S, Q, x, run, w);
        else if (row.aux == 1)
            accumulateRunSelect<Weighted, MissingRule, 1, true>(row, r, S, Q, x, run, w);
        else
            accumulateRunSelect<Weighted, MissingRule, 2, true>(row, r, S, Q, x, run, w);
        return;
    }
    if (!row.rule)
        accumulateRun<Weighted, MissingRule, 0, false>(row, r, S, Q, x, run, w);
    else if (row.aux == 0)
        accumulateRun<Weighted, MissingRule, 0, true>(row, r, S, Q, x, run, w);
    else if (row.aux == 1)
        accumulateRun<Weighted, MissingRule, 1, true>(row, r, S, Q, x, run, w);
    else
        accumulateRun<Weighted, MissingRule, 2, true>(row, r, S, Q, x, run, w);
}

// Feeds n values to the accumulation: value x[j] falls on element i, which then moves on
// by one and wraps at N (the running form of j mod N over the whole stream). The values are
// taken in runs that end where i wraps or the weight changes; the order of operations on
// each element is that of feeding the values one by one.
template <bool Weighted, bool MissingRule, class Row>
void accumulate(const Row& row, Accumulator& a, const double* x, long n)
{
    for (long j = 0; j < n;) {
        long run = std::min(n - j, a.N - a.i);
        double w = 1.0;
        if constexpr (Weighted) {
            run = std::min(run, a.left);
            w = a.weights[a.weight];
        }
        accumulateRun<Weighted, MissingRule>(row, a.r + a.i, a.S ? a.S + a.i : nullptr,
                                             a.Q ? a.Q + a.i : nullptr, x + j, run, w);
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

// accumulate with its two switches chosen once per call.
template <class Row>
void accumulateValues(const Row& row, Accumulator& a, bool missingRule, const double* x, long n)
{
    if (a.weights) {
        if (missingRule) accumulate<true, true>(row, a, x, n);
        else accumulate<true, false>(row, a, x, n);
    } else {
        if (missingRule) accumulate<false, true>(row, a, x, n);
        else accumulate<false, false>(row, a, x, n);
    }
}

// The accumulation of one run of a row over N elements: result and auxiliary arrays (at
// least one element each, auxiliary sums at 0) with the row's start values; weights null for
// none, else `block` values take each weight in turn.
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
    for (long k = 0; k < N; ++k) a.r[k] = row.start;
    a.weights = weights;
    a.block = a.left = block;
    return a;
}

// Applies the finish step to every element, releases the auxiliary arrays and returns the
// results, which the caller owns.
template <class Row>
double* finishAccumulation(const Row& row, Accumulator& a)
{
    for (long k = 0; k < a.N; ++k)
        row.finish(a.r[k], a.S ? a.S[k] : 0.0, a.Q ? a.Q[k] : 0.0);
    free(a.S);
    free(a.Q);
    a.S = a.Q = nullptr;
    return a.r;
}

// Runs the operator named name over args (weights checked, input streamed, finished): sets
// *result to N new values (at least one element allocated) and *unit to their unit, and
// returns 0. An unknown name stops the run with "reduce: illegal reduction operator"; every
// other failure stops it with the operator's own message.
int reduce(const char* name, const FoldArgs& args, double** result, const char** unit);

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
