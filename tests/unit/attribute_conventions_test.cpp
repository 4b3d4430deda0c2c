// attribute_conventions_test.cpp: get_scalar_att, get_str_att, get_missing_values,
// get_missing_value and get_valid_range over the variables of the conventions fixtures, in
// persevering mode (the failure codes, reports and warnings) and in fatal mode (the exits).
#include "access/attribute_conventions.h"
#include "fixture_file.h"
#include "raised_failure.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks the attribute look-ups against fixture files, mostly through tables whose rows name a
// variable and the result, values and stderr text expected for it. Two fixture classes open their
// file read-only and switch ncopts to persevering mode around each test, so failures arrive as
// return codes. Tests that need something else, such as writing an attribute or the fatal mode,
// open the file themselves. Stderr is captured around the calls, because a silent success and a
// success with a warning count as different results.
const double kDefaultFill = 9.9692099683868690e+36;

class Conventions : public testing::Test {
protected:
    void SetUp() override
    {
        // ncopts is global to the process: unless TearDown puts the old value back, later tests
        // would inherit this mode.
        saved_ = ncopts;
        ncopts = NC_VERBOSE;  // persevere: failures come back as codes
        ncid_ = ncopen(zeltest::fixture_file("conventions").c_str(), NC_NOWRITE);
        // A fatal failure in SetUp makes googletest skip the test body, so no test works with a
        // bad id.
        ASSERT_NE(ncid_, -1);
    }
    void TearDown() override
    {
        ncclose(ncid_);
        ncopts = saved_;
    }
    // Looks a variable up by name and records a failure if it is absent. ASSERT cannot be used in
    // a method that returns a value, so -1 still goes to the caller. The library reads -1 as
    // NC_GLOBAL, and the recorded failure tells such a mix-up from a real result.
    int var(const char* name)
    {
        const int id = ncvarid(ncid_, name);
        EXPECT_NE(id, -1) << name;
        return id;
    }

    int ncid_ = -1;
    int saved_ = 0;
};

// The warning that a text attribute is ignored, as the test program prints it.
std::string textWarning(const char* attribute, const char* variable)
{
    // glibc's name of the running program without its folders, so the text fits whatever the test
    // binary is called.
    return std::string(program_invocation_short_name) + ": attribute " + attribute +
           " of variable " + variable + " is text, not a number: ignored\n";
}

// One call of get_scalar_att and its expected outcome; id goes into the failure messages.
struct ScalarCase {
    const char* id;
    const char* variable;  // null: a global attribute
    const char* name;
    // 0 when a number is found, -1 when the attribute is absent or not a number.
    int result;
    double value;  // expected value; for result -1 the untouched sentinel
    // A row with this set needs a variable, since textWarning builds its text from that name and
    // cannot take null.
    bool warned;   // a text attribute, named in a warning
};

// Put into the output variable before a call. No row expects it as a real number, so finding it
// again shows that the call wrote nothing.
const double kUntouched = -12345.0;

// An absent attribute and a text one both give -1, but only the text one brings a warning.
const ScalarCase kScalarCases[] = {
    {"ac-1.1", "packed", "scale_factor", 0, 0.5, false},
    {"ac-1.2", "packed", "add_offset", 0, 10.0, false},
    {"ac-1.3", "packed", "pair", 0, 3.0, false},
    {"ac-1.4 a text attribute is no number", "packed", "letter", -1, kUntouched, true},
    {"ac-1.5 a type's fill value is a plain number", "packed", "fill_scale", 0, -32767.0, false},
    {"ac-1.6", "packed", "absent", -1, kUntouched, false},
    {"ac-1.7", nullptr, "version", 0, 3.0, false},
    {"ac-1.8", nullptr, "absent", -1, kUntouched, false},
    {"ac-1.9", "min_only", "valid_min", 0, -1000.0, false},
};

