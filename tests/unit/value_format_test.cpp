// value_format_test.cpp: which outside formats are accepted, and that formatting a value with
// an accepted one gives exactly what the C library's printf gives for the same format.
#include "output/value_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct ParseCase {
    const char* id;
    const char* text;
    FormatKind kind;
    const char* reason;   // expected refusal phrase; "" for accepted formats
};

// A "%%" counts as literal text, so "100%%" is refused for lack of a conversion. Width and
// precision are accepted up to 99 and refused at 100, and vf-2.14 shows that a digit string too
// long for an integer is refused for its size and does not wrap.
const ParseCase kParseCases[] = {
    {"vf-1.1", "%G", FormatKind::Real, ""},
    {"vf-1.2", "%-+ #010.3e", FormatKind::Real, ""},
    {"vf-1.3", "x=%8.2f%% done", FormatKind::Real, ""},
    {"vf-1.4", "%99.99g", FormatKind::Real, ""},
    {"vf-1.5", "%E", FormatKind::Real, ""},
    {"vf-1.6", "%4d", FormatKind::Integer, ""},
    {"vf-1.7", "%-+5.3i", FormatKind::Integer, ""},
    {"vf-1.8", "%#o %%", FormatKind::Integer, ""},
    {"vf-1.9", "%u", FormatKind::Integer, ""},
    {"vf-1.10", "0x%08X", FormatKind::Integer, ""},
    {"vf-1.11", "%c", FormatKind::Character, ""},
    {"vf-2.1", "%s", FormatKind::Refused, "conversion 's' does not print a number"},
    {"vf-2.2", "%n", FormatKind::Refused, "conversion 'n' does not print a number"},
    {"vf-2.3", "%p", FormatKind::Refused, "conversion 'p' does not print a number"},
    {"vf-2.4", "%a", FormatKind::Refused, "conversion 'a' does not print a number"},
    {"vf-2.5", "%x%x", FormatKind::Refused, "more than one conversion"},
    {"vf-2.6", "%G %s", FormatKind::Refused, "more than one conversion"},
    {"vf-2.7", "%*d", FormatKind::Refused, "'*' width"},
    {"vf-2.8", "%.*f", FormatKind::Refused, "'*' precision"},
    {"vf-2.9", "%ld", FormatKind::Refused, "length modifier 'l'"},
    {"vf-2.10", "%Lf", FormatKind::Refused, "length modifier 'L'"},
    {"vf-2.11", "%hhd", FormatKind::Refused, "length modifier 'h'"},
    {"vf-2.12", "%100f", FormatKind::Refused, "width above 99"},
    {"vf-2.13", "%.100f", FormatKind::Refused, "precision above 99"},
    {"vf-2.14", "%99999999999999999999d", FormatKind::Refused, "width above 99"},
    {"vf-2.15", "value", FormatKind::Refused, "no conversion"},
    {"vf-2.16", "", FormatKind::Refused, "no conversion"},
    {"vf-2.17", "100%%", FormatKind::Refused, "no conversion"},
    {"vf-2.18", "%", FormatKind::Refused, "incomplete conversion"},
    {"vf-2.19", "%-8.", FormatKind::Refused, "incomplete conversion"},
    {"vf-2.20", "%5c", FormatKind::Refused, "%c must be the whole format"},
    {"vf-2.21", "[%c]", FormatKind::Refused, "%c must be the whole format"},
    {"vf-2.22", "%'d", FormatKind::Refused, "conversion ''' does not print a number"},
    {"vf-2.23", "%F", FormatKind::Refused, "conversion 'F' does not print a number"},
    {"vf-2.24", "%5%", FormatKind::Refused, "conversion '%' does not print a number"},
    {"vf-2.25", nullptr, FormatKind::Refused, "no format"},
    {"vf-2.26", "\033[2J%g", FormatKind::Refused, "control character \\033"},
    {"vf-2.27", "%g\n", FormatKind::Refused, "control character \\n"},
    {"vf-2.28", "%.1f\177", FormatKind::Refused, "control character \\177"},
};

