// progressions_test.cpp: the indices a subscript selects along one dimension after variable
// resolution has normalised and merged its progressions: indices, negative indices, both
// bracket forms, wrap-around, descending strides, merging, and bounds by coordinate value on
// increasing, decreasing and duplicated coordinates (fixture resolve.cdl).
#include "fixture_file.h"
#include "resolution/resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct ProgressionCase {
    const char* id;
    const char* section;        // resolved against resolve.nc
    std::vector<long> indices;  // along the section's first dimension, in order
    int progressions;           // how many progressions remain after normalising and merging
};

// v10 lies along x (length 10); lat holds -60 -30 0 30 60; dup 0 10 10 20; down 60 .. -60.
const ProgressionCase kCases[] = {
    {"ap-1.1", "v10[3]", {3}, 1},
    {"ap-1.2", "v10[-1]", {9}, 1},
    {"ap-1.3", "v10[:]", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},
    {"ap-1.4", "v10[2:]", {2, 3, 4, 5, 6, 7, 8, 9}, 1},
    {"ap-1.5", "v10[:4]", {0, 1, 2, 3, 4}, 1},
    {"ap-1.6", "v10", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},
    {"ap-1.7", "v10[1:-1]", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},
    {"ap-1.8", "v10[1+2]", {3}, 1},
    {"ap-1.9", "v10[5+-2:-1+-1]", {3, 4, 5, 6, 7, 8}, 1},
    // round brackets count from 1; 0 is the last index, -1 the one before
    {"ap-2.1", "v10(1)", {0}, 1},
    {"ap-2.2", "v10(10)", {9}, 1},
    {"ap-2.3", "v10(0)", {9}, 1},
    {"ap-2.4", "v10(1:-1)", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 1},
    // strides, trimming, wrap-around, descending runs
    {"ap-3.1", "v10[1:8:3]", {1, 4, 7}, 1},
    {"ap-3.2", "v10[8:2]", {8, 9, 0, 1, 2}, 2},
    {"ap-3.3", "v10[2:8:-1]", {2, 1, 0, 9, 8}, 2},  // 2:0:-1 then 9:8:-1
    {"ap-3.4", "v10[9:0:-2]", {9, 7, 5, 3, 1}, 1},
    {"ap-3.5", "v10[::-1]", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 1},
    {"ap-3.6", "v10[8:2:10]", {8}, 1},
    {"ap-3.7", "v10[8:3:4]", {8, 2}, 2},
    {"ap-3.8", "v10[2:7:-3]", {2, 9}, 1},
    {"ap-3.9", "v10[::2]", {0, 2, 4, 6, 8}, 1},
    {"ap-3.10", "v10[::-3]", {9, 6, 3, 0}, 1},
    // a wrap whose continuation would start past its end selects nothing after the wrap
    {"ap-3.11", "v10[8:0:3]", {8}, 1},
    {"ap-3.12", "v10[2:9:-4]", {2}, 1},
    // merging of neighbours
    {"ap-4.1", "v10[0:4 5:9]", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},
    {"ap-4.2", "v10[0:4 4:9]", {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9}, 2},
    {"ap-4.3", "v10[0 2 4]", {0, 2, 4}, 1},
    {"ap-4.4", "v10[(1:2)(5:7)]", {1, 2, 5, 6, 7}, 2},
    {"ap-4.5", "v10[4 2 0]", {4, 2, 0}, 3},
    {"ap-4.6", "v10[3 3]", {3, 3}, 2},
    {"ap-4.7", "v10[0:2 3 4:6:2]", {0, 1, 2, 3, 4, 6}, 2},
    {"ap-4.8", "v10[1 3 5:9:2]", {1, 3, 5, 7, 9}, 1},
    // coordinate values: nearest, below, above, at or below, at or above
    {"coord-1.1", "lat[~20]", {3}, 1},
    {"coord-1.2", "lat[~15]", {2}, 1},
    {"coord-1.3", "lat[@<30]", {2}, 1},
    {"coord-1.4", "lat[@<=30]", {3}, 1},
    {"coord-1.5", "lat[@>30]", {4}, 1},
    {"coord-1.6", "lat[@>=30]", {3}, 1},
    {"coord-1.9", "lat[~20+1]", {4}, 1},
    {"coord-1.10", "lat[@lat<30]", {2}, 1},
    {"coord-1.11", "lat[~-30:~30]", {1, 2, 3}, 1},
    // a range between coordinate terms runs from the first to the second, never wrapping
    {"coord-1.12", "lat[~1000:~-1000]", {4, 3, 2, 1, 0}, 1},
    {"coord-1.13", "lat(~30)", {3}, 1},
    {"coord-2.1", "vdup[@<=10]", {2}, 1},
    {"coord-2.2", "vdup[@<10]", {0}, 1},
    {"coord-2.3", "vdup[~10]", {1}, 1},
    {"coord-2.4", "vdup[@>=10]", {2}, 1},
    {"coord-2.5", "vdup[@>10]", {3}, 1},
    {"coord-3.1", "vdown[@<30]", {2}, 1},
    {"coord-3.2", "vdown[~20]", {1}, 1},
    {"coord-3.3", "vdown[@>=0]", {2}, 1},
    {"coord-3.5", "vnounits[~260]", {2}, 1},
    {"coord-3.6", "vdown[@>=-30:@<=30]", {3, 2, 1}, 1},
};