TEST_F(Conventions, ScalarAttributes)
{
    for (const ScalarCase& c : kScalarCases) {
        // Set anew for each row, or a value left by the row before could hide a call that writes
        // nothing.
        double value = kUntouched;
        testing::internal::CaptureStderr();
        const int result =
            get_scalar_att(ncid_, c.variable ? var(c.variable) : NC_GLOBAL, c.name, &value);
        // Fetching the text also ends the capture, so each CaptureStderr is paired with exactly
        // one fetch.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.warned ? textWarning(c.name, c.variable) : "")
            << c.id;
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
    // An attribute can be added only in define mode; ncendef below leaves it again before the
    // look-up.
    ASSERT_NE(ncredef(ncid), -1);
    const int varid = ncvarid(ncid, "packed");
    // Length 0 needs no data, hence the null pointer.
    ASSERT_NE(ncattput(ncid, varid, "nothing", NC_DOUBLE, 0, nullptr), -1);
    ASSERT_NE(ncendef(ncid), -1);
    double value = kUntouched;
    // The same answer as for an attribute that does not exist: -1, with the output left alone.
    EXPECT_EQ(get_scalar_att(ncid, varid, "nothing", &value), -1);
    EXPECT_EQ(value, kUntouched);
    ncclose(ncid);
}

// An empty attribute and an absent one must stay distinct: ac-2.3 expects a non-null text of
// length 0, ac-2.5 expects null.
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
        // No row may print anything, not even the one whose attribute is absent.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.id;
        if (c.text) {
            ASSERT_NE(text, nullptr) << c.id;
            EXPECT_STREQ(text, c.text) << c.id;
        } else {
            EXPECT_EQ(text, nullptr) << c.id;
        }
        // The caller owns the returned text; free accepts the null of the absent case.
        free(text);
    }
}

// The start of an error report, up to its line number. reportTail drops that number, so the
// expected texts do not depend on where in the source a report is raised.
const char* const kReportPattern = "\n**** ERROR at line ";

// The report text after its line number: "<n> of <module>\n<message>\n" -> module and message.
std::string reportTail(const std::string& errors)
{
    // Returns a text that matches no expected report, so the comparison fails and shows what was
    // printed instead.
    if (errors.rfind(kReportPattern, 0) != 0) return "no report: " + errors;
    const size_t of = errors.find(" of ");
    return of == std::string::npos ? errors : errors.substr(of + 4);
}

// ac-2.6: a numeric attribute read as text is no text: null, and a warning names it once.
TEST_F(Conventions, NumericAttributeAsTextIsIgnored)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_str_att(ncid_, var("packed"), "scale_factor"), nullptr);
    EXPECT_EQ(get_str_att(ncid_, var("packed"), "scale_factor"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) +
                  ": attribute scale_factor of variable packed is no text: ignored\n");
}

// Describes both look-ups for one variable: the list of values that count as missing, and the
// single value to write for missing data.
struct MissingCase {
    const char* id;
    const char* variable;
    // Empty when the variable has no usable attribute; no default is added to the list.
    std::vector<double> values;  // what get_missing_values gives, in order
    // The first of values, or a default for the variable's type when values is empty. kDefaultFill
    // is netCDF's own fill value for float and double.
    double written;              // what get_missing_value gives
    std::string warning;         // stderr of the first look-up
};

// Each row makes two look-ups on the same variable, and their order matters: the first one may
// warn, the second must stay silent.
TEST_F(Conventions, MissingValues)
{
    const std::string program = program_invocation_short_name;
    const MissingCase cases[] = {
        {"ac-3.1", "plain_b", {}, kDefaultFill, ""},
        {"ac-3.2", "plain_c", {}, 0.0, ""},
        {"ac-3.3", "plain_s", {}, -32767.0, ""},
        {"ac-3.4", "plain_l", {}, -2147483647.0, ""},
        {"ac-3.5", "plain_f", {}, kDefaultFill, ""},
        {"ac-3.6", "plain_d", {}, kDefaultFill, ""},
        {"ac-3.7 the fill value first, and written", "missing_and_fill", {-2.0, -1.0}, -2.0, ""},
        {"ac-3.8", "fill_only", {-2.0}, -2.0, ""},
        {"ac-3.9 a type's fill value is a plain number", "short_fill_missing", {-32767.0}, -32767.0, ""},
        {"ac-3.10 every element of a vector", "vector_missing", {1.0, 2.0, 3.0}, 1.0, ""},
        {"ac-3.11 a text missing_value is ignored", "text_missing", {}, kDefaultFill,
         textWarning("missing_value", "text_missing")},
        {"ac-3.12 a char variable's fill value is a character", "char_fill", {'x'}, 'x', ""},
        {"ac-3.13 at most kMaxMissingValues", "long_missing", {0, 1, 2, 3, 4, 5, 6, 7}, 0.0,
         program + ": attribute missing_value of variable long_missing has more than 7 "
                   "elements: the rest are ignored\n"},
    };
    for (const MissingCase& c : cases) {
        // The caller supplies room for kMaxMissingValues numbers, and the call returns how many it
        // filled in.
        double values[kMaxMissingValues];
        testing::internal::CaptureStderr();
        const int count = get_missing_values(ncid_, var(c.variable), values);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.id;
        // Copies just the filled part, so a wrong count fails as well as a wrong value or order.
        // In ac-3.12 the character 'x' is compared as its code, 120.0.
        EXPECT_EQ(std::vector<double>(values, values + count), c.values) << c.id;
        double written = kUntouched;
        testing::internal::CaptureStderr();
        // Succeeds even for a variable without attributes, since a default exists for the types in
        // this table.
        EXPECT_EQ(get_missing_value(ncid_, var(c.variable), &written), 0) << c.id;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.id << ": said once";
        EXPECT_EQ(written, c.written) << c.id;
    }
}