TEST(ValueFormat, ParseTable)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.id);
        ValueFormat format;
        std::string reason;
        EXPECT_EQ(parse_format(c.text, &format, &reason), c.kind);
        EXPECT_EQ(format.kind, c.kind);
        // For an accepted format this compares "" with "": what parse_format leaves in reason then
        // is not checked.
        EXPECT_EQ(c.kind == FormatKind::Refused ? reason : "", c.reason);
        // The two shorthand calls must agree with parse_format, for accepted and refused texts
        // alike.
        EXPECT_EQ(format_refusal(c.text), c.reason);
        EXPECT_EQ(format_is_acceptable(c.text), c.kind != FormatKind::Refused);
    }
}

// A refused format leaves nothing behind that could be handed to a formatting routine.
TEST(ValueFormat, RefusedLeavesNoConversion)
{
    for (const ParseCase& c : kParseCases) {
        if (c.kind != FormatKind::Refused) continue;
        SCOPED_TRACE(c.id);
        ValueFormat format;
        // Set beforehand so that the check below proves parse_format cleared it, not that the
        // field started at 0.
        format.conversion = 'G';
        parse_format(c.text, &format);
        EXPECT_EQ(format.conversion, 0);
        EXPECT_STREQ(format.spec, "");
        EXPECT_TRUE(format.prefix.empty() && format.suffix.empty());
    }
}

std::string formatted(const ValueFormat& format, double x)
{
    char field[kMaxFieldBytes];
    // A negative count marks a value the conversion cannot show, such as NaN under "%d"; the
    // marker then stands alone, without prefix or suffix.
    int n = format_number(format, x, field);
    if (n < 0) return "<missing>";
    // The field is taken by its length n. For "x=%10.3g%%" the literal "%%" must already be a
    // single "%" in the suffix, or the result would differ from printf's.
    return format.prefix + std::string(field, n) + format.suffix;
}

std::vector<double> sampleValues()
{
    // Both zeros, the smallest subnormal, the largest doubles, infinities and NaNs of either sign,
    // and values that round up to another power of ten: 999999.5 becomes 1E+06 under "%G".
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 2.5, -2.5, 1e-300, 4.9e-324,
                                  DBL_MAX, -DBL_MAX, 9.969209968386869e36, 123456789.0,
                                  0.1, 1.0 / 3.0, 99999.95, 999999.5, 1e15, 1e16, 1e17,
                                  INFINITY, -INFINITY, NAN, -NAN, 3.4028234663852886e38};
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 400; ++i) {
        // Seven decimals from 0 to just under 10, scaled by a power of two with exponent -40 to
        // 39, with either sign.
        double mantissa = static_cast<double>(random() % 100000000) / 1e7;
        int exponent = static_cast<int>(random() % 80) - 40;
        double x = std::ldexp(mantissa, exponent) * (random() % 2 ? 1 : -1);
        // Odd entries pass through float, giving doubles that hold only a float's precision.
        values.push_back(i % 2 ? static_cast<double>(static_cast<float>(x)) : x);
    }
    return values;
}

// Every accepted real format, applied to values of every kind, agrees with printf of the
// format text itself (literal text, "%%", flags, width and precision included).
TEST(ValueFormat, RealFormatsMatchPrintf)
{
    const char* formats[] = {"%G", "%g", "%e", "%E", "%f", "%.0G", "%.0e", "%.0f", "%.17g",
                             "%.99e", "%.99f", "%12.4G", "%-12.4G|", "%+G", "% G", "%+ G",
                             "%012.3e", "%-012.3e", "%0+15f", "%#G", "%#.0f", "x=%10.3g%%",
                             "<%99G>", "%#012.5e", "%1G", "%05G"};
    std::vector<double> values = sampleValues();
    for (const char* text : formats) {
        SCOPED_TRACE(text);
        ValueFormat format;
        // The parse must succeed as Real before the text goes to snprintf below, which needs
        // exactly one conversion that takes a double.
        ASSERT_EQ(parse_format(text, &format), FormatKind::Real);
        for (double x : values) {
            // The longest result is -DBL_MAX under "%.99f": sign, 309 digits, point and 99
            // decimals make 410 characters, so nothing is cut short.
            char expected[1024];
            snprintf(expected, sizeof expected, text, x);
            ASSERT_EQ(formatted(format, x), expected) << "value " << x;
        }
    }
}

struct IntegerCase {
    const char* id;
    const char* text;
    double value;
    const char* expected;
};

