// units_test.cpp: unitCoeffs and unitPower over the installed units database, their reports,
// and the database's one-time loading (cases that need a process where it was never loaded
// run as re-executed death tests).
#include "access/unitLib.h"
#include "raised_failure.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class Units : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = ncopts;
        ncopts = NC_VERBOSE;
    }
    void TearDown() override { ncopts = saved_; }
    int saved_ = 0;
};

struct CoeffCase {
    const char* id;
    const char* from;
    const char* to;
    double slope, intercept;
};

const CoeffCase kCoeffCases[] = {
    {"un-1.1", "m", "km", 0.001, 0.0},
    {"un-1.2", "km", "m", 1000.0, 0.0},
    {"un-1.3", "degC", "K", 1.0, 273.15},
    {"un-1.4", "K", "degC", 1.0, -273.15},
    {"un-1.5", "degF", "degC", 5.0 / 9.0, -160.0 / 9.0},
    {"un-1.6", " m ", "m", 1.0, 0.0},
    {"un-1.7", "", "1", 1.0, 0.0},
    {"un-1.8", "  ", "", 1.0, 0.0},
    {"un-1.9", "", "percent", 100.0, 0.0},
    {"un-1.10", "days since 1970-01-01", "seconds since 1970-01-02", 86400.0, -86400.0},
    {"un-1.11", nullptr, "km", 1.0, 0.0},
    {"un-1.12", "km", nullptr, 1.0, 0.0},
    {"un-1.13", "hPa", "Pa", 100.0, 0.0},
    // A large intercept must not cost the slope its digits.
    {"un-1.14", "hours since 1900-01-01", "days since 2000-01-01", 1.0 / 24.0, -36524.0},
    {"un-1.15", "K", "degF", 1.8, -459.67},
    // Logarithmic units: the converter is linear between two of the same base.
    {"un-1.16", "lg(re 1 mW)", "lg(re 1 W)", 1.0, -3.0},
};

TEST_F(Units, Coefficients)
{
    for (const CoeffCase& c : kCoeffCases) {
        double slope = -1, intercept = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(unitCoeffs(c.from, c.to, &slope, &intercept), 0) << c.id;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.id;
        EXPECT_DOUBLE_EQ(slope, c.slope) << c.id;
        EXPECT_NEAR(intercept, c.intercept, 1e-12) << c.id;
    }
}

// The report's module and message, after "\n**** ERROR at line <n> of ".
std::string reportTail(const std::string& errors)
{
    if (errors.rfind("\n**** ERROR at line ", 0) != 0) return "no report: " + errors;
    return errors.substr(errors.find(" of ") + 4);
}

// un-2.*: under -p a failure is reported (and only that: the units library's own chatter
// about the texts stays silent), returns non-zero and leaves the identity.
TEST_F(Units, CoefficientFailures)
{
    struct {
        const char* id;
        const char* from;
        const char* to;
        const char* report;
    } cases[] = {
        {"un-2.1", "m", "s", "unitLib\nIncompatible input & output units \"m\" and \"s\"\n"},
        {"un-2.2", "no_such_unit", "m", "unitLib\nIllegal input unit \"no_such_unit\"\n"},
        {"un-2.3", "m", "m m m @", "unitLib\nIllegal output unit \"m m m @\"\n"},
        {"un-2.4", "\tm", "m", "unitLib\nIllegal input unit \"\tm\"\n"},
    };
    for (const auto& c : cases) {
        double slope = -1, intercept = -1;
        testing::internal::CaptureStderr();
        EXPECT_NE(unitCoeffs(c.from, c.to, &slope, &intercept), 0) << c.id;
        EXPECT_EQ(reportTail(testing::internal::GetCapturedStderr()), c.report) << c.id;
        EXPECT_EQ(slope, 1.0) << c.id;
        EXPECT_EQ(intercept, 0.0) << c.id;
    }
}

TEST_F(Units, Powers)
{
    struct {
        const char* id;
        const char* unit;
        int power;
        const char* text;
    } cases[] = {
        {"un-3.1", "m", 2, "m2"},
        {"un-3.2", "m/s", 2, "m2.s-2"},
        {"un-3.3", "km", 2, "1000000 m2"},
        {"un-3.4", "m", -1, "m-1"},
        {"un-3.5", "m", 0, "1"},
        {"un-3.6", "K", 3, "K3"},
    };
    for (const auto& c : cases) {
        char* text = unitPower(c.unit, c.power);
        ASSERT_NE(text, nullptr) << c.id;
        EXPECT_STREQ(text, c.text) << c.id;
        free(text);
    }
}

// un-3.7..: units that are no units, and units with an origin, which have no powers: null,
// without a report, and the run goes on also in fatal mode (the caller decides).
TEST_F(Units, PowerFailures)
{
    const char* const cases[][2] = {
        {"un-3.7", nullptr},
        {"un-3.8", "no_such_unit"},
        {"un-3.9", " m"},
        {"un-3.10", "degC"},
        {"un-3.11", "degF"},
        {"un-3.12", "days since 1970-01-01"},
    };
    ncopts = NC_FATAL | NC_VERBOSE;
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(unitPower(c[1], 2), nullptr) << c[0];
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c[0];
    }
}

TEST(UnitsFatalMode, FailuresAreRaised)
{
    double slope, intercept;
    ncopts = NC_FATAL | NC_VERBOSE;
    const auto converted = zeltest::outcome_of([&] { unitCoeffs("m", "s", &slope, &intercept); });
    EXPECT_TRUE(converted.raised);
    EXPECT_EQ(converted.status, 1);
    EXPECT_NE(converted.stderrText.find(
                  " of unitLib\nIncompatible input & output units \"m\" and \"s\"\n"),
              std::string::npos)
        << converted.stderrText;
}

// The reports name whose unit each side is, where the caller says: Ferret's "Deg C" of a
// variable, and "C" (coulomb) of a variable against a kelvin asked for.
TEST(UnitsFatalMode, ReportsNameTheOwner)
{
    double slope, intercept;
    ncopts = NC_FATAL | NC_VERBOSE;
    const auto illegal = zeltest::outcome_of(
        [&] { unitCoeffs("Deg C", "K", &slope, &intercept, nullptr, {"variable t", nullptr}); });
    EXPECT_NE(illegal.stderrText.find("\nIllegal input unit \"Deg C\" of variable t\n"),
              std::string::npos)
        << illegal.stderrText;
    const auto incompatible = zeltest::outcome_of(
        [&] { unitCoeffs("K", "C", &slope, &intercept, nullptr, {nullptr, "variable c"}); });
    EXPECT_NE(incompatible.stderrText.find(
                  "\nIncompatible input & output units \"K\" and \"C\" of variable c\n"),
              std::string::npos)
        << incompatible.stderrText;
}

}  // namespace
