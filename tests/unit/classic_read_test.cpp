// classic_read_test.cpp: a classic variable's slabs read straight from the file give the
// bytes the library's slab read gives, for every type and format, strides, descending,
// wrapped and transposed sections, records and small buffers; the reader's values (whole
// slabs and batches, unpacked with the byte swap fused) are the library's bit for bit; a
// header that no longer agrees with the library's view leaves the file to the library, and
// a file cut after it was opened reads as cut.
#include "access/classic_direct.h"
#include "access/classic_read.h"
#include "fixture_file.h"
#include "zellib.h"
#include "zellib_reading.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zelclassic::ClassicSource;
using zelclassic::SlabRead;

// The fixture made with the options, under a name of its own per format: the library keeps
// files open by name, so two formats of one fixture must not share a path.
std::string fixtureCopy(const char* fixture, const char* options, const char* suffix)
{
    const std::string made = zeltest::fixture_file(fixture, options);
    const std::string path = zeltest::temp_dir() + "/" + fixture + suffix + ".nc";
    std::filesystem::rename(made, path);
    return path;
}

nca* resolve(const std::string& path, const char* spec)
{
    std::string fileWord = path, specWord = spec;
    char* words[] = {fileWord.data(), specWord.data()};
    return nasParse(2, words);
}

struct FileCase {
    const char* fixture;
    const char* options;
    const char* suffix;
};

const FileCase kFiles[] = {
    {"classic_values", "", "_cdf1"},
    {"classic_values", "-k 64-bit-offset", "_cdf2"},
    {"classic_values", "-k cdf5", "_cdf5"},
    {"classic_types5", "-k cdf5", "_cdf5"},
    {"classic_single_record", "", "_cdf1"},
    {"classic_large", "-x -k 64-bit-offset", "_cdf2"},
};

// Sections of each fixture's variables; maxBufferBytes as given (0: the default) cuts them
// into slabs of one record, one row or single values.
struct SectionCase {
    const char* fixture;
    const char* spec;
    long buffer;
};

const SectionCase kSections[] = {
    {"classic_values", "b", 0},
    {"classic_values", "b[time=1:3,x=4 0 2]", 0},
    {"classic_values", "c[::-1,1:4:2]", 0},
    {"classic_values", "s", 16},
    {"classic_values", "s[::2,2:0:-1,::3]", 0},
    {"classic_values", "i[y=2:0:-1,x=3:1]", 0},
    {"classic_values", "f[x,time,y]", 0},
    {"classic_values", "f[2:1,1,4:0:-2]", 4},
    {"classic_values", "d[x=1:4,y,time=3:0:-1]", 0},
    {"classic_values", "d", 120},
    {"classic_types5", "ub[time=2:0:-1,x,y]", 0},
    {"classic_types5", "us", 6},
    {"classic_types5", "ui[x,y]", 0},
    {"classic_types5", "i8[::2,1,::-1]", 0},
    {"classic_types5", "u8", 8},
    {"classic_single_record", "s", 6},
    {"classic_single_record", "s[x=2:0:-1,time=0:2:2]", 0},
    {"classic_single_record", "before[1:0]", 0},
    {"classic_large", "after[::-1]", 0},
    {"classic_large", "rec[m,time]", 0},
    {"classic_large", "u2[599999998:1]", 0},
};

struct Bytes {
    std::vector<unsigned char> library, direct;
};

// Every slab of section read by the library and by source, each in the machine's order.
Bytes slabBytes(const nca* section, int ncid, const ClassicSource& source, long length)
{
    Bytes b;
    for (const slab* s = section->slabs; s; s = s->next) {
        std::vector<unsigned char> library(static_cast<size_t>(s->nbytes)), direct(library.size());
        EXPECT_EQ(read_slab(ncid, section->varid, section->rank, s, length, library.data()), 0);
        // A reversed subscript is mapped downwards: the source leaves it to the library.
        const bool downwards = std::any_of(s->imap, s->imap + section->rank,
                                           [](long step) { return step < 0; });
        if (downwards) {
            EXPECT_EQ(source.read(s, direct.data()), SlabRead::outside);
            direct = library;
        } else {
            EXPECT_EQ(source.read(s, direct.data()), SlabRead::done);
        }
        if (!downwards && zelclassic::kFileOrderSwapped)
            zelclassic::swap_bytes(direct.data(), s->nbytes / length, length);
        b.library.insert(b.library.end(), library.begin(), library.end());
        b.direct.insert(b.direct.end(), direct.begin(), direct.end());
    }
    return b;
}

