// decode_pool_test.cpp: the decode pool and the direct reading of raw HDF5 chunks. The pool
// joins its lanes in lane order with every unit of a lane decoded in fetch order, for any
// number of workers, each unit prepared before its lane decodes it; a failure on either side
// ends the run with its exception and no hang.
// A deflated netCDF-4 file read chunk by chunk through HDF5, opened beside netCDF's own
// opening, gives the values that netCDF reads, also when netCDF closes and reopens the file
// in between. A stream of sections read directly holds a file open only from when it reaches
// it until every lane has passed it.
#include "fixture_file.h"
#include "zellib_reading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Unit {
    long lane = -1;
    long index = -1;
    long prepared = -1;  // the index that prepare saw
};

// Runs `lanes` lanes of lane + 1 units each through a pool of that shape; returns, per lane
// in join order, the unit indices that its decoding saw, in the order it saw them, each one
// prepared before.
std::vector<std::vector<long>> runLanes(DecodePool<Unit>::Shape shape, long lanes)
{
    DecodePool<Unit> pool(shape);
    std::vector<long> lane(shape.lanesInFlight), fetched(shape.lanesInFlight);
    std::vector<std::vector<long>> seen(shape.lanesInFlight), joined;
    pool.run(
        lanes,
        [&](long l, int slot) {
            lane[slot] = l;
            fetched[slot] = 0;
            seen[slot].clear();
        },
        [&](int slot, Unit& unit) {
            if (fetched[slot] > lane[slot]) return false;
            unit = {lane[slot], fetched[slot]++};
            return true;
        },
        [](Unit& unit) { unit.prepared = unit.index; },
        [&](int slot, Unit& unit) {
            if (unit.lane != lane[slot]) throw std::logic_error("a unit in another lane's slot");
            if (unit.prepared != unit.index) throw std::logic_error("a unit decoded unprepared");
            seen[slot].push_back(unit.index);
        },
        [&](long l, int slot) {
            if (static_cast<long>(joined.size()) != l) throw std::logic_error("joined out of order");
            joined.push_back(seen[slot]);
        });
    return joined;
}

TEST(DecodePool, LanesJoinInOrderWithTheirUnitsInFetchOrder)
{
    const long lanes = 40;
    std::vector<std::vector<long>> expected;
    for (long l = 0; l < lanes; ++l) {
        expected.emplace_back();
        for (long k = 0; k <= l; ++k) expected.back().push_back(k);
    }
    for (int threads : {1, 2, 3, 8, 64})
        for (int inFlight : {1, 3, 16, 100})
            for (int units : {1, 2, 5})
                EXPECT_EQ(runLanes({threads, inFlight, units}, lanes), expected)
                    << threads << " threads, " << inFlight << " lanes, " << units << " units";
}

struct DecodeFailed : std::runtime_error {
    DecodeFailed() : std::runtime_error("decode") {}
};
struct FetchFailed : std::runtime_error {
    FetchFailed() : std::runtime_error("fetch") {}
};

struct PrepareFailed : std::runtime_error {
    PrepareFailed() : std::runtime_error("prepare") {}
};

// A pool of 4 workers over 50 lanes of 3 units, failing in decode, fetch or prepare at lane
// failAt.
void runFailing(bool inDecode, long failAt, bool inPrepare = false)
{
    DecodePool<Unit> pool({4, 8, 2});
    std::vector<long> lane(8), fetched(8);
    pool.run(
        50, [&](long l, int slot) { lane[slot] = l, fetched[slot] = 0; },
        [&](int slot, Unit& unit) {
            if (!inDecode && !inPrepare && lane[slot] == failAt) throw FetchFailed{};
            if (fetched[slot] == 3) return false;
            unit = {lane[slot], fetched[slot]++};
            return true;
        },
        [&](Unit& unit) {
            if (inPrepare && unit.lane == failAt) throw PrepareFailed{};
        },
        [&](int, Unit& unit) {
            if (inDecode && unit.lane == failAt) throw DecodeFailed{};
        },
        [](long, int) {});
}

TEST(DecodePool, AFailureOnEitherSideIsRaisedFromRun)
{
    for (long failAt : {0L, 7L, 49L}) {
        EXPECT_THROW(runFailing(true, failAt), DecodeFailed) << "lane " << failAt;
        EXPECT_THROW(runFailing(false, failAt), FetchFailed) << "lane " << failAt;
        EXPECT_THROW(runFailing(false, failAt, true), PrepareFailed) << "lane " << failAt;
    }
}

// The section spec of file, resolved.
nca* resolve(const std::string& file, const std::string& spec)
{
    std::string fileWord = file, specWord = spec;
    char* words[] = {fileWord.data(), specWord.data()};
    return nasParse(2, words);
}