class Progressions : public ::testing::TestWithParam<ProgressionCase> {};

// How many progressions the section's first subscript holds.
int progressionCount(const nca* section)
{
    int count = 0;
    for (PN* ap = section->dims->dim->sub; ap; ap = ap->next) ++count;
    return count;
}

TEST_P(Progressions, SelectsIndicesInOrder)
{
    const ProgressionCase& c = GetParam();
    ncopts = NC_VERBOSE;
    std::string file = zeltest::fixture_file("resolve");
    std::string section = c.section;
    char* words[] = {file.data(), section.data(), nullptr};
    nca* resolved = nasParse(2, words);
    ASSERT_NE(resolved, nullptr);
    const int ncid = ncopen(resolved->filename, NC_NOWRITE);
    EXPECT_EQ(selected_indices(ncid, resolved->dims), c.indices);
    ncclose(ncid);
    EXPECT_EQ(progressionCount(resolved), c.progressions);
    EXPECT_EQ(resolved->dims->count, static_cast<long>(c.indices.size()));
}

std::string caseName(const ::testing::TestParamInfo<ProgressionCase>& info)
{
    std::string id = info.param.id;
    for (char& c : id)
        if (c == '-' || c == '.') c = '_';
    return id;
}

INSTANTIATE_TEST_SUITE_P(Table, Progressions, ::testing::ValuesIn(kCases), caseName);

// coord-4.*: a one-sided term with no value on its side is refused, ascending or descending,
// naming the dimension, the term and the axis' ends, instead of taking the nearest end.
TEST(Progressions, OneSidedTermWithNothingOnItsSideIsRefused)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lat[@<-90]", "no value of lat is @<-90: its values run from -60 to 60 degrees_north"},
        {"lat[@>90]", "no value of lat is @>90: its values run from -60 to 60 degrees_north"},
        {"vdown[@<-90]", "no value of down is @<-90: its values run from 60 to -60 degrees_north"},
    };
    ncopts = NC_VERBOSE;
    std::string file = zeltest::fixture_file("resolve");
    for (const auto& [words, message] : cases) {
        std::string section = words;
        char* argv[] = {file.data(), section.data(), nullptr};
        testing::internal::CaptureStderr();
        EXPECT_EQ(nasParse(2, argv), nullptr) << words;
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("coordIndexValue: " + message), std::string::npos) << errors;
    }
}

}  // namespace
