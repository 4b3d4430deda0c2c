// attribute_conventions_test.cpp: get_scalar_att, get_str_att, get_missing_value and
// get_valid_range over the variables of the conventions fixtures, in persevering mode (the
// failure codes and reports) and in fatal mode (the exits).
#include "fixture_file.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// delta of the range rule for missing value m: 2 (|m| 2^-51 + 2^-1021).
double delta(double m) { return 2.0 * (std::fabs(m) * 0x1p-51 + 0x1p-1021); }

const double kDefaultFill = 9.9692099683868690e+36;

class Conventions : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = ncopts;
        ncopts = NC_VERBOSE;  // persevere: failures come back as codes
        ncid_ = ncopen(zeltest::fixture_file("conventions").c_str(), NC_NOWRITE);
        ASSERT_NE(ncid_, -1);
    }
    void TearDown() override
    {
        ncclose(ncid_);
        ncopts = saved_;
    }
    int var(const char* name)
    {
        const int id = ncvarid(ncid_, name);
        EXPECT_NE(id, -1) << name;
        return id;
    }

    int ncid_ = -1;
    int saved_ = 0;
};

struct ScalarCase {
    const char* id;
    const char* variable;  // null: a global attribute
    const char* name;
    int result;
    double value;  // expected value; for result -1 the untouched sentinel
};

const double kUntouched = -12345.0;

const ScalarCase kScalarCases[] = {
    {"ac-1.1", "packed", "scale_factor", 0, 0.5},
    {"ac-1.2", "packed", "add_offset", 0, 10.0},
    {"ac-1.3", "packed", "pair", 0, 3.0},
    {"ac-1.4", "packed", "letter", 0, 65.0},
    {"ac-1.5", "packed", "fill_scale", 0, MISSING},
    {"ac-1.6", "packed", "absent", -1, kUntouched},
    {"ac-1.7", nullptr, "version", 0, 3.0},
    {"ac-1.8", nullptr, "absent", -1, kUntouched},
    {"ac-1.9", "min_only", "valid_min", 0, -1000.0},
};

TEST_F(Conventions, ScalarAttributes)
{
    for (const ScalarCase& c : kScalarCases) {
        double value = kUntouched;
        testing::internal::CaptureStderr();
        const int result =
            get_scalar_att(ncid_, c.variable ? var(c.variable) : NC_GLOBAL, c.name, &value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.id;
        EXPECT_EQ(result, c.result) << c.id;
        EXPECT_EQ(value, c.value) << c.id;
    }
}

// ac-1.10: a numeric attribute without elements has no first value: answered as absent.
TEST(ScalarAttribute, ZeroLengthIsAbsent)
{
    const std::string path = zeltest::fixture_file("conventions");
    const int ncid = ncopen(path.c_str(), NC_WRITE);
    ASSERT_NE(ncid, -1);
    ASSERT_NE(ncredef(ncid), -1);
    const int varid = ncvarid(ncid, "packed");
    ASSERT_NE(ncattput(ncid, varid, "nothing", NC_DOUBLE, 0, nullptr), -1);
    ASSERT_NE(ncendef(ncid), -1);
    double value = kUntouched;
    EXPECT_EQ(get_scalar_att(ncid, varid, "nothing", &value), -1);
    EXPECT_EQ(value, kUntouched);
    ncclose(ncid);
}

TEST_F(Conventions, TextAttributes)
{
    struct {
        const char* id;
        const char* variable;
        const char* name;
        const char* text;  // null: no text
    } cases[] = {
        {"ac-2.1", "packed", "units", "m s-1"},
        {"ac-2.2", "packed", "long_name", "wind speed"},
        {"ac-2.3", "packed", "empty_text", ""},
        {"ac-2.4", nullptr, "title", "conventions fixture"},
        {"ac-2.5", "packed", "absent", nullptr},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        char* text = get_str_att(ncid_, c.variable ? var(c.variable) : NC_GLOBAL, c.name);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.id;
        if (c.text) {
            ASSERT_NE(text, nullptr) << c.id;
            EXPECT_STREQ(text, c.text) << c.id;
        } else {
            EXPECT_EQ(text, nullptr) << c.id;
        }
        free(text);
    }
}

const char* const kReportPattern = "\n**** ERROR at line ";

// The report text after its line number: "<n> of <module>\n<message>\n" -> module and message.
std::string reportTail(const std::string& errors)
{
    if (errors.rfind(kReportPattern, 0) != 0) return "no report: " + errors;
    const size_t of = errors.find(" of ");
    return of == std::string::npos ? errors : errors.substr(of + 4);
}

// ac-2.6: a numeric attribute read as text is reported; under -p the answer is null.
TEST_F(Conventions, NumericAttributeAsTextIsReported)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_str_att(ncid_, var("packed"), "scale_factor"), nullptr);
    EXPECT_EQ(reportTail(testing::internal::GetCapturedStderr()),
              "get_str_att\nget_str_att: attribute not expected char\n");
}

