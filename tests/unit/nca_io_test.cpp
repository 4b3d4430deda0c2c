// nca_io_test.cpp: slab-by-slab reading (open_nca, nca_get_slab) of sections of fold.cdl.
// The slabs must follow the plan, their concatenation must be exactly what get_var reads at
// once (also for transposed and strided sections, which take other library reads), values
// are unpacked and converted, each opening has a state of its own, and the raw slabs
// (nca_get_raw_slab, unpack_raw) unpacked in any pieces are the same values.
#include "fixture_file.h"
#include "raised_failure.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The section that `spec` names in a fresh copy of fold.nc, planned with a slab budget of
// `budget` bytes.
nca* resolve(const std::string& spec, long budget = 524288, std::string* path = nullptr)
{
    const std::string file = zeltest::fixture_file("fold");
    if (path) *path = file;
    std::string fileWord = file, specWord = spec;
    char* words[] = {fileWord.data(), specWord.data()};
    const long saved = maxBufferBytes;
    maxBufferBytes = budget;
    nca* section = nasParse(2, words);
    maxBufferBytes = saved;
    return section;
}

// Every array that one opening returns, in order.
std::vector<std::vector<double>> readSlabs(nca* section, const char* unit = nullptr)
{
    std::vector<std::vector<double>> slabs;
    const int ncid = open_nca(section, unit);
    double* values = nullptr;
    long n;
    while ((n = nca_get_slab(ncid, &values)) >= 0) {
        slabs.emplace_back(values, values + n);
        free(values);
    }
    return slabs;
}

std::vector<double> joined(const std::vector<std::vector<double>>& slabs)
{
    std::vector<double> all;
    for (const auto& s : slabs) all.insert(all.end(), s.begin(), s.end());
    return all;
}

std::vector<long> sizes(const std::vector<std::vector<double>>& slabs)
{
    std::vector<long> n;
    for (const auto& s : slabs) n.push_back(static_cast<long>(s.size()));
    return n;
}

struct PlanCase {
    const char* id;
    const char* spec;
    long budget;
    std::vector<long> sizes;
    long (*value)(long k);  // g's value at position k of the section
};

// g(t=10, n=20) holds 20 t + n.
const PlanCase kPlans[] = {
    {"nca_io-1.1 rows in chunks of 4, 4, 2 under 1 KiB", "g", 1024, {80, 80, 40},
     [](long k) { return k; }},
    {"nca_io-1.2 the whole section in one slab", "g", 524288, {200}, [](long k) { return k; }},
    {"nca_io-1.3 transposed: n outermost, in chunks of 8, 8, 4", "g[n=0:19]", 1024, {80, 80, 40},
     [](long k) { return 20 * (k % 10) + k / 10; }},
    {"nca_io-1.4 strided in both dimensions", "g[0:9:3,1:19:6]", 524288, {16},
     [](long k) { return 60 * (k / 4) + 1 + 6 * (k % 4); }},
    {"nca_io-1.5 one value per slab", "g[2,0:2]", 0, {1, 1, 1},
     [](long k) { return 40 + k; }},
};

TEST(NcaIo, SlabsFollowThePlanAndMatchAWholeRead)
{
    for (const PlanCase& c : kPlans) {
        nca* section = resolve(c.spec, c.budget);
        ASSERT_NE(section, nullptr) << c.id;
        const auto slabs = readSlabs(section);
        EXPECT_EQ(sizes(slabs), c.sizes) << c.id;
        const std::vector<double> all = joined(slabs);
        double* whole = get_var(section, nullptr);
        for (long k = 0; k < static_cast<long>(all.size()); ++k) {
            EXPECT_EQ(all[k], static_cast<double>(c.value(k))) << c.id << ", value " << k;
            EXPECT_EQ(all[k], whole[k]) << c.id << ", value " << k;
        }
        free(whole);
    }
}

TEST(NcaIo, ScalarAndAttributeSectionsAreOneArray)
{
    EXPECT_EQ(readSlabs(resolve("sc")), (std::vector<std::vector<double>>{{2.5}}));
    EXPECT_EQ(readSlabs(resolve("pk:scale_factor")), (std::vector<std::vector<double>>{{0.1}}));
    EXPECT_EQ(readSlabs(resolve("x:units")), (std::vector<std::vector<double>>{{'m'}}));
}

