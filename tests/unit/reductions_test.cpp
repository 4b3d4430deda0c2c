// reductions_test.cpp: zelfold's accumulation loop against a plain per-value reference.
// For every accumulating row of the operator table, streams of values with missing ones are
// fed in slabs of odd sizes onto outputs of several sizes, with and without weights and -m;
// the results must be bit-identical to placing value j on element j mod N one at a time.
#include "reductions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Stream {
    std::vector<double> values;
    std::vector<double> weights;  // empty: unweighted
    long N;
    bool rule;
};

// The operators' table semantics, value by value, with the modulo and the division that the
// accumulation loop replaces by running indices. max, min, sum, sum2 and prod note whether
// an element got a value; sd sums deviations from the element's first valid value; gm sums logarithms and
// counts negative values.
std::vector<double> reference(const std::string& op, const Stream& in)
{
    const long N = in.N;
    const bool weighted = !in.weights.empty();
    const long block = weighted ? static_cast<long>(in.values.size() / in.weights.size()) : 0;
    const double start = op == "prod" ? 1 : 0;
    std::vector<double> r(N, start), S(N, 0), Q(N, 0), first(N, MISSING);
    std::vector<bool> got(N, false);
    for (size_t j = 0; j < in.values.size(); ++j) {
        const long i = static_cast<long>(j % N);
        const double x = in.values[j];
        const double w = weighted ? in.weights[j / block] : 1;
        if (op == "count") {
            if (x != MISSING) r[i] += weighted ? w : 1;
            continue;
        }
        if (r[i] == MISSING) continue;
        if (x == MISSING) {
            if (in.rule) r[i] = MISSING, S[i] = 0, Q[i] = MISSING;
            continue;
        }
        if (op == "max") {
            if (!got[i] || x > r[i]) r[i] = x;
        } else if (op == "min") {
            if (!got[i] || x < r[i]) r[i] = x;
        } else if (op == "sum") {
            r[i] += weighted ? w * x : x;
        } else if (op == "sum2") {
            r[i] += weighted ? w * x * x : x * x;
        } else if (op == "am" || op == "mean") {
            S[i] += w, r[i] += weighted ? w * x : x;
        } else if (op == "sd" || op == "sd1") {
            if (first[i] == MISSING) first[i] = x;
            const double d = x - first[i];
            S[i] += w, r[i] += weighted ? w * d : d, Q[i] += weighted ? w * d * d : d * d;
        } else if (op == "gm" && !weighted) {
            S[i] += 1, r[i] += std::log(std::fabs(x)), Q[i] += x < 0 ? 1 : 0;
        } else if (op == "gm") {
            if (x < 0) {
                S[i] = 0, r[i] = MISSING;
            } else {
                S[i] += w;
                if (!(x == 0 && w == 0)) r[i] += w * std::log(x);
            }
        } else if (op == "prod" && !weighted) {
            r[i] = r[i] * x;
        } else if (op == "prod") {
            if (x < 0) r[i] = MISSING;
            else if (!(x == 0 && w == 0)) r[i] = r[i] * std::pow(x, w);
        } else {
            ADD_FAILURE() << "no reference for " << op;
        }
        got[i] = true;
    }
    for (long i = 0; i < N; ++i) {
        // An extreme, a sum or a product of no valid value is missing.
        const bool valued = op == "max" || op == "min" || op == "sum" || op == "sum2" ||
                            op == "prod";
        if (valued && !got[i]) r[i] = MISSING;
        if (op == "am" || op == "mean") r[i] = S[i] != 0 ? r[i] / S[i] : MISSING;
        if (op == "gm") {
            if (!(S[i] > 0)) r[i] = MISSING;
            else if (std::isinf(r[i]) && r[i] < 0) r[i] = 0;
            else if (static_cast<long>(Q[i]) % 2 == 1) r[i] = MISSING;
            else r[i] = std::exp(r[i] / S[i]);
        }
        if (op == "sd" || op == "sd1") {
            const double s = op == "sd1";
            if (S[i] > s) {
                const double variance = Q[i] / (S[i] - s) - r[i] * r[i] / (S[i] * (S[i] - s));
                r[i] = variance > 0 ? std::sqrt(variance) : 0.0;
            } else {
                r[i] = MISSING;
            }
        }
    }
    return r;
}