TEST_F(Conventions, MissingValues)
{
    struct {
        const char* id;
        const char* variable;
        double value;
    } cases[] = {
        {"ac-3.1", "plain_b", kDefaultFill},
        {"ac-3.2", "plain_c", 0.0},
        {"ac-3.3", "plain_s", -32767.0},
        {"ac-3.4", "plain_l", -2147483647.0},
        {"ac-3.5", "plain_f", kDefaultFill},
        {"ac-3.6", "plain_d", kDefaultFill},
        {"ac-3.7", "missing_and_fill", -1.0},
        {"ac-3.8", "fill_only", -2.0},
        {"ac-3.9", "short_fill_missing", MISSING},
    };
    for (const auto& c : cases) {
        double value = kUntouched;
        EXPECT_EQ(get_missing_value(ncid_, var(c.variable), &value), 0) << c.id;
        EXPECT_EQ(value, c.value) << c.id;
    }
}

struct RangeCase {
    const char* id;
    const char* variable;
    int result;
    double min, max;    // checked when result is 0
    const char* report; // module and message of the report, when result is not 0
};

const RangeCase kRangeCases[] = {
    {"ac-4.1", "plain_f", 0, -DBL_MAX, kDefaultFill - delta(kDefaultFill), nullptr},
    {"ac-4.2", "plain_d", 0, -DBL_MAX, kDefaultFill - delta(kDefaultFill), nullptr},
    {"ac-4.3", "plain_b", 0, -DBL_MAX, kDefaultFill - delta(kDefaultFill), nullptr},
    {"ac-4.4", "plain_s", 0, -32767.0 + delta(32767.0), DBL_MAX, nullptr},
    {"ac-4.5", "plain_l", 0, -2147483647.0 + delta(2147483647.0), DBL_MAX, nullptr},
    {"ac-4.6", "plain_c", 0, 0x1p-1020, DBL_MAX, nullptr},
    {"ac-4.7", "zero_missing", 0, 0x1p-1020, DBL_MAX, nullptr},
    {"ac-4.8", "min_only", 0, -1000.0, -999.0 - delta(999.0), nullptr},
    {"ac-4.9", "max_only", 0, -999.0 + delta(999.0), 100.0, nullptr},
    {"ac-4.10", "max_below_missing", 0, -DBL_MAX, 100.0, nullptr},
    {"ac-4.11", "good_range", 0, -5.0, 5.0, nullptr},
    {"ac-4.12", "missing_and_fill", 0, -1.0 + delta(1.0), DBL_MAX, nullptr},
    {"ac-4.13", "short_fill_missing", 0, -DBL_MAX, DBL_MAX - delta(DBL_MAX), nullptr},
    {"ac-4.14", "range_and_min", 3, 0, 0,
     "get_valid_range\nget_valid_range: Both valid_range & valid_min defined\n"},
    {"ac-4.15", "range_and_max", 4, 0, 0,
     "get_valid_range\nget_valid_range: Both valid_range & valid_max defined\n"},
    {"ac-4.16", "range_text", 5, 0, 0,
     "get_valid_range\nget_valid_range: valid range is type NC_CHAR\n"},
    {"ac-4.17", "range_three", 6, 0, 0,
     "get_valid_range\nget_valid_range: valid_range not length 2\n"},
    {"ac-4.18", "range_reversed", 8, 0, 0,
     "get_valid_range\nget_valid_range: valid_min > valid_max\n"},
    {"ac-4.19", "min_above_max", 8, 0, 0,
     "get_valid_range\nget_valid_range: valid_min > valid_max\n"},
    {"ac-4.20", "missing_in_range", 9, 0, 0,
     "get_valid_range\nget_valid_range: missing_value is valid value\n"},
};

