// open_files_test.cpp: a file that the run reads is opened once and kept open; a writer's
// release closes it, so that the next reader opens it anew and sees what was written; past
// half the open-file limit the file used least recently is closed and opened again on demand.
#include "access/open_files.h"
#include "fixture_file.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// v(time, x) of fold.cdl at [0, 0].
const size_t kStart[2] = {0, 0}, kCount[2] = {1, 1};

float firstValue(int ncid)
{
    float value = 0;
    nc_get_vara_float(ncid, ncvarid(ncid, "v"), kStart, kCount, &value);
    return value;
}

TEST(OpenFiles, OneIdPerFileUntilReleased)
{
    ncopts = NC_VERBOSE;
    const std::string a = zeltest::fixture_file("fold"), b = zeltest::fixture_file("tiny");
    const int first = open_for_reading(a.c_str());
    ASSERT_GE(first, 0);
    EXPECT_EQ(open_for_reading(a.c_str()), first);
    EXPECT_NE(open_for_reading(b.c_str()), first);

    // A write in between, as put_var makes it: released first, then the file is open once.
    release_file(a.c_str());
    const int writer = ncopen(a.c_str(), NC_WRITE);
    ASSERT_GE(writer, 0);
    const float written = firstValue(writer) + 100;
    ASSERT_EQ(nc_put_vara_float(writer, ncvarid(writer, "v"), kStart, kCount, &written), NC_NOERR);
    ncclose(writer);
    const int reader = open_for_reading(a.c_str());
    ASSERT_GE(reader, 0);
    EXPECT_EQ(firstValue(reader), written);
    release_file(a.c_str());
    release_file(b.c_str());
    release_file(b.c_str());  // releasing a file that is not open does nothing
}

// Under a soft limit of 40 descriptors at most 20 files stay open: 30 files opened in turn
// each read their own values, the first ones come back as new openings, and the file asked
// for most recently keeps its opening.
TEST(OpenFiles, AtMostHalfTheLimitStayOpen)
{
    ncopts = NC_VERBOSE;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<std::string> paths;
    std::vector<unsigned long> openings;
    for (int i = 0; i < 30; ++i) {
        // fixture_file writes the same path each time: each copy is moved to a name of its own.
        const std::string made = zeltest::fixture_file("fold");
        paths.push_back(made + std::to_string(i));
        std::rename(made.c_str(), paths.back().c_str());
        unsigned long opening = 0;
        const int ncid = open_for_reading(paths.back().c_str(), &opening);
        ASSERT_GE(ncid, 0) << i;
        EXPECT_EQ(firstValue(ncid), 1) << i;
        openings.push_back(opening);
    }
    unsigned long again = 0;
    open_for_reading(paths.back().c_str(), &again);
    EXPECT_EQ(again, openings.back());
    const int reopened = open_for_reading(paths.front().c_str(), &again);
    ASSERT_GE(reopened, 0);
    EXPECT_NE(again, openings.front());
    EXPECT_EQ(firstValue(reopened), 1);
    for (const std::string& path : paths) release_file(path.c_str());
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