// The row fed with the stream in slabs of sizes cycling through `slabs`.
template <class Row>
std::vector<double> accumulated(const Row& row, const Stream& in, const std::vector<long>& slabs)
{
    const bool weighted = !in.weights.empty();
    const long block = weighted ? static_cast<long>(in.values.size() / in.weights.size()) : 0;
    fold::Accumulator a =
        fold::startAccumulation(row, in.N, weighted ? in.weights.data() : nullptr, block);
    const long total = static_cast<long>(in.values.size());
    for (long j = 0, k = 0; j < total; ++k) {
        const long n = std::min(slabs[k % slabs.size()], total - j);
        fold::accumulateValues(row, a, in.rule, in.values.data() + j, n);
        j += n;
    }
    double* r = fold::finishAccumulation(row, a);
    std::vector<double> result(r, r + in.N);
    free(r);
    return result;
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// 42 values: negatives, zeros, a few missing ones, and a run of equal values whose variance
// rounding would push below 0.
std::vector<double> values()
{
    std::mt19937 random(1996);
    std::uniform_real_distribution<double> value(-3, 9);
    std::vector<double> v;
    for (int j = 0; j < 42; ++j) {
        const unsigned pick = random() % 10;
        v.push_back(pick == 0 ? MISSING : pick == 1 ? 0.0 : pick == 2 ? 0.1 : value(random));
    }
    return v;
}

struct Case {
    const char* id;
    std::vector<double> weights;
    long N;
    bool rule;
    std::vector<long> slabs;
};

const Case kCases[] = {
    {"reductions-1.1 unweighted onto 3, slabs of 5", {}, 3, false, {5}},
    {"reductions-1.2 unweighted onto 3 with -m, uneven slabs", {}, 3, true, {1, 7, 2}},
    {"reductions-1.3 onto 1 element, one slab", {}, 1, false, {42}},
    {"reductions-1.4 onto 5 (42 not a multiple), -m", {}, 5, true, {4, 9}},
    {"reductions-1.5 onto 50: elements that get nothing", {}, 50, false, {3}},
    {"reductions-1.6 two weights with zeros, slabs across blocks", {0.5, 0}, 3, false, {4, 11}},
    {"reductions-1.7 six weights, -m, onto 7", {1, 2, 0, 0.25, 3, 1}, 7, true, {5}},
    {"reductions-1.8 one weight per value", std::vector<double>(42, 1.5), 4, false, {1, 2, 3}},
};

TEST(Reductions, AccumulationMatchesPerValueReference)
{
    const std::vector<double> input = values();
    for (const Case& c : kCases) {
        const Stream stream{input, c.weights, c.N, c.rule};
        fold::findOperator([&](const auto& row) {
            if constexpr (requires { row.step; }) {
                if (c.weights.empty() || row.weights == fold::Weights::Used) {
                    const std::vector<double> expected = reference(row.name, stream);
                    const std::vector<double> actual = accumulated(row, stream, c.slabs);
                    for (long i = 0; i < c.N; ++i)
                        EXPECT_TRUE(sameBits(expected[i], actual[i]))
                            << c.id << ", " << row.name << ", element " << i << ": expected "
                            << expected[i] << ", got " << actual[i];
                }
            }
            return false;
        });
    }
}

// Five equal values whose variance rounds to a little below 0 give a deviation of 0, not the
// square root of a negative number.
TEST(Reductions, EqualValuesHaveNoDeviation)
{
    const std::vector<double> flat(5, 0.7);
    const Stream stream{flat, {}, 1, false};
    EXPECT_EQ(accumulated(std::get<9>(fold::kOperators), stream, {5})[0], 0.0);   // sd
    EXPECT_EQ(accumulated(std::get<10>(fold::kOperators), stream, {2})[0], 0.0);  // sd1
}

// The result of operator op over values (with weights, one per equal block) onto one element.
double single(const char* op, const std::vector<double>& values,
              const std::vector<double>& weights = {})
{
    double result = 0;
    const bool found = fold::findOperator([&](const auto& row) {
        if constexpr (requires { row.step; }) {
            if (std::string_view(row.name) != op) return false;
            result = accumulated(row, Stream{values, weights, 1, false}, {7})[0];
            return true;
        }
        return false;
    });
    EXPECT_TRUE(found) << "no row " << op;
    return result;
}

// sd and sd1 of values 2^30 + k/1024 for integers k below 1000, whose spread is a millionth
// of their mean: every value, every difference of two and its square are exact doubles, so
// the expected deviation comes from exact integer sums of k and w. Plain sums of x and x²
// lose the whole spread here (their difference is below the rounding of x²).
TEST(Reductions, DeviationAgainstExactSums)
{
    std::mt19937 random(2026);
    std::vector<long> k(1000);
    for (long& v : k) v = static_cast<long>(random() % 1000);
    std::vector<double> x;
    for (long v : k) x.push_back(1073741824.0 + static_cast<double>(v) / 1024);
    const std::vector<double> weights = {1, 2, 3, 1, 2};
    for (const bool weighted : {false, true}) {
        long W = 0, Sk = 0, Skk = 0;
        for (size_t j = 0; j < k.size(); ++j) {
            const long w = weighted ? static_cast<long>(weights[j / 200]) : 1;
            W += w, Sk += w * k[j], Skk += w * k[j] * k[j];
        }
        for (const int sample : {0, 1}) {
            const long double variance =
                static_cast<long double>(W * Skk - Sk * Sk) / (W * (W - sample));
            const double expected = static_cast<double>(std::sqrt(variance) / 1024);
            const double actual = single(sample ? "sd1" : "sd", x, weighted ? weights : std::vector<double>{});
            EXPECT_NEAR(actual, expected, 1e-13 * expected)
                << (weighted ? "weighted " : "") << (sample ? "sd1" : "sd");
        }
    }
}

// gm agrees with the product rule where the product neither overflows nor underflows, and
// stays right where it would: 300^125 is beyond the doubles, 0.001^110 below them. The sum
// of logarithms rounds at the scale of the sum, hence a tolerance of some hundred units in
// the last place.
TEST(Reductions, GeometricMeanWithoutOverflow)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(0.5, 2);
    std::vector<double> x;
    double product = 1;
    for (int j = 0; j < 40; ++j) {
        x.push_back(j % 10 == 3 ? -value(random) : value(random));  // four negative values
        product *= x.back();
    }
    const double rule = std::pow(product, 1.0 / 40);
    EXPECT_NEAR(single("gm", x), rule, 1e-13 * rule);
    const struct {
        const char* id;
        std::vector<double> values;
        double expected;
    } cases[] = {
        {"gm-1 125 values of 300", std::vector<double>(125, 300), 300},
        {"gm-2 110 values of 0.001", std::vector<double>(110, 0.001), 0.001},
        {"gm-3 an even count of negative values", {-4, -9, 1}, std::cbrt(36.0)},
        {"gm-4 an odd count of negative values", {-4, 9, 1}, MISSING},
        {"gm-5 a zero, also among an odd count of negatives", {-4, 0, 1}, 0},
    };
    for (const auto& c : cases) {
        const double actual = single("gm", c.values);
        if (c.expected == MISSING || c.expected == 0) EXPECT_EQ(actual, c.expected) << c.id;
        else EXPECT_NEAR(actual, c.expected, 1e-13 * c.expected) << c.id;
    }
    const std::vector<double> weighted(125, 300);
    EXPECT_NEAR(single("gm", weighted, {0.5, 2, 1, 1, 3}), 300, 300e-13);
}

