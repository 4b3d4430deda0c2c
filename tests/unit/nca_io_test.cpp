// nca_io_test.cpp: slab-by-slab reading in section order (a SectionReader's nextValues) of
// sections of fold.cdl. The slabs must follow the plan, their concatenation must be exactly
// what get_var reads at once (also for transposed and strided sections, which take other
// library reads), values are unpacked and converted, each reader has a state of its own, a
// reader from a first value starts at the slab that holds it, and the raw slabs (readRaw,
// fillBatch, unpack_raw) unpacked in any pieces are the same values.
#include "access/get_var.h"
#include "fixture_file.h"
#include "raised_failure.h"
#include "zellib.h"
#include "zellib_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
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

// Every array that one reader returns, in order.
std::vector<std::vector<double>> readSlabs(nca* section, const char* unit = nullptr)
{
    std::vector<std::vector<double>> slabs;
    SectionReader reader(section, unit, kStreamFailures);
    long n;
    while (const double* values = reader.nextValues(&n)) slabs.emplace_back(values, values + n);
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

    // Two readers of the same section read in turns: each keeps its own next slab.
    SectionReader a(section, nullptr, kStreamFailures);
    SectionReader b(section, nullptr, kStreamFailures);
    long n = 0;
    const double* va = a.nextValues(&n);
    ASSERT_EQ(n, 80);
    const double firstValue = va[0];
    ASSERT_NE(a.nextValues(&n), nullptr);
    ASSERT_EQ(n, 80);
    const double* vb = b.nextValues(&n);
    ASSERT_EQ(n, 80);
    EXPECT_EQ(firstValue, vb[0]);
    while (a.nextValues(&n)) {}
    while (b.nextValues(&n)) {}
    EXPECT_EQ(a.nextValues(&n), nullptr);
    EXPECT_EQ(a.pendingBytes(), -1);
}

// A reader from value `first` on starts at the slab that holds it; g under 1 KiB is read in
// slabs of 80, 80 and 40 values.
TEST(NcaIo, AReaderFromAFirstValueStartsAtItsSlab)
{
    nca* section = resolve("g", 1024);
    const auto slabs = readSlabs(section);
    const struct {
        long first, slabStart;
        size_t slab;
    } cases[] = {{0, 0, 0}, {79, 0, 0}, {80, 80, 1}, {159, 80, 1}, {160, 160, 2}, {199, 160, 2}};
    for (const auto& c : cases) {
        SectionReader reader(section, nullptr, kStreamFailures, c.first);
        EXPECT_EQ(reader.slabStart(), c.slabStart) << "from " << c.first;
        long n = 0;
        const double* values = reader.nextValues(&n);
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(std::vector<double>(values, values + n), slabs[c.slab]) << "from " << c.first;
    }
    SectionReader past(section, nullptr, kStreamFailures, 200);
    EXPECT_EQ(past.pendingBytes(), -1);
}

// The raw slabs of one reader, each unpacked in pieces of `piece` values (the last one
// shorter), in order.
std::vector<std::vector<double>> readRawSlabs(nca* section, const char* unit, long piece)
{
    std::vector<std::vector<double>> slabs;
    SectionReader reader(section, unit, kStreamFailures);
    const SlabUnpacking unpacking = reader.unpacking();
    long bytes;
    while ((bytes = reader.pendingBytes()) >= 0) {
        std::vector<unsigned char> raw(static_cast<size_t>(bytes));
        const long n = reader.readRaw(raw.data());
        EXPECT_EQ(n * unpacking.typeLength, bytes);
        std::vector<double> values(static_cast<size_t>(n));
        for (long k = 0; k < n; k += piece)
            unpack_raw(unpacking, raw.data() + k * unpacking.typeLength, std::min(piece, n - k),
                       values.data() + k);
        slabs.push_back(values);
    }
    EXPECT_EQ(reader.readRaw(nullptr), -1);
    return slabs;
}

