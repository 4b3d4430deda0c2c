// calendar_test.cpp: the calendar module against references of its own kind: the dates that
// ncdump -t prints in each calendar (from a file that ncgen makes at test time), the units
// library's coefficients where it counts the same calendar (standard, from year 1), and facts
// of the calendars themselves.
#include "access/calendar.h"
#include "access/unitLib.h"
#include "fixture_file.h"
#include "zellib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A calendar name or unit text that is not accepted is reported with ADD_FAILURE, because the
// fatal ASSERT forms cannot be used in a function that returns a value. The caller goes on with
// whatever the unit then holds, so one bad row does not stop the rest of its table.
TimeUnit unitOf(const char* calendarName, const std::string& text)
{
    TimeUnit unit{};
    std::string reason;
    // A null name gives the standard calendar, so rows without a calendar attribute need no
    // special case.
    const std::optional<Calendar> calendar = calendar_named(calendarName);
    if (!calendar) ADD_FAILURE() << "calendar " << calendarName;
    else if (!parse_time_unit(text, *calendar, &unit, &reason))
        ADD_FAILURE() << text << ": " << reason;
    return unit;
}

// Gives the printed text, or "(refused)" when format_time_value returns a negative length. No date
// looks like that marker, so a table can expect a refusal in the same column as a date.
std::string formatted(double value, const TimeUnit& unit)
{
    char text[kTimeTextBytes];
    const int length = format_time_value(value, unit, text);
    // The string is built from the returned length and does not depend on a terminating zero in
    // the buffer.
    return length < 0 ? "(refused)" : std::string(text, static_cast<size_t>(length));
}

// One scalar variable of the ncdump file; a null calendar leaves the attribute out.
struct TimeVariable {
    const char* calendar;
    std::string units;
    double value;
};

// ncdump -t prints "1990-01-01", "1990-01-01 06", "1990-01-01 06:30" or
// "1990-01-01 06:30:0.500000"; written here as YYYY-MM-DDTHH:MM:SS[.fff] to the millisecond.
std::string isoFromNcdump(const std::string& text)
{
    long year = 0;
    int month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    const char* form = "%ld-%d-%d %d:%d:%lf";
    // Three fields are enough, because ncdump drops the parts of the time that are 0: "1990-01-01
    // 06" fills four, and minute and second keep their 0. The %ld takes a leading minus, so
    // "-0001-01-01" gives year -1 and the dashes after it still match as separators.
    if (sscanf(text.c_str(), form, &year, &month, &day, &hour, &minute, &second) < 3)
        return "unreadable: " + text;
    // Working in whole milliseconds keeps the seconds and the fraction consistent: 0.500000 gives
    // 500, which is 0 seconds and ".500".
    const long millis = std::lround(second * 1000);
    char iso[64];
    // The sign is written apart from the year because %04ld counts the minus in its width: -1
    // would come out as "-001" where "-0001" is wanted.
    const int length = snprintf(iso, sizeof iso, "%s%04ld-%02d-%02dT%02d:%02d:%02ld",
                                year < 0 ? "-" : "", std::labs(year), month, day, hour, minute,
                                millis / 1000);
    std::string out(iso, static_cast<size_t>(length));
    if (millis % 1000 == 0) return out;
    snprintf(iso, sizeof iso, ".%03ld", millis % 1000);
    out += iso;
    // Cuts the trailing zeros, so ".500" ends as ".5" and ".020" as ".02". The return above has
    // already dealt with a fraction of 0, so a digit other than 0 follows the point and the cut
    // cannot reach the seconds.
    return out.substr(0, out.find_last_not_of('0') + 1);
}

