// output_format_test.cpp: the create mode of zelfold's new output files and the chunk
// lengths of its new netCDF-4 variables (the formats kept from the input are cases of
// tests/cli/zelfold_outputs.cases).
#include "output_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ModeCase {
    const char* id;
    const char* path;
    nc_type type;
    bool grouped;
    int mode;
};

// The input does not exist, so its format counts as classic: only the request decides.
const ModeCase kModes[] = {
    {"classic_types", "out.nc", NC_DOUBLE, false, NC_NOCLOBBER},
    {"no_type", "out.nc", 0, false, NC_NOCLOBBER},
    {"ubyte", "out.nc", NC_UBYTE, false, NC_NETCDF4 | NC_NOCLOBBER},
    {"uint64", "out.nc", NC_UINT64, false, NC_NETCDF4 | NC_NOCLOBBER},
    {"group", "out.nc", 0, true, NC_NETCDF4 | NC_NOCLOBBER},
    {"url", "file:///tmp/o.zarr#mode=nczarr,file", 0, false, NC_NETCDF4 | NC_NOCLOBBER},
};

class Modes : public testing::TestWithParam<ModeCase> {};

TEST_P(Modes, FollowTheRequest)
{
    const ModeCase& c = GetParam();
    EXPECT_EQ(createMode({c.path, "/nonexistent/input.nc", c.type, c.grouped}), c.mode);
}

INSTANTIATE_TEST_SUITE_P(Table, Modes, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.id); });

struct ChunkCase {
    const char* id;
    std::vector<size_t> lengths;
    bool records;
    size_t size;
    std::vector<size_t> chunks;
};

const ChunkCase kChunks[] = {
    {"small_whole", {2, 3}, false, 4, {2, 3}},
    {"one_record", {3, 2, 3}, true, 4, {1, 2, 3}},
    {"records_none_yet", {0, 3}, true, 8, {1, 3}},
    {"rows_up_to_4MiB", {2000, 1000}, false, 8, {524, 1000}},
    {"one_row_too_long", {10, 3000000}, false, 4, {1, 1048576}},
};

class Chunks : public testing::TestWithParam<ChunkCase> {};

TEST_P(Chunks, HoldWholeRows)
{
    const ChunkCase& c = GetParam();
    EXPECT_EQ(chunkLengths(c.lengths, c.records, c.size), c.chunks);
}

INSTANTIATE_TEST_SUITE_P(Table, Chunks, testing::ValuesIn(kChunks),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
