// Units without their database, in a program of their own: the units database is loaded
// once per process, and these cases need a process in which it was never loaded.
#include "access/unitLib.h"
#include "raised_failure.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// un-4.1, un-4.2: equal texts never load the database; a failed load is reported, raised in
// fatal mode, and tried again by the next operation, which succeeds once the database can
// be found.
TEST(UnitsDatabase, FailedLoadIsReportedAndRetried)
{
    setenv("UDUNITS_PATH", "/nonexistent/units.xml", 1);
    double slope = -1;
    double intercept = -1;
    ncopts = NC_VERBOSE;
    const auto equal = zeltest::outcome_of([&] {
        EXPECT_EQ(unitCoeffs(" m ", "m", &slope, &intercept), 0);
    });
    EXPECT_EQ(equal.stderrText, "");

    ncopts = NC_FATAL | NC_VERBOSE;
    const auto fatal = zeltest::outcome_of([&] { unitCoeffs("m", "km", &slope, &intercept); });
    EXPECT_TRUE(fatal.raised);
    EXPECT_EQ(fatal.status, 1);
    EXPECT_NE(fatal.stderrText.find(" of unitLib\nCannot open units-file\n"), std::string::npos)
        << fatal.stderrText;

    ncopts = NC_VERBOSE;
    const auto persevering = zeltest::outcome_of([&] {
        EXPECT_NE(unitCoeffs("m", "km", &slope, &intercept), 0);
        EXPECT_EQ(slope, 1.0);
        EXPECT_EQ(intercept, 0.0);
        EXPECT_EQ(unitPower("m", 2), nullptr);
    });
    EXPECT_FALSE(persevering.raised);
    EXPECT_NE(persevering.stderrText.find(" of unitLib\nCannot open units-file\n"),
              std::string::npos) << persevering.stderrText;
    EXPECT_NE(persevering.stderrText.find(" of unitLib\nunitPower: open units-file\n"),
              std::string::npos) << persevering.stderrText;

    unsetenv("UDUNITS_PATH");
    EXPECT_EQ(unitCoeffs("m", "km", &slope, &intercept), 0);
    EXPECT_EQ(slope, 0.001);
}

}  // namespace