// The section's values as the library path gave them: its slab reads, unpacked.
std::vector<double> libraryValues(const nca* section, int ncid, const SlabUnpacking& unpacking)
{
    std::vector<double> values(static_cast<size_t>(section->size));
    std::vector<unsigned char> raw;
    for (const slab* s = section->slabs; s; s = s->next) {
        raw.resize(static_cast<size_t>(s->nbytes));
        EXPECT_EQ(read_slab(ncid, section->varid, section->rank, s, unpacking.typeLength, raw.data()), 0);
        unpack_raw(unpacking, raw.data(), s->nbytes / unpacking.typeLength,
                   values.data() + s->offset / unpacking.typeLength);
    }
    return values;
}

std::vector<double> readerValues(const nca* section)
{
    SectionReader reader(section, nullptr, kStreamFailures);
    std::vector<double> values;
    long n = 0;
    while (const double* v = reader.nextValues(&n)) values.insert(values.end(), v, v + n);
    return values;
}

// The stream's path: batches of about targetBytes, unpacked as zelfold's worker does.
std::vector<double> batchValues(const nca* section, long targetBytes)
{
    SectionReader reader(section, nullptr, kStreamFailures);
    std::vector<double> values(static_cast<size_t>(section->size));
    RawBatch batch;
    for (long pos = 0; pos < section->size;) {
        const long next = reader.fillBatch(batch, pos, section->size, targetBytes);
        if (next < 0) break;
        unpack_raw(batch.unpacking,
                   batch.bytes.data() + batch.from * batch.unpacking.typeLength, batch.take,
                   values.data() + pos);
        pos += batch.take;
    }
    return values;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ClassicRead, ValuesAsTheLibraryReadsThem)
{
    ncopts = NC_VERBOSE;
    for (const FileCase& file : kFiles) {
        const std::string path = fixtureCopy(file.fixture, file.options, file.suffix);
        const int ncid = ncopen(path.c_str(), NC_NOWRITE);
        ASSERT_GE(ncid, 0);
        for (const SectionCase& c : kSections) {
            if (std::string(c.fixture) != file.fixture) continue;
            SCOPED_TRACE(path + " " + c.spec);
            const long saved = maxBufferBytes;
            if (c.buffer > 0) maxBufferBytes = c.buffer;
            nca* section = resolve(path, c.spec);
            maxBufferBytes = saved;
            ASSERT_NE(section, nullptr);
            const auto source = ClassicSource::open(path.c_str(), ncid, section->varid);
            ASSERT_NE(source, nullptr);
            const Bytes b = slabBytes(section, ncid, *source, source->valueBytes());
            EXPECT_EQ(b.direct, b.library);
            SlabUnpacking unpacking = SectionReader(section, nullptr, kStreamFailures).unpacking();
            const std::vector<double> expected = libraryValues(section, ncid, unpacking);
            EXPECT_TRUE(sameBits(readerValues(section), expected));
            for (long target : {1L, 40L, 1L << 20})
                EXPECT_TRUE(sameBits(batchValues(section, target), expected)) << target;
        }
        ncclose(ncid);
    }
}

// The section read by the decode pool in lanes of laneValues values: the values each worker
// unpacks from its units, placed by section index.
std::vector<double> pooledValues(const nca* section, DirectSection& direct, int threads,
                                 long laneValues)
{
    std::vector<double> values(static_cast<size_t>(section->size));
    const long lanes = (section->size + laneValues - 1) / laneValues;
    std::vector<long> pos(3), hi(3);
    DecodePool<StreamUnit> pool({threads, 3, 2});
    pool.run(
        lanes,
        [&](long lane, int slot) {
            pos[slot] = lane * laneValues;
            hi[slot] = std::min(section->size, pos[slot] + laneValues);
        },
        [&](int slot, StreamUnit& unit) {
            if (pos[slot] >= hi[slot]) return false;
            pos[slot] = direct.fetch(pos[slot], hi[slot], unit);
            return true;
        },
        [&](int, StreamUnit& unit) {
            direct.decode(unit);
            const RawBatch& b = unit.batch;
            EXPECT_LE(b.used, direct.unitBytes());
            unpack_raw(b.unpacking, b.bytes.data() + b.from * b.unpacking.typeLength, b.take,
                       values.data() + unit.first + b.from);
        },
        [](long, int) {});
    return values;
}