// Every value of section through the library's reads.
std::vector<double> libraryValues(nca* section)
{
    std::vector<double> all;
    SectionReader reader(section, nullptr, kStreamFailures);
    long n;
    while (const double* values = reader.nextValues(&n)) all.insert(all.end(), values, values + n);
    return all;
}

// Every value of section fetched as raw chunks and decoded; with closeBetween, netCDF's
// opening of the file is closed after each fetch (and opened again by the next reader).
std::vector<double> directValues(nca* section, bool closeBetween)
{
    std::unique_ptr<DirectSection> direct = direct_section(section, nullptr);
    if (!direct) return {};
    std::vector<double> all;
    StreamUnit unit;
    for (long pos = 0; pos < section->size;) {
        pos = direct->fetch(pos, section->size, unit);
        if (closeBetween) release_file(section->filename);
        direct->decode(unit);
        std::vector<double> values(unit.batch.take);
        unpack_raw(unit.batch.unpacking,
                   unit.batch.bytes.data() + unit.batch.from * unit.batch.unpacking.typeLength,
                   unit.batch.take, values.data());
        all.insert(all.end(), values.begin(), values.end());
    }
    return all;
}

TEST(HdfChunks, RawChunksGiveTheLibrarysValuesBesideItsOpening)
{
    const std::string file = zeltest::fixture_file("deflated");
    for (const char* spec : {"temp", "pk", "part", "temp[time=1:5,lat=1:2,lon=1:3]",
                             "pk[time=6,lat=0:1,lon=3]", "wave", "wave_be[time=1:6,x=3:39]"}) {
        nca* section = resolve(file, spec);
        ASSERT_NE(section, nullptr) << spec;
        for (bool closeBetween : {false, true}) {
            const std::vector<double> direct = directValues(section, closeBetween);
            EXPECT_FALSE(direct.empty()) << spec << " has no direct reader";
            EXPECT_EQ(direct, libraryValues(section)) << spec << (closeBetween ? ", closed between" : "");
        }
    }
    // HDF5 locks a file it holds open: the next fixture of the same name is written anew.
    release_file(file.c_str());
}

TEST(HdfChunks, OtherFiltersAndShapesAreLeftToTheLibrary)
{
    const std::string file = zeltest::fixture_file("deflated");
    // (Dimensions named in the brackets come first: pk[lat] and wave[x=3:39] are transposed.)
    for (const char* spec : {"temp[lon=3:0:-1]", "temp[time=0:6:2]", "pk[lat]", "wave[x=3:39]", "checked"})
        EXPECT_EQ(direct_section(resolve(file, spec), nullptr), nullptr) << spec;
    // A classic file's variable has the classic reader instead.
    const std::string classic = zeltest::fixture_file("ranks_a");
    EXPECT_NE(direct_section(resolve(classic, "temp"), nullptr), nullptr);
    release_file(file.c_str());
}

}  // namespace

namespace {

// Descriptors of this process open on path.
int descriptorsOn(const std::string& path)
{
    int count = 0;
    const auto target = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const auto linked = std::filesystem::read_symlink(entry.path(), failed);
        if (!failed && linked == target) ++count;
    }
    return count;
}

TEST(DirectStream, AFileIsOpenFromWhenTheStreamReachesItUntilItHasPassed)
{
    const std::string made = zeltest::fixture_file("deflated");
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k) {
        files.push_back(zeltest::temp_dir() + "/part" + std::to_string(k) + ".nc");
        std::filesystem::copy_file(made, files.back(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    release_file(made.c_str());
    std::string words[] = {files[0], "temp", files[1], files[2]};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
    nca* input = nasParse(4, argv);
    ASSERT_NE(input, nullptr);
    DirectStream stream(input, nullptr);
    ASSERT_TRUE(stream.ok());
    for (const std::string& f : files) EXPECT_EQ(descriptorsOn(f), 0) << f << " before the stream";
    const long size = input->size;
    DirectStream::Cursor cursor = stream.cursor(0, 3 * size);
    StreamUnit unit;
    for (int k = 0; k < 3; ++k) {
        while (cursor.pos < (k + 1) * size && stream.fetch(cursor, unit)) {}
        EXPECT_GT(descriptorsOn(files[k]), 0) << files[k] << " while the stream reads it";
        stream.passed((k + 1) * size);
        unit.source.reset();  // a unit in flight keeps its reader open
        for (int j = 0; j <= k; ++j) EXPECT_EQ(descriptorsOn(files[j]), 0) << files[j] << " passed";
    }
}

}  // namespace
