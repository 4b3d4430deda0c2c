// classic_header_test.cpp: the header read from classic, 64-bit offset and CDF-5 files made
// by ncgen agrees with what the netCDF library reports of them, its layout finds every
// variable's values (records at the record size, one record variable alone unpadded), and
// the header size computed from an open dataset's metadata is the one the library writes.
#include "access/classic_header.h"
#include "fixture_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zelclassic::ClassicHeader;
using zelclassic::ClassicVariable;

// One file to make and read: the CDL fixture, the ncgen options that choose the format, and the
// version number that the header must then show.
struct FileCase {
    const char* fixture;
    const char* options;
    int version;
};

// The same fixture appears in more than one format because the width of some header fields depends
// on it, which moves everything after them.
const FileCase kFiles[] = {
    {"classic_layout", "", 1},
    {"classic_layout", "-k 64-bit-offset", 2},
    {"classic_single_record", "", 1},
    {"classic_single_record", "-k cdf5", 5},
    {"classic_types5", "-k cdf5", 5},
};

// Holds two views of one file, the header as this module reads it and the dataset as the netCDF
// library opens it, for the tests to compare.
class ClassicFile : public testing::TestWithParam<FileCase> {
protected:
    void SetUp() override
    {
        path_ = zeltest::fixture_file(GetParam().fixture, GetParam().options);
        // A fatal failure in SetUp skips the test body, so the tests may rely on both a read
        // header and an open dataset.
        ASSERT_TRUE(zelclassic::read_classic_header(path_.c_str(), header_));
        ASSERT_EQ(nc_open(path_.c_str(), NC_NOWRITE, &ncid_), NC_NOERR);
    }
    void TearDown() override
    {
        // TearDown runs even after SetUp has failed, and ncid_ is still -1 if the open was never
        // reached.
        if (ncid_ >= 0) nc_close(ncid_);
    }
    std::string path_;
    ClassicHeader header_;
    int ncid_ = -1;
};

// Reads n bytes at an offset straight from the file, without the library. A failed open or a short
// read shows as a count other than n.
std::vector<unsigned char> fileBytes(const std::string& path, int64_t at, int64_t n)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(n));
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), at), n);
    close(fd);
    return bytes;
}

// The library's values of one record of v (all of them for a fixed variable), in the file's
// big-endian order.
std::vector<unsigned char> libraryBytes(int ncid, int varid, const ClassicVariable& v, size_t record)
{
    std::vector<size_t> start(v.dimids.size(), 0), count(v.dimids.size());
    // For the record dimension this gives the number of records, which the next statement replaces
    // by 1.
    for (size_t d = 0; d < count.size(); ++d)
        nc_inq_dimlen(ncid, static_cast<int>(v.dimids[d]), &count[d]);
    if (v.record) start[0] = record, count[0] = 1;
    std::vector<unsigned char> bytes(static_cast<size_t>(v.bytes));
    EXPECT_EQ(nc_get_vara(ncid, varid, start.data(), count.data(), bytes.data()), NC_NOERR);
    // The library hands values over in the order of the host, so on a little-endian one each value
    // is turned around by itself: a short 1 held as 01 00 becomes 00 01. One-byte values stay as
    // they are.
    for (size_t i = 0; i < bytes.size(); i += static_cast<size_t>(v.valueBytes))
        std::reverse(bytes.begin() + static_cast<long>(i),
                     bytes.begin() + static_cast<long>(i + static_cast<size_t>(v.valueBytes)));
    return bytes;
}

TEST_P(ClassicFile, AgreesWithTheLibrary)
{
    EXPECT_EQ(header_.version, GetParam().version);
    int ndims, nvars, natts, unlimited;
    ASSERT_EQ(nc_inq(ncid_, &ndims, &nvars, &natts, &unlimited), NC_NOERR);
    // The counts are fatal because the loop below indexes the header's variables by the library's
    // numbers.
    ASSERT_EQ(static_cast<int>(header_.dims.size()), ndims);
    ASSERT_EQ(static_cast<int>(header_.vars.size()), nvars);
    EXPECT_EQ(static_cast<int>(header_.globals.size()), natts);
    // The library reports -1 when there is no unlimited dimension, so recordDimension must do the
    // same.
    EXPECT_EQ(header_.recordDimension(), unlimited);
    size_t records = 0;
    if (unlimited >= 0) nc_inq_dimlen(ncid_, unlimited, &records);
    EXPECT_EQ(header_.numrecs, static_cast<int64_t>(records));
    EXPECT_FALSE(header_.streaming);
    for (int v = 0; v < nvars; ++v) {
        const ClassicVariable& var = header_.vars[static_cast<size_t>(v)];
        char name[NC_MAX_NAME + 1];
        nc_type type;
        int rank, dimids[NC_MAX_VAR_DIMS], vatts;
        ASSERT_EQ(nc_inq_var(ncid_, v, name, &type, &rank, dimids, &vatts), NC_NOERR);
        EXPECT_EQ(var.name, name);
        EXPECT_EQ(var.type, type);
        EXPECT_EQ(var.dimids, std::vector<int64_t>(dimids, dimids + rank)) << name;
        EXPECT_EQ(static_cast<int>(var.attributes.size()), vatts) << name;
        // A variable has records when its first dimension is the unlimited one. The rank is tested
        // first, since a scalar leaves dimids unset.
        EXPECT_EQ(var.record, rank > 0 && dimids[0] == unlimited) << name;
        EXPECT_GE(var.begin, header_.headerBytes) << name;
    }
}