// A CDL text with the scalar variables v0, v1, ... in the order given.
std::string timesCdl(const std::vector<TimeVariable>& variables)
{
    std::string cdl = "netcdf times {\nvariables:\n";
    std::string data = "data:\n";
    char value[40];
    // Each variable adds to two texts, its declaration to cdl and its value to data, because CDL
    // wants all declarations before the data section. The name carries its own leading space,
    // which gives lines such as " double v0; v0:units = ...".
    for (size_t i = 0; i < variables.size(); ++i) {
        const std::string name = " v" + std::to_string(i);
        cdl += " double" + name + ";" + name + ":units = \"" + variables[i].units + "\";\n";
        if (variables[i].calendar)
            cdl += name + ":calendar = \"" + variables[i].calendar + "\";\n";
        // 17 significant digits bring a double back unchanged, so ncgen stores the very value that
        // the module under test is given.
        snprintf(value, sizeof value, "%.17g", variables[i].value);
        data += name + " = " + value + ";\n";
    }
    return cdl + data + "}\n";
}

// The dates ncdump -t prints for the variables, in their order, as isoFromNcdump writes them.
std::vector<std::string> ncdumpDates(const std::string& name,
                                     const std::vector<TimeVariable>& variables)
{
    // The name becomes the file name in the shared temporary directory, so each caller passes its
    // own; two tests with one name would write over each other's files.
    const std::string base = zeltest::temp_dir() + "/" + name;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before ncgen reads it.
    std::ofstream(base + ".cdl") << timesCdl(variables);
    const std::string ncgen = std::string(ZEL_NCGEN) + " -b -o " + base + ".nc " + base + ".cdl";
    if (std::system(ncgen.c_str()) != 0) throw std::runtime_error("failed: " + ncgen);
    FILE* dump = popen((std::string(ZEL_NCDUMP) + " -t " + base + ".nc").c_str(), "r");
    if (!dump) throw std::runtime_error("cannot run ncdump");
    // A variable whose line is missing from the dump keeps this text and fails its own comparison,
    // while the dates of the others stay at their own index.
    std::vector<std::string> dates(variables.size(), "not printed");
    char line[256];
    for (size_t i; fgets(line, sizeof line, dump);) {
        char date[64];
        // Only data lines give both fields: a line with v0:units stops matching at the colon,
        // after one. The count is tested first because i has no value until sscanf sets it, and
        // the bound on i keeps the write inside dates. The width 63 leaves room for the
        // terminating zero.
        if (sscanf(line, " v%zu = \"%63[^\"]\"", &i, date) == 2 && i < dates.size())
            dates[i] = isoFromNcdump(date);
    }
    pclose(dump);
    return dates;
}

// cal-1.*: values printed as ncdump -t prints them. Dates that ncdump gets wrong are left out:
// it names the first day of the reform 1582-10-05 (then goes on with 10-16), ignores time
// zones, counts months and years as calendar months and years, and does not know "ms".
TEST(Calendar, FormatsAsNcdump)
{
    // The rows sit at the edges of each calendar. In the standard one 1582-10-01 to 1582-10-04 are
    // days 0 to 3 and 1582-10-15 is day 4, so value 5 prints 1582-10-16; 577736 days after
    // 0001-01-01 is 1582-10-04 again, reached from far away. In noleap, 36.5 hours after
    // 2000-02-28 12:00 is 2000-03-02 00:30, with no February 29 between.
    struct {
        const char* id;
        TimeVariable variable;
    } cases[] = {
        {"cal-1.1", {"standard", "days since 1582-10-01", 3}},
        {"cal-1.2", {"standard", "days since 1582-10-01", 5}},
        {"cal-1.3", {"standard", "days since 1582-10-01", -1}},
        {"cal-1.4", {"standard", "days since 0001-01-01", 577736}},
        {"cal-1.5", {"standard", "days since 0001-01-01", 730000}},
        {"cal-1.6", {"GREGORIAN", "days since 1500-02-28", 1.5}},
        {"cal-1.7", {nullptr, "days since 1900-01-01", 25567}},
        {"cal-1.8", {nullptr, "days since 1900-1-1 00:00:0.0", 1.2345678}},
        {"cal-1.9", {"standard", "minutes since 2000-01-01 00:00", 1439.5}},
        {"cal-1.10", {"proleptic_gregorian", "days since -0001-01-01", 366}},
        {"cal-1.11", {"proleptic_gregorian", "days since 1582-10-01", 10}},
        {"cal-1.12", {"noleap", "hours since 2000-02-28 12:00", 36.5}},
        {"cal-1.13", {"365_day", "hours since 2000-02-28 12:00", 8760}},
        {"cal-1.14", {"all_leap", "days since 1990-01-01", 59}},
        {"cal-1.15", {"366_day", "days since 1990-01-01", 366}},
        {"cal-1.16", {"360_day", "days since 2000-01-01", 59}},
        {"cal-1.17", {"360_day", "days since 2000-01-01", -1}},
        {"cal-1.18", {"julian", "seconds since 1900-01-01T06:30:00Z", 0.5}},
        {"cal-1.19", {"julian", "days since 1900-02-28", 1}},
        {"cal-1.20", {"julian", "days since 1582-10-01", 10}},
    };
    // All rows go into one file as v0, v1 and so on, so ncgen and ncdump run once and the row
    // number is also the index of its date.
    std::vector<TimeVariable> variables;
    for (const auto& c : cases) variables.push_back(c.variable);
    const std::vector<std::string> dates = ncdumpDates("formats", variables);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TimeVariable& v = cases[i].variable;
        EXPECT_EQ(formatted(v.value, unitOf(v.calendar, v.units)), dates[i]) << cases[i].id;
    }
}