// pk holds 100, the short fill value and -5 below its valid minimum 0, packed with 0.1 and
// 273.15; x is in metres.
TEST(NcaIo, ValuesAreUnpackedAndConverted)
{
    EXPECT_EQ(joined(readSlabs(resolve("pk"))),
              (std::vector<double>{100 * 0.1 + 273.15, MISSING, MISSING}));
    const std::vector<double> km = joined(readSlabs(resolve("x"), "km"));
    ASSERT_EQ(km.size(), 3u);
    EXPECT_DOUBLE_EQ(km[0], 0.01);
    EXPECT_DOUBLE_EQ(km[2], 0.03);
}

TEST(NcaIo, OpeningsAreIndependentAndRepeatable)
{
    nca* section = resolve("g", 1024);
    const auto first = readSlabs(section);
    EXPECT_EQ(readSlabs(section), first);

    // Two openings of the same section read in turns: each keeps its own next slab.
    const int a = open_nca(section, nullptr);
    const int b = open_nca(section, nullptr);
    ASSERT_NE(a, b);
    double *va, *vb;
    ASSERT_EQ(nca_get_slab(a, &va), 80);
    ASSERT_EQ(nca_get_slab(a, &vb), 80);
    free(vb);
    ASSERT_EQ(nca_get_slab(b, &vb), 80);
    EXPECT_EQ(va[0], vb[0]);
    free(va);
    free(vb);
    while (nca_get_slab(a, &va) >= 0) free(va);
    while (nca_get_slab(b, &vb) >= 0) free(vb);
    EXPECT_EQ(nca_get_slab(a, &va), -1);
}

// The raw slabs of one opening, each unpacked in pieces of `piece` values (the last one
// shorter), in order.
std::vector<std::vector<double>> readRawSlabs(nca* section, const char* unit, long piece)
{
    std::vector<std::vector<double>> slabs;
    const int ncid = open_nca(section, unit);
    const SlabUnpacking unpacking = nca_unpacking(ncid);
    long bytes;
    while ((bytes = nca_raw_bytes(ncid)) >= 0) {
        std::vector<unsigned char> raw(static_cast<size_t>(bytes));
        const long n = nca_get_raw_slab(ncid, raw.data());
        EXPECT_EQ(n * unpacking.typeLength, bytes);
        std::vector<double> values(static_cast<size_t>(n));
        for (long k = 0; k < n; k += piece)
            unpack_raw(unpacking, raw.data() + k * unpacking.typeLength, std::min(piece, n - k),
                       values.data() + k);
        slabs.push_back(values);
    }
    EXPECT_EQ(nca_get_raw_slab(ncid, nullptr), -1);
    return slabs;
}

// Raw reading plus unpacking in pieces gives what nca_get_slab gives, slab by slab, for
// packed and converted values and for the plans of several library reads.
TEST(NcaIo, RawSlabsUnpackedInPiecesAreTheSlabs)
{
    struct RawCase {
        const char* id;
        const char* spec;
        long budget;
        const char* unit;
    };
    const RawCase cases[] = {
        {"nca_io-3.1 rows in chunks", "g", 1024, nullptr},
        {"nca_io-3.2 transposed", "g[n=0:19]", 1024, nullptr},
        {"nca_io-3.3 strided", "g[0:9:3,1:19:6]", 524288, nullptr},
        {"nca_io-3.4 packed, with fill and invalid values", "pk", 524288, nullptr},
        {"nca_io-3.5 converted to km", "x", 524288, "km"},
        {"nca_io-3.6 an attribute", "pk:scale_factor", 524288, nullptr},
    };
    for (const RawCase& c : cases) {
        nca* section = resolve(c.spec, c.budget);
        ASSERT_NE(section, nullptr) << c.id;
        const auto slabs = readSlabs(section, c.unit);
        for (long piece : {1L, 3L, 1000L})
            EXPECT_EQ(readRawSlabs(section, c.unit, piece), slabs)
                << c.id << ", pieces of " << piece;
    }
}

TEST(NcaIo, AFileGoneSinceResolutionEndsTheRunEvenWhenPersevering)
{
    std::string path;
    nca* section = resolve("v", 524288, &path);
    std::remove(path.c_str());
    release_file(path.c_str());  // resolution keeps the file open; gone, it cannot be reopened
    ncopts = NC_VERBOSE;
    const auto opened = zeltest::outcome_of([&] { open_nca(section, nullptr); });
    EXPECT_TRUE(opened.raised);
    EXPECT_EQ(opened.status, 1);
    EXPECT_NE(opened.stderrText.find("open_nca: unable to open file"), std::string::npos)
        << opened.stderrText;
}

}  // namespace