TEST_F(Conventions, ValidRanges)
{
    for (const RangeCase& c : kRangeCases) {
        double min = 0, max = 0;
        testing::internal::CaptureStderr();
        const int result = get_valid_range(ncid_, var(c.variable), &min, &max);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.id;
        if (c.report) {
            EXPECT_EQ(reportTail(errors), c.report) << c.id;
        } else {
            EXPECT_EQ(errors, "") << c.id;
            EXPECT_EQ(min, c.min) << c.id;
            EXPECT_EQ(max, c.max) << c.id;
        }
    }
}

// ac-4.21: the derived bounds exclude the stored fill values and keep their neighbours.
TEST_F(Conventions, DerivedBoundsSplitAtTheFillValue)
{
    double min, max;
    ASSERT_EQ(get_valid_range(ncid_, var("plain_s"), &min, &max), 0);
    EXPECT_FALSE(-32768.0 >= min);
    EXPECT_FALSE(-32767.0 >= min);
    EXPECT_TRUE(-32766.0 >= min);

    ASSERT_EQ(get_valid_range(ncid_, var("plain_f"), &min, &max), 0);
    EXPECT_TRUE(static_cast<double>(9.9e36f) <= max);
    EXPECT_FALSE(static_cast<double>(9.9692099683868690e+36f) <= max);
}

TEST_F(Conventions, UnknownVariable)
{
    double value = kUntouched, min = 0, max = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_missing_value(ncid_, 999, &value), 1) << "ac-5.1";
    EXPECT_EQ(reportTail(testing::internal::GetCapturedStderr()),
              "get_missing_value\nget_missing_value: Error calling ncvarinq\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_valid_range(ncid_, 999, &min, &max), 1) << "ac-5.2";
    EXPECT_EQ(reportTail(testing::internal::GetCapturedStderr()),
              "get_valid_range\nget_valid_range: Error calling ncvarinq\n");
    EXPECT_EQ(min, -DBL_MAX);
    EXPECT_EQ(max, DBL_MAX);
}

// ac-5.3, ac-5.4: a type the conventions do not know has no default missing value.
TEST(ConventionsNetcdf4, UnknownTypeHasNoDefault)
{
    const int saved = ncopts;
    ncopts = NC_VERBOSE;
    const int ncid = ncopen(zeltest::fixture_file("conventions4", "-k nc4").c_str(), NC_NOWRITE);
    ASSERT_NE(ncid, -1);
    double value = kUntouched, min, max;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_missing_value(ncid, ncvarid(ncid, "plain_u"), &value), 2);
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reportTail(first), "get_missing_value\nget_missing_value: Illegal data type\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_valid_range(ncid, ncvarid(ncid, "plain_u"), &min, &max), 2);
    const std::string second = testing::internal::GetCapturedStderr();
    EXPECT_NE(second.find("get_valid_range: Error calling get_missing_value\n"), std::string::npos)
        << second;
    EXPECT_EQ(get_missing_value(ncid, ncvarid(ncid, "missing_u"), &value), 0) << "an attribute wins";
    EXPECT_EQ(value, 7.0);
    ncclose(ncid);
    ncopts = saved;
}

// ac-6.*: with NC_FATAL set the library rule ends the process with status 1 after the report.
TEST(ConventionsDeathTest, FatalModeExits)
{
    const std::string path = zeltest::fixture_file("conventions");
    const auto inFatalMode = [&](auto call) {
        ncopts = NC_FATAL | NC_VERBOSE;
        const int ncid = ncopen(path.c_str(), NC_NOWRITE);
        call(ncid);
        std::exit(0);
    };
    EXPECT_EXIT(inFatalMode([](int ncid) { get_str_att(ncid, ncvarid(ncid, "packed"), "add_offset"); }),
                testing::ExitedWithCode(1), "get_str_att: attribute not expected char\n$");
    EXPECT_EXIT(inFatalMode([](int ncid) {
                    double min, max;
                    get_valid_range(ncid, ncvarid(ncid, "missing_in_range"), &min, &max);
                }),
                testing::ExitedWithCode(1), "get_valid_range: missing_value is valid value\n$");
    EXPECT_EXIT(inFatalMode([](int ncid) {
                    double value;
                    get_missing_value(ncid, 999, &value);
                }),
                testing::ExitedWithCode(1), "get_missing_value: Error calling ncvarinq\n$");
    // The same call that fails succeeds in a good case: the exits come from the failures.
    EXPECT_EXIT(inFatalMode([](int ncid) {
                    double min, max;
                    get_valid_range(ncid, ncvarid(ncid, "good_range"), &min, &max);
                }),
                testing::ExitedWithCode(0), "^$");
}

}  // namespace