// cal-2.*: a value x in one unit and slope * x + intercept in the other name the same moment,
// which ncdump -t is asked to print twice.
TEST(Calendar, CoefficientsKeepTheMomentForNcdump)
{
    // The pairs change the unit, the start date or both, some across the reform. In cal-2.2,
    // 1582-10-20 is day 9 after 1582-10-01 because ten dates are skipped, so 30 becomes 21;
    // counting the skipped dates would give 11.
    struct {
        const char* id;
        const char* calendar;
        const char* from;
        const char* to;
        double x;
    } cases[] = {
        {"cal-2.1", "standard", "hours since 1900-01-01", "days since 2000-01-01", 12345.5},
        {"cal-2.2", "standard", "days since 1582-10-01", "days since 1582-10-20", 30},
        {"cal-2.3", "standard", "days since 1500-01-01", "hours since 1600-01-01", 100},
        {"cal-2.4", "proleptic_gregorian", "days since 1500-01-01", "hours since 1600-01-01", 100},
        {"cal-2.5", "julian", "days since 1500-01-01", "seconds since 2000-01-01 06:00", 59.25},
        {"cal-2.6", "noleap", "hours since 1900-01-01", "days since 2000-03-01", 1000},
        {"cal-2.7", "all_leap", "days since 1900-03-01", "days since 2000-01-01", 10},
        {"cal-2.8", "360_day", "days since 2000-02-30", "hours since 1999-12-30 12:00", 0.5},
    };
    std::vector<TimeVariable> variables;
    for (const auto& c : cases) {
        double slope = 0, intercept = 0;
        time_unit_coeffs(unitOf(c.calendar, c.from), unitOf(c.calendar, c.to), &slope, &intercept);
        // Two variables are added for each row, the value as given at 2 * i and the converted one
        // at 2 * i + 1. Both are printed by ncdump, so a mistake in format_time_value cannot hide
        // one in the coefficients.
        variables.push_back({c.calendar, c.from, c.x});
        variables.push_back({c.calendar, c.to, slope * c.x + intercept});
    }
    const std::vector<std::string> dates = ncdumpDates("moments", variables);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(dates[2 * i + 1], dates[2 * i]) << cases[i].id;
}