// The usage text's list comes from the table: aliases are left out, names sorted, and a
// name that would pass the width starts the next line.
// Blocks are whole slices of at least kBlockValues values, or one slice; the ranks' ranges
// follow each other without gap or overlap, and differ by at most one block.
TEST(Reductions, BlocksSplitAmongRanks)
{
    for (long N : {1L, 7L, 64800L, fold::kBlockValues - 1, fold::kBlockValues,
                   3 * fold::kBlockValues}) {
        const fold::BlockPlan plan = fold::planBlocks(N, 100 * N + 1);
        EXPECT_EQ(plan.values % N, 0) << N;
        EXPECT_GE(plan.values, fold::kBlockValues) << N;
        EXPECT_LT(plan.values - N, fold::kBlockValues) << N;
        EXPECT_EQ(plan.count, (100 * N + 1 + plan.values - 1) / plan.values) << N;
    }
    for (long count = 0; count <= 20; ++count) {
        for (int ranks = 1; ranks <= 9; ++ranks) {
            long next = 0, least = count, most = 0;
            for (int rank = 0; rank < ranks; ++rank) {
                const fold::BlockRange range = fold::rankBlocks({1, count}, rank, ranks);
                EXPECT_EQ(range.first, next) << count << " blocks, rank " << rank << " of "
                                             << ranks;
                next += range.count;
                least = std::min(least, range.count);
                most = std::max(most, range.count);
            }
            EXPECT_EQ(next, count) << count << " blocks on " << ranks << " ranks";
            EXPECT_LE(most - least, 1) << count << " blocks on " << ranks << " ranks";
        }
    }
}

TEST(Reductions, OperatorListFromTable)
{
    EXPECT_EQ(fold::operatorList(30, 70, "  "),
              "am broadcast count fill gm max mean\n  median min pNN prod sd sd1 sum sum2");
    EXPECT_EQ(fold::operatorList(0, 1000, ""),
              "am broadcast count fill gm max mean median min pNN prod sd sd1 sum sum2");
}

}  // namespace