// Batches of whole slabs, read from any value to any end, hand over exactly the values
// between them, in order: g under 1 KiB has slabs of 80, 80 and 40 values.
TEST(NcaIo, BatchesHandOverTheValuesFromPosToEnd)
{
    nca* section = resolve("g", 1024);
    const std::vector<double> all = joined(readSlabs(section));
    const struct {
        const char* id;
        long pos, end, target, batches;
    } cases[] = {
        {"nca_io-4.1 one slab per batch", 0, 200, 1, 3},
        {"nca_io-4.2 all in one batch", 0, 200, 1L << 20, 1},
        {"nca_io-4.3 two slabs fill 640 bytes", 0, 200, 640, 2},
        {"nca_io-4.4 from inside the first slab to inside the last", 50, 170, 1, 3},
        {"nca_io-4.5 inside one slab", 85, 95, 1L << 20, 1},
        {"nca_io-4.6 stops at the slab that holds the end", 0, 81, 1L << 20, 1},
    };
    for (const auto& c : cases) {
        SectionReader reader(section, nullptr, kStreamFailures, c.pos);
        std::vector<double> taken;
        long pos = c.pos, batches = 0;
        RawBatch batch;
        while (pos < c.end && reader.pendingBytes() >= 0) {
            reader.fillBatch(batch, pos, c.end, c.target);
            ++batches;
            std::vector<double> values(static_cast<size_t>(batch.take));
            unpack_raw(batch.unpacking,
                       batch.bytes.data() + batch.from * batch.unpacking.typeLength,
                       batch.take, values.data());
            taken.insert(taken.end(), values.begin(), values.end());
            pos += batch.take;
        }
        EXPECT_EQ(batches, c.batches) << c.id;
        EXPECT_EQ(taken, std::vector<double>(all.begin() + c.pos, all.begin() + c.end)) << c.id;
    }
}

// Raw reading plus unpacking in pieces gives what nextValues gives, slab by slab, for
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
    const auto opened = zeltest::outcome_of([&] { SectionReader reader(section, nullptr, kStreamFailures); });
    EXPECT_TRUE(opened.raised);
    EXPECT_EQ(opened.status, 1);
    EXPECT_NE(opened.stderrText.find("open_nca: unable to open file"), std::string::npos)
        << opened.stderrText;
}

// A classic file cut after resolution: a slab whose bytes are still in the file reads; one
// byte fewer and its read fails with the file's name instead of giving zeros.
// records.cdl: temp(time, x = 6) floats, two records, the file's last values.
TEST(NcaIo, AFileCutSinceResolutionFailsTheReadOfWhatItLost)
{
    struct CutCase {
        const char* id;
        const char* spec;
        long kept;  // bytes of values left after the data's start
        bool reads;
    };
    const CutCase cases[] = {
        {"nca_io-5.1 the slab's last byte kept", "temp[1,2:3]", 40, true},
        {"nca_io-5.2 one byte of it cut", "temp[1,2:3]", 39, false},
        {"nca_io-5.3 the first record whole, the second cut", "temp[0]", 24, true},
        {"nca_io-5.4 a value of the second record cut", "temp[1,0]", 27, false},
    };
    ncopts = NC_VERBOSE;
    for (const CutCase& c : cases) {
        const std::string path = zeltest::fixture_file("records");
        std::string fileWord = path, specWord = c.spec;
        char* words[] = {fileWord.data(), specWord.data()};
        nca* section = nasParse(2, words);
        ASSERT_NE(section, nullptr) << c.id;
        const long dataStart = static_cast<long>(std::filesystem::file_size(path)) - 48;
        ASSERT_EQ(truncate(path.c_str(), dataStart + c.kept), 0) << c.id;
        const auto read = zeltest::outcome_of([&] {
            SectionReader reader(section, nullptr, kStreamFailures);
            long n;
            while (reader.nextValues(&n)) continue;
        });
        EXPECT_EQ(read.raised, !c.reads) << c.id << read.stderrText;
        if (!c.reads) {
            EXPECT_NE(read.stderrText.find("nca_get_slab: File shorter than its header says: " +
                                           path),
                      std::string::npos)
                << c.id << read.stderrText;
        }
        release_file(path.c_str());
    }
}

}  // namespace