// Every thread count, more threads than lanes among them, and lanes that cut slabs give the
// library's values.
TEST(ClassicRead, DecodePoolWorkersReadTheLibrarysValues)
{
    ncopts = NC_VERBOSE;
    const std::string path = fixtureCopy("classic_values", "", "_pool");
    const int ncid = ncopen(path.c_str(), NC_NOWRITE);
    ASSERT_GE(ncid, 0);
    for (const char* spec : {"s", "f[x,time,y]", "d[::-1,1:2,4:1]", "b[time=1:3,x=4 0 2]"}) {
        for (long buffer : {0L, 16L}) {
            SCOPED_TRACE(std::string(spec) + " buffer " + std::to_string(buffer));
            const long saved = maxBufferBytes;
            if (buffer > 0) maxBufferBytes = buffer;
            nca* section = resolve(path, spec);
            maxBufferBytes = saved;
            ASSERT_NE(section, nullptr);
            const auto direct = classic_direct_section(section, nullptr);
            ASSERT_NE(direct, nullptr);
            SlabUnpacking unpacking = SectionReader(section, nullptr, kStreamFailures).unpacking();
            const std::vector<double> expected = libraryValues(section, ncid, unpacking);
            for (int threads : {1, 2, 3, 8, 16})
                for (long lane : {section->size, 7L, 1L})
                    EXPECT_TRUE(sameBits(pooledValues(section, *direct, threads, lane), expected))
                        << threads << " threads, lanes of " << lane;
        }
    }
    ncclose(ncid);
}

// Files whose values the library must read keep its path.
TEST(ClassicRead, NoDirectReaderBesideTheLibrary)
{
    ncopts = NC_VERBOSE;
    const std::string nc4 = fixtureCopy("classic_values", "-k nc4", "_nc4");
    nca* section = resolve(nc4, "f");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(classic_direct_section(section, nullptr), nullptr);
    const std::string classic = fixtureCopy("classic_values", "", "_attribute");
    section = resolve(classic, "s:scale_factor");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(classic_direct_section(section, nullptr), nullptr);
}

// Direct sources stop taking descriptors in the last quarter of the open-file limit, so that
// the library can still open its files.
TEST(ClassicRead, DescriptorsLeftForTheLibrary)
{
    ncopts = NC_VERBOSE;
    const std::string path = fixtureCopy("classic_single_record", "", "_limit");
    const int ncid = ncopen(path.c_str(), NC_NOWRITE);
    ASSERT_GE(ncid, 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<std::unique_ptr<ClassicSource>> sources;
    while (sources.size() < 64) {
        auto source = ClassicSource::open(path.c_str(), ncid, 1);
        if (!source) break;
        sources.push_back(std::move(source));
    }
    EXPECT_LT(sources.size(), 64u);
    const int another = ncopen(path.c_str(), NC_NOWRITE);
    EXPECT_GE(another, 0);
    if (another >= 0) ncclose(another);
    sources.clear();
    setrlimit(RLIMIT_NOFILE, &saved);
    ncclose(ncid);
}

void overwrite(const std::string& path, int64_t at, const std::string& bytes)
{
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(at);
    out.write(bytes.data(), static_cast<long>(bytes.size()));
}

// The header changed after the library read it: a renamed variable, another record count,
// a record count left open. The library's view is what the tools have resolved against.
TEST(ClassicRead, AHeaderThatDisagreesLeavesTheFileToTheLibrary)
{
    ncopts = NC_VERBOSE;
    struct Change {
        const char* id;
        int64_t at;  // in classic_single_record.nc (CDF-1)
        std::string bytes;
    } const changes[] = {
        {"cr-2.1 the record count", 4, std::string("\0\0\0\2", 4)},
        {"cr-2.2 the record count left open", 4, std::string("\xff\xff\xff\xff", 4)},
        {"cr-2.3 a dimension's name", 20, "T"},
    };
    int k = 0;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.id);
        const std::string suffix = "_changed" + std::to_string(++k);
        const std::string path = fixtureCopy("classic_single_record", "", suffix.c_str());
        const int ncid = ncopen(path.c_str(), NC_NOWRITE);
        ASSERT_GE(ncid, 0);
        ASSERT_NE(ClassicSource::open(path.c_str(), ncid, 1), nullptr);
        overwrite(path, c.at, c.bytes);
        EXPECT_EQ(ClassicSource::open(path.c_str(), ncid, 1), nullptr);
        ncclose(ncid);
    }
}

TEST(ClassicRead, AFileCutAfterOpeningReadsAsCut)
{
    ncopts = NC_VERBOSE;
    const std::string path = fixtureCopy("classic_values", "", "_cut");
    nca* section = resolve(path, "d");
    ASSERT_NE(section, nullptr);
    const int ncid = ncopen(path.c_str(), NC_NOWRITE);
    const auto source = ClassicSource::open(path.c_str(), ncid, section->varid);
    ASSERT_NE(source, nullptr);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
    std::vector<unsigned char> raw(static_cast<size_t>(section->slabs->nbytes));
    EXPECT_EQ(source->read(section->slabs, raw.data()), SlabRead::cut);
    ncclose(ncid);
}

}  // namespace