// Values are rounded to the nearest integer first, with halves going up: 2.5 gives 3, -2.5 gives
// -2. vf-3.5 lies just under a half and would come out as 1 if 0.5 were simply added and the sum
// floored. The limit is the signed 64-bit range: -2^63 prints, 9.3e18 is missing. Under %x and %u
// a negative appears as its 64-bit two's complement.
const IntegerCase kIntegerCases[] = {
    {"vf-3.1", "%4d", 7.0, "   7"},
    {"vf-3.2", "%d", 2.5, "3"},
    {"vf-3.3", "%d", -2.5, "-2"},
    {"vf-3.4", "%d", -2.6, "-3"},
    {"vf-3.5", "%d", 0.49999999999999994, "0"},
    {"vf-3.6", "%i", 1e15 + 0.5, "1000000000000001"},
    {"vf-3.7", "%d", 9.2e18, "9200000000000000000"},
    {"vf-3.8", "%d", 9.3e18, "<missing>"},
    {"vf-3.9", "%d", -9223372036854775808.0, "-9223372036854775808"},
    {"vf-3.10", "%d", DBL_MAX, "<missing>"},
    {"vf-3.11", "%d", NAN, "<missing>"},
    {"vf-3.12", "%d", INFINITY, "<missing>"},
    {"vf-3.13", "%x", 255.0, "ff"},
    {"vf-3.14", "%#X", 254.6, "0XFF"},
    {"vf-3.15", "%o", 8.0, "10"},
    {"vf-3.16", "%x", -1.0, "ffffffffffffffff"},
    {"vf-3.17", "%u", -1.0, "18446744073709551615"},
    {"vf-3.18", "%-5d|", 42.0, "42   |"},
    {"vf-3.19", "%+.3d", 5.0, "+005"},
    {"vf-3.20", "%05d%%", -42.0, "-0042%"},
};

TEST(ValueFormat, IntegerConversions)
{
    for (const IntegerCase& c : kIntegerCases) {
        SCOPED_TRACE(c.id);
        ValueFormat format;
        ASSERT_EQ(parse_format(c.text, &format), FormatKind::Integer);
        EXPECT_EQ(formatted(format, c.value), c.expected);
    }
}

struct WholeCase {
    const char* id;
    double value;
    const char* expected;
};

// The default of stored integers: whole numbers of 1e6 and more print every digit, up to
// the last integer that every double below it holds.
const WholeCase kWholeCases[] = {
    {"vf-4.1", 1031161.0, "1031161"},
    {"vf-4.2", 1000000.0, "1000000"},
    {"vf-4.3", -1000000.0, "-1000000"},
    {"vf-4.4", 2147483647.0, "2147483647"},
    {"vf-4.5", -2147483648.0, "-2147483648"},
    {"vf-4.6", 9007199254740991.0, "9007199254740991"},
    {"vf-4.7", 9007199254740992.0, "9.0072E+15"},
    {"vf-4.8", 1031161.5, "1.03116E+06"},
    {"vf-4.9", 999999.0, "999999"},
};

TEST(ValueFormat, WholeNumbersInFull)
{
    ValueFormat format;
    // No text is parsed here: whole_number_format fills the format itself. That one format must
    // serve every row, with full digits or %G chosen by the value: 2^53 - 1 prints in full, 2^53
    // as 9.0072E+15.
    whole_number_format(&format);
    for (const WholeCase& c : kWholeCases)
        EXPECT_EQ(formatted(format, c.value), c.expected) << c.id;
}

// vf-4.10: every value that %G shows whole, and every value that is no whole number of 1e6
// or more, prints exactly as under %G.
TEST(ValueFormat, WholeFormatIsGWhereGShowsEveryDigit)
{
    ValueFormat format;
    whole_number_format(&format);
    std::vector<double> values = sampleValues();
    for (double x = -1001000.0; x <= 1001000.0; x += 997.0) values.push_back(x);
    // Each integer up to 999999, the largest that the six digits of %G show in full.
    for (double x = 999000.0; x < 1000000.0; ++x) values.push_back(x);
    for (double x : values) {
        const double magnitude = std::fabs(x);
        // Leaves out only the values printed in full, for example 123456789. NaN fails the first
        // comparison and infinities the last, so both are still checked against %G, as are whole
        // numbers from 2^53 up.
        if (x == std::trunc(x) && magnitude >= 1e6 && magnitude < 0x1p53) continue;
        char expected[1024];
        snprintf(expected, sizeof expected, "%G", x);
        ASSERT_EQ(formatted(format, x), expected) << "value " << x;
    }
}

}  // namespace
