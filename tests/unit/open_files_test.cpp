// open_files_test.cpp: a file that the run reads is opened once and kept open; a writer's
// release closes it, so that the next reader opens it anew and sees what was written.
#include "access/open_files.h"
#include "fixture_file.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