// ac-3.14: a NaN fill value is kept as it is.
TEST_F(Conventions, NaNFillValue)
{
    double values[kMaxMissingValues];
    // Fatal, because values[0] has no defined content unless one value was stored.
    ASSERT_EQ(get_missing_values(ncid_, var("nan_fill"), values), 1);
    // NaN is unequal to itself, so a row in the table above, compared with EXPECT_EQ, would fail
    // even on the right value.
    EXPECT_TRUE(std::isnan(values[0]));
}

// One call of get_valid_range. An open side is given as -DBL_MAX or DBL_MAX, so a caller can
// compare with both bounds without a special case.
struct RangeCase {
    const char* id;
    const char* variable;
    // 0 on success, otherwise the code of the failure; a reversed range gives 8 whether it comes
    // from valid_range or from the separate bounds.
    int result;
    double min, max;    // checked when result is 0
    const char* report; // module and message of the report, when result is not 0
};

// Nothing is derived from the missing value: sides the file leaves open stay open.
const RangeCase kRangeCases[] = {
    {"ac-4.1", "plain_f", 0, -DBL_MAX, DBL_MAX, nullptr},
    {"ac-4.2", "plain_s", 0, -DBL_MAX, DBL_MAX, nullptr},
    {"ac-4.3", "zero_missing", 0, -DBL_MAX, DBL_MAX, nullptr},
    {"ac-4.4", "min_only", 0, -1000.0, DBL_MAX, nullptr},
    {"ac-4.5", "max_only", 0, -DBL_MAX, 100.0, nullptr},
    {"ac-4.6", "max_below_missing", 0, -DBL_MAX, 100.0, nullptr},
    {"ac-4.7", "good_range", 0, -5.0, 5.0, nullptr},
    {"ac-4.8 a missing value inside the range", "missing_in_range", 0, 0.0, 10.0, nullptr},
    {"ac-4.9 a type's fill values are plain bounds", "short_range", 0, -32767.0, 32767.0, nullptr},
    {"ac-4.10", "short_min", 0, -32767.0, DBL_MAX, nullptr},
    {"ac-4.11 a char variable's range of characters", "char_fill", 0, 'a', 'z', nullptr},
    {"ac-4.14", "range_and_min", 3, 0, 0,
     "get_valid_range\nget_valid_range: Both valid_range & valid_min defined\n"},
    {"ac-4.15", "range_and_max", 4, 0, 0,
     "get_valid_range\nget_valid_range: Both valid_range & valid_max defined\n"},
    {"ac-4.17", "range_three", 6, 0, 0,
     "get_valid_range\nget_valid_range: valid_range not length 2\n"},
    {"ac-4.18", "range_reversed", 8, 0, 0,
     "get_valid_range\nget_valid_range: valid_min > valid_max\n"},
    {"ac-4.19", "min_above_max", 8, 0, 0,
     "get_valid_range\nget_valid_range: valid_min > valid_max\n"},
};