// Every variable's bytes, and each record's at begin + record * recordSize, are the values
// the library reads: a wrong begin, record size or padding rule reads other bytes.
TEST_P(ClassicFile, LayoutFindsEveryValue)
{
    for (size_t v = 0; v < header_.vars.size(); ++v) {
        const ClassicVariable& var = header_.vars[v];
        // A fixed variable is read once, at its begin, and the record size plays no part.
        const size_t records = var.record ? static_cast<size_t>(header_.numrecs) : 1;
        for (size_t r = 0; r < records; ++r)
            EXPECT_EQ(fileBytes(path_, var.begin + static_cast<int64_t>(r) * header_.recordSize,
                                var.bytes),
                      libraryBytes(ncid_, static_cast<int>(v), var, r))
                << var.name << " record " << r;
    }
    // The data starts at the smallest begin, which need not be that of the first variable: fixed
    // variables are stored before record variables, whatever the order of definition.
    EXPECT_EQ(header_.dataStart,
              std::min_element(header_.vars.begin(), header_.vars.end(),
                               [](const auto& a, const auto& b) { return a.begin < b.begin; })
                  ->begin);
}

// The attributes as stored: names and counts as the library has them, values big-endian.
TEST_P(ClassicFile, AttributesAsStored)
{
    // The index -1 is NC_GLOBAL, so one loop covers the global attributes and those of each
    // variable.
    for (int v = -1; v < static_cast<int>(header_.vars.size()); ++v) {
        const auto& list = v < 0 ? header_.globals : header_.vars[static_cast<size_t>(v)].attributes;
        for (size_t i = 0; i < list.size(); ++i) {
            char name[NC_MAX_NAME + 1];
            nc_type type;
            size_t count;
            ASSERT_EQ(nc_inq_attname(ncid_, v, static_cast<int>(i), name), NC_NOERR);
            ASSERT_EQ(nc_inq_att(ncid_, v, name, &type, &count), NC_NOERR);
            EXPECT_EQ(list[i].name, name);
            EXPECT_EQ(list[i].type, type);
            ASSERT_EQ(list[i].count, static_cast<int64_t>(count));
            std::vector<unsigned char> values(list[i].bytes.size());
            ASSERT_EQ(nc_get_att(ncid_, v, name, values.data()), NC_NOERR);
            // The size of one value follows from the totals: three doubles give 24 / 3 = 8. An
            // attribute without values would divide by 0, so it takes 1.
            const size_t size = count ? values.size() / count : 1;
            for (size_t at = 0; at < values.size(); at += size)
                std::reverse(values.begin() + static_cast<long>(at),
                             values.begin() + static_cast<long>(at + size));
            EXPECT_EQ(list[i].bytes, values) << name;
        }
    }
}

// The size worked out from the open dataset alone must equal the one found by reading the file's
// header.
TEST_P(ClassicFile, HeaderSizeFromTheInquiry)
{
    EXPECT_EQ(zelclassic::classic_header_bytes(ncid_), header_.headerBytes);
}

INSTANTIATE_TEST_SUITE_P(Formats, ClassicFile, testing::ValuesIn(kFiles),
                         [](const auto& info) {
                             // GoogleTest needs distinct names made of letters, digits and
                             // underscores. The version tells two runs of one fixture apart, as in
                             // classic_layout_cdf1 and classic_layout_cdf2.
                             return std::string(info.param.fixture) + "_cdf" +
                                    std::to_string(info.param.version);
                         });