// cal-3.*: in the standard calendar from year 1 the units library counts the same days, so
// its coefficients are a reference for the date forms, zones and unit names.
TEST(Calendar, StandardCoefficientsAsUnitsLibrary)
{
    // The rows vary the spelling as well as the dates: short unit names, one-digit months, T or a
    // space before the time, and zones written Z, UTC, +05:30, +0530 or -6. A zone is subtracted
    // to reach UTC: 00:00 +05:30 is 18:30 of the day before, so cal-3.6 has the intercept -5.5
    // hours, and 12:00 -6 in cal-3.7 is 18:00, or 64800 seconds.
    struct {
        const char* id;
        const char* from;
        const char* to;
    } cases[] = {
        {"cal-3.1", "hours since 1900-01-01", "days since 2000-01-01"},
        {"cal-3.2", "days since 1582-10-04", "days since 1582-10-15"},
        {"cal-3.3", "days since 1500-02-29", "sec since 1700-03-01"},
        {"cal-3.4", "d since 1990-1-1", "min since 1990-01-01 00:00:00"},
        {"cal-3.5", "days since 1990-01-01T06:30:00Z", "hr since 1990-01-01 00:00:0.0"},
        {"cal-3.6", "days since 1990-01-01 00:00 +05:30", "h since 1990-01-01"},
        {"cal-3.7", "days since 1990-01-01 12:00 -6", "s since 1990-01-01 00:00 UTC"},
        {"cal-3.8", "weeks since 1990-01-01T00:00:00+0530", "ms since 1989-12-31 23:59:59.5"},
        {"cal-3.9", "years since 1990-01-01", "months since 1990-01-01"},
        {"cal-3.10", "common_year SINCE 0001-01-01", "days since 2000-01-01Z"},
    };
    // ncopts is global to the process, so the value found here is kept and put back after the
    // loop. NC_VERBOSE without NC_FATAL lets an error be printed without ending the program.
    const int savedOptions = ncopts;
    ncopts = NC_VERBOSE;
    for (const auto& c : cases) {
        double slope = 0, intercept = 0, refSlope = 0, refIntercept = 0;
        time_unit_coeffs(unitOf("standard", c.from), unitOf("standard", c.to), &slope, &intercept);
        // The reference must exist before anything is compared with it; otherwise the zeros set
        // above would be taken for the library's answer.
        ASSERT_EQ(unitCoeffs(c.from, c.to, &refSlope, &refIntercept), 0) << c.id;
        EXPECT_DOUBLE_EQ(slope, refSlope) << c.id;
        // The tolerance grows with the intercept, since the rounding error of a large offset does
        // too: 64800 allows 6.48e-8. The floor of 1 keeps it at 1e-12 for intercepts near 0, where
        // a purely relative limit would shrink to nothing.
        const double tolerance = 1e-12 * std::max(1.0, std::fabs(refIntercept));
        EXPECT_NEAR(intercept, refIntercept, tolerance) << c.id;
    }
    ncopts = savedOptions;
}