// Rows with a report check the code and the report, and rows without one check the bounds and that
// nothing was printed.
TEST_F(Conventions, ValidRanges)
{
    for (const RangeCase& c : kRangeCases) {
        // Zeros differ from the open bounds, so a row that expects -DBL_MAX or DBL_MAX fails if
        // the call leaves them unset.
        double min = 0, max = 0;
        testing::internal::CaptureStderr();
        const int result = get_valid_range(ncid_, var(c.variable), &min, &max);
        // Kept in a variable because the capture can be fetched only once and both branches below
        // use it.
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

// ac-4.16, ac-4.20: a text bound is ignored with a warning, the other bound still holds.
TEST_F(Conventions, TextBoundsAreIgnored)
{
    // In the first row the text attribute is the whole range, so both sides stay open; in the
    // second only the lower side opens and the upper bound of 10 holds.
    struct {
        const char* variable;
        const char* attribute;
        double min, max;
    } cases[] = {{"range_text", "valid_range", -DBL_MAX, DBL_MAX},
                 {"text_min", "valid_min", -DBL_MAX, 10.0}};
    for (const auto& c : cases) {
        double min = 0, max = 0;
        testing::internal::CaptureStderr();
        // A text bound is no failure: the result is 0, unlike the conflicting attributes of
        // kRangeCases.
        EXPECT_EQ(get_valid_range(ncid_, var(c.variable), &min, &max), 0) << c.variable;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), textWarning(c.attribute, c.variable));
        EXPECT_EQ(min, c.min) << c.variable;
        EXPECT_EQ(max, c.max) << c.variable;
    }
}

TEST_F(Conventions, UnknownVariable)
{
    double value = kUntouched, min = 0, max = 0;
    testing::internal::CaptureStderr();
    // 999 is no variable id of the file, so the inquiry itself fails, before any attribute is
    // read.
    EXPECT_EQ(get_missing_value(ncid_, 999, &value), 1) << "ac-5.1";
    EXPECT_EQ(reportTail(testing::internal::GetCapturedStderr()),
              "get_missing_value\nget_missing_value: Error calling ncvarinq\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_valid_range(ncid_, 999, &min, &max), 1) << "ac-5.2";
    EXPECT_EQ(reportTail(testing::internal::GetCapturedStderr()),
              "get_valid_range\nget_valid_range: Error calling ncvarinq\n");
    // Both started at 0, so the call has set them to the open range although it failed.
    EXPECT_EQ(min, -DBL_MAX);
    EXPECT_EQ(max, DBL_MAX);
}

// ac-7.*: netCDF-4's types: the new integer types' default fills, numbers beyond 2^53
// rounded, string text attributes, and attributes of types without numbers ignored.
class ConventionsNetcdf4 : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = ncopts;
        ncopts = NC_VERBOSE;
        // The option makes ncgen write the netCDF-4 format, which the unsigned, 64-bit, string and
        // compound types in these tests need.
        ncid_ = ncopen(zeltest::fixture_file("conventions4", "-k nc4").c_str(), NC_NOWRITE);
        ASSERT_NE(ncid_, -1);
    }
    void TearDown() override
    {
        ncclose(ncid_);
        ncopts = saved_;
    }
    // Unlike the method of the same name in Conventions, this records no failure for an unknown
    // name; the -1 goes straight into the call under test.
    int var(const char* name) { return ncvarid(ncid_, name); }

    int ncid_ = -1;
    int saved_ = 0;
};

// Covers the same two look-ups as MissingValues, but without capturing stderr, so the warning
// column is not compared here.
TEST_F(ConventionsNetcdf4, NewIntegerTypes)
{
    // In ac-7.3 netCDF's fill value is 18446744073709551614, or 2^64 - 2. Doubles just below 2^64
    // lie 2048 apart, so it rounds to 2^64, written 0x1p64.
    const MissingCase cases[] = {
        {"ac-7.1 netCDF's ubyte fill", "plain_u", {}, 255.0, ""},
        {"ac-7.2 an attribute wins", "missing_u", {7.0}, 7.0, ""},
        {"ac-7.3 netCDF's uint64 fill, as a double", "plain_u64", {}, 0x1p64, ""},
        {"ac-7.4 an int64 fill value", "fill_i64", {-5.0}, -5.0, ""},
    };
    for (const MissingCase& c : cases) {
        double values[kMaxMissingValues];
        const int count = get_missing_values(ncid_, var(c.variable), values);
        EXPECT_EQ(std::vector<double>(values, values + count), c.values) << c.id;
        double written = kUntouched;
        EXPECT_EQ(get_missing_value(ncid_, var(c.variable), &written), 0) << c.id;
        EXPECT_EQ(written, c.written) << c.id;
    }
    double min, max;
    EXPECT_EQ(get_valid_range(ncid_, var("fill_i64"), &min, &max), 0) << "ac-7.5";
    // A double holds each whole number up to 2^53 = 9007199254740992. The next one, 2^53 + 1, has
    // no double of its own and rounds back to 2^53.
    EXPECT_EQ(max, 9007199254740992.0) << "ac-7.5: beyond 2^53 rounded";
}