// In define mode the size counts the changes not yet written: after the close the file's
// header has exactly that size, and the space reserved at the end of define mode is free.
TEST(ClassicHeaderSize, CountsDefineModeChanges)
{
    for (const char* options : {"", "-k 64-bit-offset", "-k cdf5"}) {
        const std::string path = zeltest::fixture_file("classic_layout", options);
        int ncid;
        ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &ncid), NC_NOERR);
        // A classic file takes new dimensions and variables only in define mode.
        ASSERT_EQ(nc_redef(ncid), NC_NOERR);
        const int64_t before = zelclassic::classic_header_bytes(ncid);
        const double values[3] = {1, 2, 3};
        ASSERT_EQ(nc_put_att_double(ncid, NC_GLOBAL, "added_values", NC_DOUBLE, 3, values), NC_NOERR);
        // Seven characters do not fill a multiple of four, so the size must also count the padding
        // byte that the format adds.
        ASSERT_EQ(nc_put_att_text(ncid, 0, "long_name", 7, "seven c"), NC_NOERR);
        int dim, var;
        ASSERT_EQ(nc_def_dim(ncid, "y", 2, &dim), NC_NOERR);
        ASSERT_EQ(nc_def_var(ncid, "extra", NC_SHORT, 1, &dim, &var), NC_NOERR);
        // Asked while still in define mode, before the library has written any of the additions.
        const int64_t after = zelclassic::classic_header_bytes(ncid);
        EXPECT_GT(after, before) << options;
        // The 4096 is the least free space to leave after the header. Alignment can add to it,
        // hence the lower bound in the last check.
        ASSERT_EQ(nc__enddef(ncid, 4096, 4, 0, 4), NC_NOERR);
        ASSERT_EQ(nc_close(ncid), NC_NOERR);
        ClassicHeader header;
        ASSERT_TRUE(zelclassic::read_classic_header(path.c_str(), header));
        EXPECT_EQ(header.headerBytes, after) << options;
        EXPECT_GE(header.freeBytes(), 4096) << options;
    }
}

// Works on a copy, so the fixture is left as it was made. A negative keep leaves the length alone;
// otherwise only the first keep bytes remain.
std::string copyOf(const std::string& path, const std::string& name, int64_t keep)
{
    const std::string copy = zeltest::temp_dir() + "/" + name;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    if (keep >= 0) std::filesystem::resize_file(copy, static_cast<uintmax_t>(keep));
    return copy;
}

// Opened for reading and writing together, because a stream opened for writing alone would empty
// the file first.
void overwrite(const std::string& path, int64_t at, const std::vector<unsigned char>& bytes)
{
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(at);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

TEST(ClassicHeaderRead, StreamingRecordCount)
{
    const std::string path = copyOf(zeltest::fixture_file("classic_single_record"), "streaming.nc", -1);
    // In version 1 the record count is the four bytes after the four of the magic number, and all
    // ones there marks a count that was not recorded. The header must then report streaming with 0
    // records.
    overwrite(path, 4, {0xFF, 0xFF, 0xFF, 0xFF});
    ClassicHeader header;
    ASSERT_TRUE(zelclassic::read_classic_header(path.c_str(), header));
    EXPECT_TRUE(header.streaming);
    EXPECT_EQ(header.numrecs, 0);
}

// Files whose header cannot be taken say why; none of them reads as a header.
TEST(ClassicHeaderRead, Refusals)
{
    const std::string classic = zeltest::fixture_file("classic_layout");
    ClassicHeader header;
    ASSERT_TRUE(zelclassic::read_classic_header(classic.c_str(), header));
    const std::string inside = copyOf(classic, "inside.nc", -1);
    // The last variable's begin, the header's last field, moved back into the header.
    const int64_t beginAt = header.headerBytes - 4;
    overwrite(inside, beginAt, {0, 0, 0, 8});
    const std::string wrongTag = copyOf(classic, "tag.nc", -1);
    // Offset 8, after the magic number and the record count, holds the tag of the dimension list;
    // 0x0B is the tag of a variable list.
    overwrite(wrongTag, 8, {0, 0, 0, 0x0B});
    // Each row has one thing wrong. The cut file lacks just the last byte of its header, the
    // smallest loss that must be noticed.
    struct Refusal {
        std::string path;
        const char* why;
    } const refusals[] = {
        {zeltest::fixture_file("classic_types5", "-k nc4"), "not a classic netCDF file"},
        {copyOf(classic, "cut.nc", header.headerBytes - 1), "the header runs past the end of the file"},
        {inside, "a variable's data lies inside the header"},
        {wrongTag, "a list has the wrong tag"},
        {zeltest::temp_dir() + "/absent.nc", "cannot be opened"},
    };
    for (const Refusal& r : refusals) {
        std::string why;
        EXPECT_FALSE(zelclassic::read_classic_header(r.path.c_str(), header, &why)) << r.path;
        EXPECT_EQ(why, r.why) << r.path;
    }
}

TEST(ClassicHeaderSize, OtherFormats)
{
    const std::string path = zeltest::fixture_file("classic_layout", "-k nc4");
    int ncid;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    // A dataset in another format gives -1, so a caller has to test for it before using the result
    // as a size.
    EXPECT_EQ(zelclassic::classic_header_bytes(ncid), -1);
    nc_close(ncid);
}

}  // namespace