// cal-4.*: days between two dates, read both as a date's value and as the intercept between
// two "days since" units.
TEST(Calendar, DaysBetweenDates)
{
    // The same pair of dates is repeated over calendars to show where they part: 1582-10-04 to
    // 1582-10-15 is 1 day in the standard calendar and 11 in the other two. Years are counted with
    // a year 0, so -0001 to 0001 is two years, 720 days in 360_day. Year 0 is a leap year in the
    // standard and proleptic calendars.
    struct {
        const char* id;
        const char* calendar;
        const char* from;
        const char* to;
        double days;
    } cases[] = {
        {"cal-4.1", "standard", "2000-01-01", "2001-01-01", 366},
        {"cal-4.2", "proleptic_gregorian", "2000-01-01", "2001-01-01", 366},
        {"cal-4.3", "noleap", "2000-01-01", "2001-01-01", 365},
        {"cal-4.4", "all_leap", "2000-01-01", "2001-01-01", 366},
        {"cal-4.5", "360_day", "2000-01-01", "2001-01-01", 360},
        {"cal-4.6", "julian", "2000-01-01", "2001-01-01", 366},
        {"cal-4.7", "standard", "1900-01-01", "1901-01-01", 365},
        {"cal-4.8", "julian", "1900-01-01", "1901-01-01", 366},
        {"cal-4.9", "all_leap", "1900-01-01", "1901-01-01", 366},
        {"cal-4.10", "standard", "1582-10-04", "1582-10-15", 1},
        {"cal-4.11", "proleptic_gregorian", "1582-10-04", "1582-10-15", 11},
        {"cal-4.12", "julian", "1582-10-04", "1582-10-15", 11},
        {"cal-4.13", "proleptic_gregorian", "-0001-01-01", "0000-01-01", 365},
        {"cal-4.14", "proleptic_gregorian", "0000-01-01", "0001-01-01", 366},
        {"cal-4.15", "julian", "-0004-01-01", "-0003-01-01", 366},
        {"cal-4.16", "360_day", "-0001-01-01", "0001-01-01", 720},
        {"cal-4.18", "standard", "0000-01-01", "0001-01-01", 366},
        {"cal-4.19", "standard", "0000-02-28", "0000-03-01", 2},
    };
    for (const auto& c : cases) {
        const TimeUnit since = unitOf(c.calendar, std::string("days since ") + c.from);
        double value = 0, slope = 0, intercept = 0;
        std::string reason;
        EXPECT_TRUE(date_value(c.to, since, &value, &reason)) << c.id << ": " << reason;
        // Whole days are held exactly by a double, so the comparison needs no tolerance.
        EXPECT_EQ(value, c.days) << c.id;
        const TimeUnit untilTo = unitOf(c.calendar, std::string("days since ") + c.to);
        // The conversion runs from the later unit to the earlier one. Value 0 of "days since to"
        // is the date itself, so its value in the other unit, which is the intercept, must be the
        // same number of days that date_value gave.
        time_unit_coeffs(untilTo, since, &slope, &intercept);
        EXPECT_EQ(intercept, c.days) << c.id;
    }
}

// cal-4.17: month and year keep the units library's fixed lengths in every calendar.
TEST(Calendar, MonthAndYearLengthsAreFixed)
{
    // The expected lengths are asked of the units library and not written here, so the test holds
    // the module to that library's own year and month.
    double yearDays = 0, monthDays = 0, intercept = 0;
    ASSERT_EQ(unitCoeffs("year", "day", &yearDays, &intercept), 0);
    ASSERT_EQ(unitCoeffs("month", "day", &monthDays, &intercept), 0);
    // These calendars have years of 360, 365 and 365.25 days on average, so a module that took the
    // length of a year from the calendar would fail here. Both units start on the same date; only
    // the slope is checked, and the intercept is just a place for the result.
    for (const char* calendar : {"360_day", "noleap", "julian"}) {
        const TimeUnit days = unitOf(calendar, "days since 2000-01-01");
        double slope = 0;
        time_unit_coeffs(unitOf(calendar, "years since 2000-01-01"), days, &slope, &intercept);
        EXPECT_DOUBLE_EQ(slope, yearDays) << calendar;
        time_unit_coeffs(unitOf(calendar, "months since 2000-01-01"), days, &slope, &intercept);
        EXPECT_DOUBLE_EQ(slope, monthDays) << calendar;
    }
}

