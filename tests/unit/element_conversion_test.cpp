// element_conversion_test.cpp: nc2d and d2nc per type (fill values, thresholds, ranges,
// rounding), the report for an illegal type, and unpack_values with the rule of a section:
// against nc2d plus the unpacking rule where the type's default fill applies, and case by
// case for fill and missing values, bounds and packing.
#include "access/element_conversion.h"
#include "access/section_conventions.h"
#include "raised_failure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace {

// Copies the object representation, so the bytes stand in the machine's own order, the form in
// which nc2d and d2nc handle an element. The vector is as long as T, which is why callers spell T
// out: bytesOf<std::int8_t>(-127) gives the single byte 0x81, while a deduced int would give four
// bytes and no longer match NC_BYTE.
template <typename T>
std::vector<unsigned char> bytesOf(T v)
{
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// The expected value is compared exactly, so a row can't expect NaN, which equals nothing.
struct ReadCase {
    const char* id;
    nc_type type;
    std::vector<unsigned char> element;
    double expected;
};

// Rows come in neighbours: the fill value reads as MISSING, and the value beside it stays a
// number, as with -32767 and -32768 for a short. The 64-bit rows also pin the rounding to double:
// -9007199254740993 is -(2^53 + 1), which a double can't hold, so it reads as -9007199254740992.
// Near -2^63 doubles lie 1024 or more apart, so the fill -9223372036854775806 and the lowest int64
// both become -2^63 and both read as MISSING.
const ReadCase kReadCases[] = {
    {"ec-1.1", NC_BYTE, bytesOf<std::int8_t>(-127), MISSING},
    {"ec-1.2", NC_BYTE, bytesOf<std::int8_t>(-128), -128.0},
    {"ec-1.3", NC_BYTE, bytesOf<std::int8_t>(0), 0.0},
    {"ec-1.4", NC_CHAR, {0xE9}, 233.0},
    {"ec-1.5", NC_CHAR, {0x00}, MISSING},
    {"ec-1.6", NC_CHAR, {'A'}, 65.0},
    {"ec-1.7", NC_SHORT, bytesOf<std::int16_t>(-32767), MISSING},
    {"ec-1.8", NC_SHORT, bytesOf<std::int16_t>(-32768), -32768.0},
    {"ec-1.9", NC_SHORT, bytesOf<std::int16_t>(32767), 32767.0},
    {"ec-1.10", NC_LONG, bytesOf<std::int32_t>(-2147483647), MISSING},
    {"ec-1.11", NC_LONG, bytesOf<std::int32_t>(-2147483647 - 1), -2147483648.0},
    {"ec-1.12", NC_FLOAT, bytesOf<float>(9.969209e+36f), MISSING},
    {"ec-1.13", NC_FLOAT, bytesOf<float>(9.9e+36f), static_cast<double>(9.9e+36f)},
    {"ec-1.14", NC_FLOAT, bytesOf<float>(9.969208700736269e+36f), MISSING},
    {"ec-1.15", NC_FLOAT, bytesOf<float>(std::nextafter(9.969208700736269e+36f, 0.0f)),
     static_cast<double>(std::nextafter(9.969208700736269e+36f, 0.0f))},
    {"ec-1.16", NC_FLOAT, bytesOf<float>(-9.969209e+36f), static_cast<double>(-9.969209e+36f)},
    {"ec-1.17", NC_FLOAT, bytesOf<float>(std::numeric_limits<float>::infinity()), MISSING},
    {"ec-1.18", NC_DOUBLE, bytesOf<double>(9.9692099683868690e+36), MISSING},
    {"ec-1.19", NC_DOUBLE, bytesOf<double>(9.969209968386867e+36), MISSING},
    {"ec-1.20", NC_DOUBLE, bytesOf<double>(std::nextafter(9.969209968386867e+36, 0.0)),
     std::nextafter(9.969209968386867e+36, 0.0)},
    {"ec-1.21", NC_DOUBLE, bytesOf<double>(-2.5), -2.5},
    // netCDF-4's integer types, with netCDF's default fill values.
    {"ec-1.23", NC_UBYTE, {0xFF}, MISSING},
    {"ec-1.24", NC_UBYTE, {0xFE}, 254.0},
    {"ec-1.25", NC_USHORT, bytesOf<std::uint16_t>(65535), MISSING},
    {"ec-1.26", NC_USHORT, bytesOf<std::uint16_t>(65534), 65534.0},
    {"ec-1.27", NC_UINT, bytesOf<std::uint32_t>(4294967295u), MISSING},
    {"ec-1.28", NC_UINT, bytesOf<std::uint32_t>(4294967294u), 4294967294.0},
    {"ec-1.29", NC_INT64, bytesOf<std::int64_t>(-9223372036854775806), MISSING},
    {"ec-1.30", NC_INT64, bytesOf<std::int64_t>(-9007199254740993), -9007199254740992.0},
    {"ec-1.31", NC_INT64, bytesOf<std::int64_t>(9223372036854775807), 0x1p63},
    {"ec-1.32", NC_UINT64, bytesOf<std::uint64_t>(18446744073709551614u), MISSING},
    {"ec-1.33", NC_UINT64, bytesOf<std::uint64_t>(9007199254740993u), 9007199254740992.0},
    {"ec-1.34 the int64 nearest the fill rounds onto it", NC_INT64,
     bytesOf<std::int64_t>(-9223372036854775807 - 1), MISSING},
};

TEST(Nc2d, Table)
{
    for (const ReadCase& c : kReadCases) EXPECT_EQ(nc2d(c.type, c.element.data()), c.expected) << c.id;
}

// ec-1.22: the two thresholds are two units in the last place below the fill values.
TEST(Nc2d, ThresholdsSitTwoStepsBelowTheFillValues)
{
    // The steps must be taken in float: the fill goes into a float first and nextafter gets float
    // arguments, and only the result is widened. In double the same two steps would be far smaller
    // and miss the threshold.
    const float ff = NC_FILL_FLOAT;
    EXPECT_EQ(static_cast<double>(std::nextafter(std::nextafter(ff, 0.0f), 0.0f)),
              zelconv::kFloatMissingFrom);
    EXPECT_EQ(std::nextafter(std::nextafter(NC_FILL_DOUBLE, 0.0), 0.0),
              zelconv::kDoubleMissingFrom);
}

// The result is 0 for a value stored and 2 for one the type can't hold. The code 1, for an illegal
// type, is covered by the IllegalType tests.
struct WriteCase {
    const char* id;
    nc_type type;
    double value;
    int result;
    std::vector<unsigned char> written;  // empty when nothing may be written
};

// Used only as an input in the tables below, never as an expected result, since no equality check
// holds for it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Integers round to the nearest, with halves going up: 2.5 gives 3, -2.5 gives -2 and -2.6 gives
// -3. The range applies to the rounded number, so a short takes -32768.5, which becomes -32768,
// but refuses 32767.5, which would become 32768. For 64-bit types the top rows are the largest
// doubles below the limit, 2^63 - 1024 and 2^64 - 2048; the next double is the limit itself and is
// refused. MISSING gives the type's fill value instead of a range failure.
const WriteCase kWriteCases[] = {
    {"ec-2.1", NC_SHORT, 32767.4, 0, bytesOf<std::int16_t>(32767)},
    {"ec-2.2", NC_SHORT, 32767.5, 2, {}},
    {"ec-2.3", NC_SHORT, -32768.5, 0, bytesOf<std::int16_t>(-32768)},
    {"ec-2.4", NC_SHORT, -32768.6, 2, {}},
    {"ec-2.5", NC_LONG, -2.5, 0, bytesOf<std::int32_t>(-2)},
    {"ec-2.6", NC_LONG, -2.6, 0, bytesOf<std::int32_t>(-3)},
    {"ec-2.7", NC_LONG, 2.5, 0, bytesOf<std::int32_t>(3)},
    {"ec-2.8", NC_LONG, 2147483647.0, 0, bytesOf<std::int32_t>(2147483647)},
    {"ec-2.9", NC_LONG, 2147483647.5, 2, {}},
    {"ec-2.10", NC_BYTE, -127.0, 0, {0x81}},
    {"ec-2.11", NC_BYTE, 127.49, 0, {0x7F}},
    {"ec-2.12", NC_BYTE, 128.0, 2, {}},
    // A character is its byte's code, 0 to 255: a negative number is none.
    {"ec-2.13", NC_CHAR, 200.0, 0, {0xC8}},
    {"ec-2.14", NC_CHAR, -23.0, 2, {}},
    {"ec-2.31", NC_CHAR, 255.49, 0, {0xFF}},
    {"ec-2.32", NC_CHAR, 255.5, 2, {}},
    {"ec-2.33", NC_CHAR, -0.5, 0, {0x00}},
    {"ec-2.34", NC_CHAR, -0.6, 2, {}},
    {"ec-2.15", NC_FLOAT, 1e39, 2, {}},
    {"ec-2.16", NC_FLOAT, -1e39, 2, {}},
    {"ec-2.17", NC_FLOAT, 0.1, 0, bytesOf<float>(0.1f)},
    {"ec-2.18", NC_FLOAT, 3.4028234663852886e+38, 0, bytesOf<float>(3.4028234663852886e+38f)},
    {"ec-2.19", NC_DOUBLE, 1e300, 0, bytesOf<double>(1e300)},
    // A NaN is no integer: refused rather than converted with undefined behaviour.
    {"ec-2.20", NC_SHORT, kNaN, 2, {}},
    {"ec-2.21", NC_LONG, kNaN, 2, {}},
    {"ec-2.22", NC_BYTE, -std::numeric_limits<double>::infinity(), 2, {}},
    // The fill value of each type for the missing marker.
    {"ec-2.23", NC_BYTE, MISSING, 0, {0x81}},
    {"ec-2.24", NC_CHAR, MISSING, 0, {0x00}},
    {"ec-2.25", NC_SHORT, MISSING, 0, bytesOf<std::int16_t>(-32767)},
    {"ec-2.26", NC_LONG, MISSING, 0, bytesOf<std::int32_t>(-2147483647)},
    {"ec-2.27", NC_FLOAT, MISSING, 0, bytesOf<float>(9.9692099683868690e+36f)},
    {"ec-2.28", NC_DOUBLE, MISSING, 0, bytesOf<double>(9.9692099683868690e+36)},
    // netCDF-4's integer types: their ranges, with nothing wrapped around, and their fills.
    {"ec-2.36", NC_UBYTE, 255.49, 0, {0xFF}},
    {"ec-2.37", NC_UBYTE, 255.5, 2, {}},
    {"ec-2.38", NC_UBYTE, -0.6, 2, {}},
    {"ec-2.39", NC_USHORT, 65535.0, 0, bytesOf<std::uint16_t>(65535)},
    {"ec-2.40", NC_USHORT, -1.0, 2, {}},
    {"ec-2.41", NC_UINT, 4294967295.4, 0, bytesOf<std::uint32_t>(4294967295u)},
    {"ec-2.42", NC_UINT, 4294967295.5, 2, {}},
    {"ec-2.43", NC_INT64, -0x1p63, 0, bytesOf<std::int64_t>(-9223372036854775807 - 1)},
    {"ec-2.44", NC_INT64, 0x1.fffffffffffffp62, 0, bytesOf<std::int64_t>(9223372036854774784)},
    {"ec-2.45", NC_INT64, 0x1p63, 2, {}},
    {"ec-2.46", NC_INT64, kNaN, 2, {}},
    {"ec-2.47", NC_UINT64, 0x1.fffffffffffffp63, 0, bytesOf<std::uint64_t>(18446744073709549568u)},
    {"ec-2.48", NC_UINT64, 0x1p64, 2, {}},
    {"ec-2.49", NC_UINT64, -1.0, 2, {}},
    {"ec-2.50", NC_UBYTE, MISSING, 0, {0xFF}},
    {"ec-2.51", NC_USHORT, MISSING, 0, bytesOf<std::uint16_t>(65535)},
    {"ec-2.52", NC_UINT, MISSING, 0, bytesOf<std::uint32_t>(4294967295u)},
    {"ec-2.53", NC_INT64, MISSING, 0, bytesOf<std::int64_t>(-9223372036854775806)},
    {"ec-2.54", NC_UINT64, MISSING, 0, bytesOf<std::uint64_t>(18446744073709551614u)},
};

TEST(D2nc, Table)
{
    for (const WriteCase& c : kWriteCases) {
        // Eight bytes hold the widest type in the table, so one buffer serves every row.
        unsigned char element[8];
        // The pattern makes a stray write visible: a refused value must leave all eight bytes at
        // 0x5A. With zeros, a wrongly written 0 would go unnoticed.
        std::memset(element, 0x5A, sizeof element);
        EXPECT_EQ(d2nc(c.type, c.value, element), c.result) << c.id;
        if (c.written.empty()) {
            for (unsigned char b : element) EXPECT_EQ(b, 0x5A) << c.id << ": nothing written";
        } else {
            // Only as many bytes as the type has are compared; the rest of the buffer still holds
            // the pattern.
            EXPECT_EQ(std::vector<unsigned char>(element, element + c.written.size()), c.written) << c.id;
        }
    }
}

// ec-2.29: every fill value written for MISSING reads back as MISSING.
TEST(D2nc, FillValuesReadBackAsMissing)
{
    // A type that d2nc and nc2d learn to handle belongs in this list too, because the two must
    // agree on its fill value.
    for (nc_type type : {NC_BYTE, NC_CHAR, NC_SHORT, NC_LONG, NC_FLOAT, NC_DOUBLE, NC_UBYTE,
                         NC_USHORT, NC_UINT, NC_INT64, NC_UINT64}) {
        unsigned char element[8] = {};
        // Stops the test on failure, because the read below proves nothing without a write: the
        // buffer starts as zeros, and a zero NC_CHAR reads as MISSING by itself.
        ASSERT_EQ(d2nc(type, MISSING, element), 0) << type;
        EXPECT_EQ(nc2d(type, element), MISSING) << type;
    }
}

// ec-2.35: every byte of a text reads as its code and is written back as the same byte.
TEST(D2nc, CharactersRoundTrip)
{
    // Starts at 1 because code 0 is the fill value of NC_CHAR and reads as MISSING, not as 0.
    for (int code = 1; code < 256; ++code) {
        const unsigned char stored = static_cast<unsigned char>(code);
        EXPECT_EQ(nc2d(NC_CHAR, &stored), code);
        unsigned char written = 0;
        // Codes from 128 up are the sensitive ones: if the byte were read as signed, 0xE9 would
        // come out as -23 instead of 233, and d2nc refuses negative characters.
        ASSERT_EQ(d2nc(NC_CHAR, nc2d(NC_CHAR, &stored), &written), 0) << code;
        EXPECT_EQ(written, stored) << code;
    }
}

// ec-2.30: packing 11.25 with scale 0.5 and offset 10 gives 2.5, stored as the short 3.
TEST(D2nc, PackedHalfwayValueRoundsUp)
{
    std::int16_t stored = 0;
    // The packing is worked out here, by the caller; d2nc sees only the quotient (11.25 - 10) /
    // 0.5 = 2.5 and rounds the half up.
    ASSERT_EQ(d2nc(NC_SHORT, (11.25 - 10.0) / 0.5, &stored), 0);
    EXPECT_EQ(stored, 3);
}

// The report of an illegal type by module: "\n**** ERROR at line <n> of <module>\n...".
bool isIllegalTypeReport(const std::string& text, const std::string& module)
{
    // regex_match must cover the whole text, so a second report or any extra output fails too. The
    // line number is left open, so edits to the reporting source don't break the test. The module
    // name goes into the pattern as it is and must hold no regex characters.
    return std::regex_match(text, std::regex("\n\\*{4} ERROR at line [0-9]+ of " + module +
                                             "\nIllegal data type\n"));
}

// In fatal mode an illegal type leaves the conversion by a raised failure with status 1, which
// outcome_of catches along with the error text. Whether anything is printed depends on NC_VERBOSE
// alone.
TEST(IllegalType, FatalModeRaises)
{
    // ncopts is global and shared with the other tests, so it is put back at the end. The checks
    // in between are EXPECT, not ASSERT, because an early return would skip that and leave fatal
    // mode on.
    const int saved = ncopts;
    const unsigned char element[8] = {};
    unsigned char out[8];
    ncopts = NC_FATAL | NC_VERBOSE;
    const auto read = zeltest::outcome_of([&] { nc2d(NC_STRING, element); });
    EXPECT_TRUE(read.raised);
    EXPECT_EQ(read.status, 1);
    EXPECT_TRUE(isIllegalTypeReport(read.stderrText, "nc2d")) << read.stderrText;
    const auto written = zeltest::outcome_of([&] { d2nc(0, 1.0, out); });
    EXPECT_TRUE(written.raised);
    EXPECT_TRUE(isIllegalTypeReport(written.stderrText, "d2nc")) << written.stderrText;
    // Without NC_VERBOSE the failure is still raised, but the error text stays empty.
    ncopts = NC_FATAL;
    // MISSING is passed on purpose: an illegal type has no fill value to write, so it must fail
    // just as an ordinary number does.
    const auto silent = zeltest::outcome_of([&] { d2nc(NC_STRING, MISSING, out); });
    EXPECT_TRUE(silent.raised);
    EXPECT_EQ(silent.stderrText, "");
    ncopts = saved;
}

TEST(IllegalType, PerseveringModeReturns)
{
    const int saved = ncopts;
    // Without NC_FATAL the calls report and return, so the caller has only the result to go by:
    // MISSING from nc2d and 1 from d2nc, which is distinct from the 2 for a value out of range.
    ncopts = NC_VERBOSE;
    const unsigned char element[8] = {};
    unsigned char out[8] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(nc2d(NC_STRING, element), MISSING);
    EXPECT_EQ(d2nc(NC_STRING, 1.0, out), 1);
    EXPECT_EQ(d2nc(NC_STRING, MISSING, out), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Restored before the checks, so that their outcome can't affect later tests.
    ncopts = saved;
    // Three reports share one capture, so each module's text is searched for; isIllegalTypeReport
    // would reject the combined output.
    EXPECT_NE(errors.find("of nc2d\nIllegal data type\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("of d2nc\nIllegal data type\n"), std::string::npos) << errors;
    // Neither d2nc call may touch its destination, whether it was given a number or MISSING.
    EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>(8, 0));
}

// ---------------------------------------------------------------------------------------
// unpack_values with the rule of a section record.
// ---------------------------------------------------------------------------------------

struct Packing {
    const char* id;
    // The bounds apply to the stored value, before any packing. The section's own scale and offset
    // come first, then slope and intercept, which read_rule takes as separate arguments.
    double valid_min, valid_max, scale, offset, slope, intercept;
};

// Bounds of -DBL_MAX and DBL_MAX leave that side open. With ec-3.2 a stored 99 gives (99 * 0.5 +
// 10) * 0.001 = 0.0595, and 150 is out of range. With ec-3.3 a stored 5 gives (5 * 2 - 1) * 1.8 +
// 32 = 48.2. With ec-3.4 a stored -5 gives 268.15, and 0 is missing because it lies above -1.
const Packing kPackings[] = {
    {"ec-3.1", -DBL_MAX, DBL_MAX, 1.0, 0.0, 1.0, 0.0},
    {"ec-3.2", -100.0, 100.0, 0.5, 10.0, 0.001, 0.0},
    {"ec-3.3", 0.0, DBL_MAX, 2.0, -1.0, 1.8, 32.0},
    {"ec-3.4", -DBL_MAX, -1.0, 1.0, 0.0, 1.0, 273.15},
};

// A record of type `type` with the given bounds and packing and the given missing values
// (none: the type's default fill rules).
nca record(nc_type type, double valid_min, double valid_max, double scale, double offset,
           std::initializer_list<double> missing = {})
{
    nca s{.type = type,
          .conventions = {.valid_min = valid_min,
                          .valid_max = valid_max,
                          .scale_factor = scale,
                          .add_offset = offset}};
    // _FillValue and missing_value entries go into the same array, without distinction. The list
    // must fit that array; the longest one used here has eight values. An empty list leaves the
    // count at 0, which selects the type's default fill.
    for (double m : missing) s.conventions.missing_values[s.conventions.missing_count++] = m;
    return s;
}

// Without _FillValue and missing_value a stored value reads as nc2d gives it, then the
// valid range and the unpacking apply: the rule written out from its definition.
double expectedUnpack(nc_type type, const unsigned char* element, const Packing& p)
{
    const double x = nc2d(type, element);
    // The lower bound is tested as !(x >= min) so that NaN counts as missing: x < min is false for
    // NaN and would let it through. The missing marker is caught here as well, before the packing
    // could scale it into an ordinary number.
    if (x == DBL_MAX || !(x >= p.valid_min) || x > p.valid_max) return DBL_MAX;
    // The order and grouping of the operations matter, because the results are compared bit for
    // bit: folding the two linear steps into one could change the last bit.
    return (x * p.scale + p.offset) * p.slope + p.intercept;
}

// Elements are packed end to end without padding, each as wide as T, so T has to match the nc_type
// that the bytes are read as.
template <typename T>
std::vector<unsigned char> buffer(std::initializer_list<T> values)
{
    std::vector<unsigned char> b;
    for (T v : values) {
        const std::vector<unsigned char> e = bytesOf(v);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

struct Buffer {
    nc_type type;
    // The element count is derived from this size divided by the type's length, so it must be a
    // whole multiple of it.
    std::vector<unsigned char> raw;
};

// Crosses every packing with every type. The record carries no missing values, so the default fill
// applies and nc2d can serve as the reference for each element.
TEST(UnpackValues, WithoutFillAttributesMatchesNc2dAndTheRule)
{
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const float finf = std::numeric_limits<float>::infinity();
    // Each type gets its default fill value, its extremes or close neighbours, and numbers on both
    // sides of the bounds in kPackings, such as -200, 0 and 150 for a short. The floating types
    // add NaN, and float the infinities, which even the open bounds turn into missing because they
    // lie beyond DBL_MAX.
    const Buffer buffers[] = {
        {NC_BYTE, buffer<std::int8_t>({-128, -127, -1, 0, 5, 127})},
        {NC_CHAR, buffer<std::int8_t>({0, 'a', -23, 127})},
        {NC_SHORT, buffer<std::int16_t>({-32768, -32767, -200, 0, 150, 32767})},
        {NC_LONG, buffer<std::int32_t>({-2147483647 - 1, -2147483647, -5, 0, 99, 2147483647})},
        {NC_FLOAT, buffer<float>({9.969209e+36f, fnan, -1e30f, -3.5f, 0.25f, 99.75f, 1e30f,
                                  9.9e+36f, 9.969208700736269e+36f, finf, -finf})},
        {NC_DOUBLE, buffer<double>({9.9692099683868690e+36, kNaN, -1e300, -3.5, 0.1, 100.0, 1e300,
                                    9.969209968386867e+36,
                                    std::nextafter(9.969209968386867e+36, 0.0)})},
        {NC_UBYTE, buffer<std::uint8_t>({0, 7, 128, 254, 255})},
        {NC_USHORT, buffer<std::uint16_t>({0, 150, 32768, 65534, 65535})},
        {NC_UINT, buffer<std::uint32_t>({0, 99, 2147483648u, 4294967294u, 4294967295u})},
        {NC_INT64, buffer<std::int64_t>({-9223372036854775807 - 1, -9223372036854775806, -5, 0,
                                         9007199254740993, 9223372036854775807})},
        {NC_UINT64, buffer<std::uint64_t>({0, 5, 9007199254740993u, 18446744073709551614u,
                                           18446744073709551615u})},
    };
    for (const Packing& p : kPackings) {
        for (const Buffer& b : buffers) {
            const int length = nctypelen(b.type);
            const long n = static_cast<long>(b.raw.size()) / length;
            // Preset to -1 so that an element left unwritten shows up wherever another value is
            // due.
            std::vector<double> out(n, -1.0);
            const nca s = record(b.type, p.valid_min, p.valid_max, p.scale, p.offset);
            ASSERT_EQ(unpack_values(b.type, b.raw.data(), n, out.data(),
                                    read_rule(&s, p.slope, p.intercept)),
                      0);
            for (long i = 0; i < n; ++i) {
                const double want = expectedUnpack(b.type, b.raw.data() + i * length, p);
                // Compares bits, not values: this tells 0.0 from -0.0 and allows no rounding
                // difference between unpack_values and the written-out rule.
                EXPECT_EQ(std::memcmp(&out[i], &want, sizeof want), 0)
                    << p.id << " type " << b.type << " element " << i << ": " << out[i] << " vs " << want;
            }
        }
    }
}

// The packing in a case comes from the section record alone; the test passes slope 1 and intercept
// 0.
struct RuleCase {
    const char* id;
    nca section;
    std::vector<unsigned char> raw;
    std::vector<double> expected;
};

const double M = MISSING;
const double kLowest = -DBL_MAX;

// Missing values match by equality, and giving even one switches the type's default fill off: in
// ec-3.8 the stored -2147483647 stays a number. In ec-3.13 no missing value is given, so -32767 is
// missing although the bounds admit it, while -32768 fails the lower bound. In ec-3.14 the stored
// -100 gives -100 * 0.5 + 10 = -40 and 100 gives 60; -101 and 101 are out of range, and -99 is the
// fill.
const RuleCase kRuleCases[] = {
    // Equality with the fill value, not one side of it.
    {"ec-3.5 _FillValue -999 and values below it", record(NC_FLOAT, kLowest, DBL_MAX, 1, 0, {-999}),
     buffer<float>({-1200, -999, -998.5f, 5}), {-1200, M, -998.5, 5}},
    {"ec-3.6 a fill value inside the explicit range", record(NC_FLOAT, -1200, 1200, 1, 0, {-999}),
     buffer<float>({-1300, -1100, -999, 1200, 1300}), {M, -1100, M, 1200, M}},
    {"ec-3.7 every element of a vector missing_value", record(NC_SHORT, kLowest, DBL_MAX, 1, 0, {1, 2}),
     buffer<std::int16_t>({0, 1, 2, 3}), {0, M, M, 3}},
    {"ec-3.8 three missing values", record(NC_LONG, kLowest, DBL_MAX, 1, 0, {-9, 7, 100}),
     buffer<std::int32_t>({-9, -8, 7, 8, 100, -2147483647}), {M, -8, M, 8, M, -2147483647}},
    {"ec-3.9 _FillValue and seven missing values",
     record(NC_BYTE, kLowest, DBL_MAX, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
     buffer<std::int8_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -127}), {0, M, M, M, M, M, M, M, M, 9, -127}},
    // NaN fill values make NaN missing and nothing else.
    {"ec-3.10 a NaN _FillValue", record(NC_FLOAT, kLowest, DBL_MAX, 1, 0, {kNaN}),
     buffer<float>({1, std::numeric_limits<float>::quiet_NaN(), 3}), {1, M, 3}},
    {"ec-3.11 a NaN missing_value beside a number", record(NC_DOUBLE, kLowest, DBL_MAX, 1, 0, {-1, kNaN}),
     buffer<double>({-1, kNaN, 0, 9.9692099683868690e+36}), {M, M, 0, 9.9692099683868690e+36}},
    // The type's default fill only without _FillValue and missing_value.
    {"ec-3.12 a short's default fill under _FillValue 32767", record(NC_SHORT, kLowest, DBL_MAX, 1, 0, {32767}),
     buffer<std::int16_t>({-32767, -32768, 32767}), {-32767, -32768, M}},
    {"ec-3.13 bounds -32767 and 32767 are numbers", record(NC_SHORT, -32767, 32767, 1, 0),
     buffer<std::int16_t>({-32768, -32767, -32766, 32767}), {M, M, -32766, 32767}},
    {"ec-3.14 bounds, fill and packing together", record(NC_SHORT, -100, 100, 0.5, 10, {-99}),
     buffer<std::int16_t>({-101, -100, -99, 100, 101}), {M, -40, M, 60, M}},
};

TEST(UnpackValues, RuleOfTheRecord)
{
    for (const RuleCase& c : kRuleCases) {
        const long n = static_cast<long>(c.expected.size());
        std::vector<double> out(n, -1.0);
        ASSERT_EQ(unpack_values(c.section.type, c.raw.data(), n, out.data(),
                                read_rule(&c.section, 1.0, 0.0)),
                  0)
            << c.id;
        // Plain equality is enough, since no expected value is NaN.
        for (long i = 0; i < n; ++i) EXPECT_EQ(out[i], c.expected[i]) << c.id << " element " << i;
    }
}

// Open bounds and no scaling, so numbers pass through unchanged. The record is local to the lambda
// and gone once the rule is built, so the rule can be shared like this only while read_rule keeps
// no pointer into the record.
const ReadRule kIdentity = [] {
    const nca s = record(NC_DOUBLE, kLowest, DBL_MAX, 1, 0);
    return read_rule(&s, 1, 0);
}();

// ec-3.15: elements at odd byte addresses are read as well as aligned ones.
TEST(UnpackValues, UnalignedBuffer)
{
    // One leading byte shifts both doubles off their alignment. Reading them through a double
    // pointer would be undefined there, so unpack_values has to fetch elements in a way that
    // doesn't rely on alignment.
    std::vector<unsigned char> raw(1, 0);
    const std::vector<unsigned char> values = buffer<double>({1.5, -2.25});
    raw.insert(raw.end(), values.begin(), values.end());
    double out[2];
    ASSERT_EQ(unpack_values(NC_DOUBLE, raw.data() + 1, 2, out, kIdentity), 0);
    EXPECT_EQ(out[0], 1.5);
    EXPECT_EQ(out[1], -2.25);
}

// ec-3.16: an illegal type is reported once and every value comes out missing.
TEST(UnpackValues, IllegalTypeFillsMissing)
{
    const int saved = ncopts;
    ncopts = NC_VERBOSE;
    const unsigned char raw[3] = {1, 2, 3};
    // Starts as zeros so that the MISSING found afterwards must have been written by the call,
    // despite its failure result of 1.
    double out[3] = {0, 0, 0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack_values(NC_STRING, raw, 3, out, kIdentity), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    ncopts = saved;
    EXPECT_EQ(errors.substr(0, 16), "\n**** ERROR at l");
    // The first and last occurrence coincide, so a report for each of the three elements would
    // fail here.
    EXPECT_EQ(errors.find("Illegal data type"), errors.rfind("Illegal data type")) << errors;
    for (double v : out) EXPECT_EQ(v, MISSING);
}

}  // namespace