TEST_F(ConventionsNetcdf4, StringTextAttributes)
{
    // Attributes of netCDF's string type come back as one plain text, just like char attributes.
    char* units = get_str_att(ncid_, var("texts"), "units");
    ASSERT_NE(units, nullptr) << "ac-7.6";
    EXPECT_STREQ(units, "K") << "ac-7.6";
    char* longName = get_str_att(ncid_, var("texts"), "long_name");
    ASSERT_NE(longName, nullptr) << "ac-7.7";
    EXPECT_STREQ(longName, "first\nsecond") << "ac-7.7: the strings joined by newlines";
    // Each look-up returned its own text, so both are freed.
    free(units);
    free(longName);
}

TEST_F(ConventionsNetcdf4, AttributesWithoutNumbersAreIgnored)
{
    const std::string program = program_invocation_short_name;
    double value = kUntouched;
    testing::internal::CaptureStderr();
    // A string attribute counts as text here: the result and the warning are those of a char
    // attribute.
    EXPECT_EQ(get_scalar_att(ncid_, var("texts"), "scale_factor", &value), -1) << "ac-7.8";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), textWarning("scale_factor", "texts"));
    double min, max;
    testing::internal::CaptureStderr();
    // A bound of a compound type is ignored like a text one, with result 0 and an open lower side,
    // but the warning names the type instead of calling it text.
    EXPECT_EQ(get_valid_range(ncid_, var("texts"), &min, &max), 0) << "ac-7.9";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              program + ": attribute valid_min of variable texts is of type pair, not a number: "
                        "ignored\n");
    EXPECT_EQ(min, -DBL_MAX) << "ac-7.9";
    // Belongs to the scale_factor look-up above, which must not have written a number.
    EXPECT_EQ(value, kUntouched);
}

// ac-7.10: a string variable has no default missing value.
TEST_F(ConventionsNetcdf4, StringVariableHasNoDefault)
{
    double value = kUntouched;
    testing::internal::CaptureStderr();
    // Result 2 stands for a type without a default number, distinct from the 1 of an unknown
    // variable.
    EXPECT_EQ(get_missing_value(ncid_, var("names"), &value), 2);
    EXPECT_EQ(reportTail(testing::internal::GetCapturedStderr()),
              "get_missing_value\nget_missing_value: Illegal data type\n");
    EXPECT_EQ(value, kUntouched);
}

// ac-6.*: with NC_FATAL set the library rule raises the failure (status 1) after the report.
TEST(ConventionsFatalMode, FailuresAreRaised)
{
    const std::string path = zeltest::fixture_file("conventions");
    // Set here, in a plain TEST, because the Conventions fixture would switch to persevering mode.
    // With NC_FATAL on, the failures expected below no longer come back as return codes.
    ncopts = NC_FATAL | NC_VERBOSE;
    const int ncid = ncopen(path.c_str(), NC_NOWRITE);
    double min, max, value;
    // outcome_of runs the call and hands back whether a failure was raised, its status and the
    // stderr text, so the test program survives the failure and can go on.
    const auto reversed = zeltest::outcome_of(
        [&] { get_valid_range(ncid, ncvarid(ncid, "range_reversed"), &min, &max); });
    EXPECT_TRUE(reversed.raised);
    EXPECT_EQ(reversed.status, 1);
    // The report reads the same as in persevering mode; only what follows it differs.
    EXPECT_EQ(reportTail(reversed.stderrText), "get_valid_range\nget_valid_range: valid_min > valid_max\n");
    // The file is still open after the first raised failure, so the same ncid serves the remaining
    // calls.
    const auto unknown = zeltest::outcome_of([&] { get_missing_value(ncid, 999, &value); });
    EXPECT_TRUE(unknown.raised);
    EXPECT_EQ(reportTail(unknown.stderrText),
              "get_missing_value\nget_missing_value: Error calling ncvarinq\n");
    // The same call that fails succeeds in a good case: the failures come from the attributes.
    const auto good = zeltest::outcome_of(
        [&] { get_valid_range(ncid, ncvarid(ncid, "good_range"), &min, &max); });
    EXPECT_FALSE(good.raised);
    // Success prints nothing in this mode either.
    EXPECT_EQ(good.stderrText, "");
    ncclose(ncid);
}

}  // namespace