// cal-5.*: the printed form: milliseconds rounded and shown only when not 0, UTC, years
// outside 0..9999, and the values that have no date.
TEST(Calendar, FormattedText)
{
    // Rounding to the millisecond has to carry into every larger field: 59.9996 seconds prints as
    // the next full minute and 86399.9996 as the next day, never as second 60. Below the start it
    // works the same way, -0.0016 becoming 2 milliseconds before midnight. NaN, infinity and 1e12
    // days are refused.
    struct {
        const char* id;
        const char* calendar;
        const char* units;
        double value;
        const char* text;
    } cases[] = {
        {"cal-5.1", "standard", "seconds since 2000-01-01", 0.25, "2000-01-01T00:00:00.25"},
        {"cal-5.2", "standard", "seconds since 2000-01-01", 59.9996, "2000-01-01T00:01:00"},
        {"cal-5.3", "standard", "seconds since 2000-01-01", 86399.9996, "2000-01-02T00:00:00"},
        {"cal-5.4", "standard", "seconds since 2000-01-01", -0.0016, "1999-12-31T23:59:59.998"},
        {"cal-5.5", "standard", "days since 1990-01-01 00:00 +05:30", 0, "1989-12-31T18:30:00"},
        {"cal-5.6", "standard", "days since 1582-10-04", 1, "1582-10-15T00:00:00"},
        {"cal-5.7", "standard", "days since 0001-01-01", -1, "0000-12-31T00:00:00"},
        {"cal-5.8", "julian", "days since 0000-01-01", -365, "-0001-01-01T00:00:00"},
        {"cal-5.9", "noleap", "days since 9999-12-31", 1, "10000-01-01T00:00:00"},
        {"cal-5.10", "standard", "days since 2000-01-01", NAN, "(refused)"},
        {"cal-5.11", "standard", "days since 2000-01-01", -INFINITY, "(refused)"},
        {"cal-5.12", "standard", "days since 2000-01-01", 1e12, "(refused)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatted(c.value, unitOf(c.calendar, c.units)), c.text) << c.id;
}

// cal-5.13: every day printed and read back gives its own value, across the reform, century
// years and years before 1, in each calendar (the standard one from its year 1).
TEST(Calendar, EveryDayReadsBack)
{
    for (const char* calendar :
         {"standard", "proleptic_gregorian", "noleap", "all_leap", "360_day", "julian"}) {
        // The start at 06:00 puts a time of day into each printed text, so reading back must take
        // the six hours into account to reach a whole number again.
        const TimeUnit unit = unitOf(calendar, "days since 0001-01-01 06:00");
        // In the standard calendar day -366 is 0000-01-01, as year 0 has 366 days, and earlier
        // dates are refused. The other calendars go about 410 years further back.
        const long first = std::string(calendar) == "standard" ? -366 : -150000;
        long failures = 0;
        // The upper end lies past the year 2000, well beyond day 577737, which is 1582-10-15 in
        // the standard calendar. Three failures end a calendar's loop, so a broken rule gives a
        // few messages and not hundreds of thousands.
        for (long day = first; day < 800000 && failures < 3; ++day) {
            double value = -1;
            // The value must come back exactly. A refused day fails here too, because "(refused)"
            // is then read as a date.
            if (!date_value(formatted(day, unit), unit, &value) || value != day) {
                ADD_FAILURE() << calendar << " day " << day << ": " << formatted(day, unit)
                              << " reads " << value;
                ++failures;
            }
        }
    }
}

// cal-6.*: calendar names, in any case; an absent attribute is standard.
TEST(Calendar, Names)
{
    const struct {
        const char* name;
        Calendar calendar;
    } known[] = {
        {"standard", Calendar::Standard}, {"Gregorian", Calendar::Standard},
        {"PROLEPTIC_GREGORIAN", Calendar::ProlepticGregorian}, {"noleap", Calendar::NoLeap},
        {"365_day", Calendar::NoLeap}, {"all_leap", Calendar::AllLeap},
        {"366_DAY", Calendar::AllLeap}, {"360_day", Calendar::Day360},
        {"Julian", Calendar::Julian},
    };
    for (const auto& k : known) {
        EXPECT_EQ(calendar_named(k.name), k.calendar) << k.name;
        // The name the module gives for a calendar must itself be accepted and lead back to the
        // same calendar, also when the row used another spelling, such as 365_day.
        EXPECT_EQ(calendar_named(calendar_name(k.calendar)), k.calendar) << k.name;
    }
    EXPECT_EQ(calendar_named(nullptr), Calendar::Standard);
    // Names are compared whole: a trailing space is not trimmed, and "julian_day" is not accepted
    // because it begins with a known name.
    for (const char* unknown : {"none", "", "xyz", "standard ", "julian_day"})
        EXPECT_EQ(calendar_named(unknown), std::nullopt) << '"' << unknown << '"';
}

// cal-7.*: texts that are no time unit, or name a date the calendar does not have.
TEST(Calendar, Refusals)
{
    // The common reason for a text whose date part does not have the expected form, as opposed to
    // a well-formed date or time that is out of range.
    const char* const kForm = "expected a date YYYY-MM-DD, optionally a time hh:mm[:ss] and a zone";
    // The rows also fix which reason wins. A zone after a bare date has a reason of its own, not
    // the general one. A three-digit month is refused although 1990-1-1 is accepted elsewhere, and
    // a seconds point needs digits after it. In cal-7.18 the reason quotes the unit without its
    // leading space, and cal-7.19 shows that a unit with its own origin is not a unit of time.
    struct {
        const char* id;
        const char* calendar;
        const char* text;
        const char* reason;
    } cases[] = {
        {"cal-7.1", "noleap", "days since 2000-02-29",
         "2000-02-29 is not a date of the noleap calendar"},
        {"cal-7.2", "standard", "days since 1582-10-05",
         "1582-10-05 is not a date of the standard calendar"},
        {"cal-7.3", "standard", "days since 1582-10-14 12:00",
         "1582-10-14 is not a date of the standard calendar"},
        {"cal-7.4", "standard", "days since 1900-02-29",
         "1900-02-29 is not a date of the standard calendar"},
        {"cal-7.5", "360_day", "days since 2000-02-31",
         "2000-02-31 is not a date of the 360_day calendar"},
        {"cal-7.6", "standard", "days since -0001-12-31",
         "-0001-12-31 is not a date of the standard calendar"},
        {"cal-7.7", "julian", "days since 1990-13-01",
         "1990-13-01 is not a date of the julian calendar"},
        {"cal-7.8", "standard", "days since 1990-01-01 24:00", "time of day out of range"},
        {"cal-7.9", "standard", "days since 1990-01-01 00:00 +24", "time-zone offset out of range"},
        {"cal-7.10", "standard", "days since 1990-01-01 -6",
         "a time-zone offset needs a time of day before it"},
        {"cal-7.11", "standard", "days since 1990/01/01", kForm},
        {"cal-7.12", "standard", "days since 1990-01-01 00:00 today", kForm},
        {"cal-7.13", "standard", "days since 1990-001-01", kForm},
        {"cal-7.14", "standard", "days since 1990-01-01 00:00:00.", kForm},
        {"cal-7.15", "standard", "days since", kForm},
        {"cal-7.16", "standard", "days", "expected \"<unit> since <date>\""},
        {"cal-7.17", "standard", "dayssince 1990-01-01", "expected \"<unit> since <date>\""},
        {"cal-7.18", "standard", " meters since 1990-01-01", "\"meters\" is not a unit of time"},
        {"cal-7.19", "standard", "s @ 2000-01-01 since 1990-01-01",
         "\"s @ 2000-01-01\" is not a unit of time"},
        {"cal-7.20", "standard", "since 1990-01-01", "expected \"<unit> since <date>\""},
    };
    for (const auto& c : cases) {
        TimeUnit unit{};
        std::string reason;
        // The calendar is dereferenced without a check, so each name in the table must be one that
        // calendar_named knows.
        EXPECT_FALSE(parse_time_unit(c.text, *calendar_named(c.calendar), &unit, &reason)) << c.id;
        // The whole text is compared, so a reworded message in the module has to be changed here
        // as well.
        EXPECT_EQ(reason, c.reason) << c.id;
    }
    double value = -1;
    std::string reason;
    const TimeUnit days = unitOf("standard", "days since 2000-01-01");
    // date_value takes the calendar from the unit it is given and refuses a missing date with the
    // same words as parse_time_unit.
    EXPECT_FALSE(date_value("2000-02-30", days, &value, &reason)) << "cal-7.21";
    EXPECT_EQ(reason, "2000-02-30 is not a date of the standard calendar") << "cal-7.21";
}

}  // namespace

namespace {

// cal-8.*: the days of time values and the starts of days, for the tools that place times in
// calendar periods: each row's value falls in its day, which starts at `start` and is
// followed by the day starting at `next`; null days do not exist in the calendar.
TEST(Calendar, DaysOfValues)
{
    // Values before the start must go down to the day they lie in, not toward 0: in cal-8.8 the
    // value -0.5 belongs to the day that starts at -1. In cal-8.7 the unit starts at noon, so its
    // own day begins at -0.5 and ends at 0.5. In cal-8.4 the day after 1582-10-04 starts at 4,
    // although its date is 1582-10-15.
    struct {
        const char* id;
        const char* calendar;
        const char* units;
        double value;
        CalendarDay day;
        double start, next;
    } rows[] = {
        {"cal-8.1", nullptr, "days since 2000-01-01", 59.5, {2000, 2, 29}, 59, 60},
        {"cal-8.2", "noleap", "days since 2000-01-01", 59.5, {2000, 3, 1}, 59, 60},
        {"cal-8.3", "360_day", "hours since 2000-01-01", 24 * 59.5, {2000, 2, 30}, 24 * 59,
         24 * 60},
        {"cal-8.4", "standard", "days since 1582-10-01", 3.5, {1582, 10, 4}, 3, 4},
        {"cal-8.5", "standard", "days since 1582-10-01", 4.5, {1582, 10, 15}, 4, 5},
        {"cal-8.6", "julian", "days since 1900-02-28", 1, {1900, 2, 29}, 1, 2},
        {"cal-8.7", "all_leap", "days since 2001-01-01 12:00", -0.25, {2001, 1, 1}, -0.5, 0.5},
        {"cal-8.8", "noleap", "days since 0000-01-01", -0.5, {-1, 12, 31}, -1, 0},
    };
    for (const auto& row : rows) {
        CalendarDay day{};
        double start = 0, next = 0;
        // Fatal, because the day found here is the input of the two calls below.
        ASSERT_TRUE(time_value_day(row.value, row.units, row.calendar, &day)) << row.id;
        EXPECT_EQ(day.year, row.day.year) << row.id;
        EXPECT_EQ(day.month, row.day.month) << row.id;
        EXPECT_EQ(day.day, row.day.day) << row.id;
        // The flag chooses between the start of the day itself and, when true, the start of the
        // day after it; together they bound the day.
        ASSERT_TRUE(day_time_value(day, false, row.units, row.calendar, &start)) << row.id;
        ASSERT_TRUE(day_time_value(day, true, row.units, row.calendar, &next)) << row.id;
        EXPECT_EQ(start, row.start) << row.id;
        EXPECT_EQ(next, row.next) << row.id;
    }
    double value = 0;
    // Refused in turn are a February 29 of a common year, a date skipped by the reform, a unit
    // text without "since", an unknown calendar and a value too large to have a date.
    EXPECT_FALSE(day_time_value({2001, 2, 29}, false, "days since 2000-01-01", nullptr, &value));
    EXPECT_FALSE(day_time_value({1582, 10, 10}, false, "days since 2000-01-01", "gregorian",
                                &value));
    EXPECT_FALSE(day_time_value({2000, 1, 1}, false, "days", nullptr, &value));
    CalendarDay day{};
    EXPECT_FALSE(time_value_day(1, "days since 2000-01-01", "none", &day));
    EXPECT_FALSE(time_value_day(1e300, "days since 2000-01-01", nullptr, &day));
    double slope = 0, intercept = 0;
    ASSERT_TRUE(time_conversion("hours since 2000-01-02", "days since 2000-01-01", "noleap",
                                &slope, &intercept));
    // The slope is 1/24 and the intercept 1, the day between the two starts, so 36 hours give 1.5
    // + 1 = 2.5.
    EXPECT_EQ(slope * 36 + intercept, 2.5);
}

}  // namespace
