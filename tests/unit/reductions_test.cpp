// reductions_test.cpp: zelfold's accumulation loop against a plain per-value reference.
// For every accumulating row of the operator table, streams of values with missing ones are
// fed in slabs of odd sizes onto outputs of several sizes, with and without weights and -m;
// the results must be bit-identical to placing value j on element j mod N one at a time.
#include "reductions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Stream {
    std::vector<double> values;
    std::vector<double> weights;  // empty: unweighted
    long N;
    bool rule;
};

// The operators' table semantics, value by value, with the modulo and the division that the
// accumulation loop replaces by running indices.
std::vector<double> reference(const std::string& op, const Stream& in)
{
    const long N = in.N;
    const bool weighted = !in.weights.empty();
    const long block = weighted ? static_cast<long>(in.values.size() / in.weights.size()) : 0;
    double start = 0;
    if (op == "max") start = -1.7976931348623153e308;
    if (op == "min") start = 1.7976931348623153e308;
    if (op == "gm" || op == "prod") start = 1;
    std::vector<double> r(N, start), S(N, 0), Q(N, 0);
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
            if (x > r[i]) r[i] = x;
        } else if (op == "min") {
            if (x < r[i]) r[i] = x;
        } else if (op == "sum") {
            r[i] += weighted ? w * x : x;
        } else if (op == "sum2") {
            r[i] += weighted ? w * x * x : x * x;
        } else if (op == "am" || op == "mean") {
            S[i] += w, r[i] += weighted ? w * x : x;
        } else if (op == "sd" || op == "sd1") {
            S[i] += w, r[i] += weighted ? w * x : x, Q[i] += weighted ? w * x * x : x * x;
        } else if (op == "gm" && !weighted) {
            S[i] += 1, r[i] = r[i] * x;
        } else if (op == "gm") {
            if (x < 0) {
                S[i] = 0, r[i] = MISSING;
            } else {
                S[i] += w;
                if (!(x == 0 && w == 0)) r[i] = r[i] * std::pow(x, w);
            }
        } else if (op == "prod" && !weighted) {
            r[i] = r[i] * x;
        } else if (op == "prod") {
            if (x < 0) r[i] = MISSING;
            else if (!(x == 0 && w == 0)) r[i] = r[i] * std::pow(x, w);
        } else {
            ADD_FAILURE() << "no reference for " << op;
        }
    }
    for (long i = 0; i < N; ++i) {
        if (op == "am" || op == "mean") r[i] = S[i] != 0 ? r[i] / S[i] : MISSING;
        if (op == "gm") r[i] = S[i] > 0 && r[i] >= 0 ? std::pow(r[i], 1 / S[i]) : MISSING;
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

// The usage text's list comes from the table: aliases are left out, names sorted, and a
// name that would pass the width starts the next line.
TEST(Reductions, OperatorListFromTable)
{
    EXPECT_EQ(fold::operatorList(30, 70, "  "),
              "am broadcast count fill gm max min prod\n  sd sd1 sum sum2");
    EXPECT_EQ(fold::operatorList(0, 1000, ""),
              "am broadcast count fill gm max min prod sd sd1 sum sum2");
}

}  // namespace
