// calendar.cpp: day counts of the CF calendars, the reading of "<unit> since <date>" and of
// dates, and the printing of time values as dates. A moment is a whole day number plus the
// seconds into that day, so that epochs centuries apart keep every digit of their difference;
// unit lengths come from the units library's database (unitSeconds in unit_database.cpp).
// The calendar depends on that database only, never on unitLib, which converts its "since"
// units through this module.
#include "access/calendar.h"

#include "access/unit_database.h"

#include <strings.h>

#include <cmath>
#include <cstdio>

namespace {

// ---------------------------------------------------------------------------------------
// Names and day counts
// ---------------------------------------------------------------------------------------

struct CalendarName {
    const char* name;
    Calendar calendar;
};

// The first name of each calendar is its CF name.
constexpr CalendarName kCalendarNames[] = {
    {"standard", Calendar::Standard},   {"gregorian", Calendar::Standard},
    {"proleptic_gregorian", Calendar::ProlepticGregorian},
    {"noleap", Calendar::NoLeap},       {"365_day", Calendar::NoLeap},
    {"all_leap", Calendar::AllLeap},    {"366_day", Calendar::AllLeap},
    {"360_day", Calendar::Day360},      {"julian", Calendar::Julian},
};

constexpr long kDaySeconds = 86400;

struct CivilDate {
    long year;
    int month, day;
};

constexpr long floorDiv(long a, long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days before a month in a year that starts on March 1, so that a leap day comes last.
constexpr long marchDays(int month) { return (153L * (month > 2 ? month - 3 : month + 9) + 2) / 5; }

// Days from 1970-01-01 in the proleptic Gregorian calendar (eras of 400 years).
constexpr long gregorianDays(long year, int month, int day)
{
    year -= month <= 2;
    const long era = floorDiv(year, 400);
    const long yoe = year - era * 400;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + marchDays(month) + day - 1 - 719468;
}

// Days from the Julian calendar's March 1 of year 0 (eras of 4 years).
constexpr long julianRawDays(long year, int month, int day)
{
    year -= month <= 2;
    const long era = floorDiv(year, 4);
    return era * 1461 + (year - era * 4) * 365 + marchDays(month) + day - 1;
}

// Julian days on the Gregorian count: the reform made Julian 1582-10-05 Gregorian 1582-10-15.
constexpr long kJulianShift = gregorianDays(1582, 10, 15) - julianRawDays(1582, 10, 5);
constexpr long kReformDay = gregorianDays(1582, 10, 15);

long julianDays(long year, int month, int day)
{
    return julianRawDays(year, month, day) + kJulianShift;
}

// The civil date of day doy (0 = March 1) of the March-based year `year`.
CivilDate fromMarchYear(long year, long doy)
{
    const int mp = static_cast<int>((5 * doy + 2) / 153);
    const int month = mp < 10 ? mp + 3 : mp - 9;
    return {year + (month <= 2), month, static_cast<int>(doy - (153 * mp + 2) / 5 + 1)};
}

// The corrections find the year within the era: a leap day every 4 years, none on the
// centuries, one again on the 400th year (the era's last day).
CivilDate gregorianCivil(long day)
{
    const long shifted = day + 719468;
    const long era = floorDiv(shifted, 146097);
    const long doe = shifted - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    return fromMarchYear(era * 400 + yoe, doe - (365 * yoe + yoe / 4 - yoe / 100));
}

// Day 1460 of an era is the leap day that ends its fourth year.
CivilDate julianCivil(long day)
{
    const long shifted = day - kJulianShift;
    const long era = floorDiv(shifted, 1461);
    const long doe = shifted - era * 1461;
    const long yoe = (doe - doe / 1460) / 365;
    return fromMarchYear(era * 4 + yoe, doe - 365 * yoe);
}

constexpr int kNoLeapMonths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kAllLeapMonths[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int k360DayMonths[12] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};

// Month lengths of the calendars whose years all have the same length, else null.
const int* fixedMonths(Calendar calendar)
{
    switch (calendar) {
    case Calendar::NoLeap: return kNoLeapMonths;
    case Calendar::AllLeap: return kAllLeapMonths;
    case Calendar::Day360: return k360DayMonths;
    default: return nullptr;
    }
}

int yearDays(const int* months) { return months[1] == 29 ? 366 : months[0] == 30 ? 360 : 365; }

// Days from year 0, January 1 in a calendar of fixed years.
long fixedDays(const int* months, long year, int month, int day)
{
    long days = year * yearDays(months) + day - 1;
    for (int m = 1; m < month; ++m) days += months[m - 1];
    return days;
}

CivilDate fixedCivil(const int* months, long day)
{
    const long year = floorDiv(day, yearDays(months));
    long rest = day - year * yearDays(months);
    int month = 1;
    for (; rest >= months[month - 1]; ++month) rest -= months[month - 1];
    return {year, month, static_cast<int>(rest + 1)};
}

bool usesJulianRule(Calendar calendar, long year)
{
    return calendar == Calendar::Julian || (calendar == Calendar::Standard && year < 1582);
}

int monthLength(Calendar calendar, long year, int month)
{
    if (const int* months = fixedMonths(calendar)) return months[month - 1];
    if (month != 2) return kNoLeapMonths[month - 1];
    const bool leap = year % 4 == 0 &&
                      (usesJulianRule(calendar, year) || year % 100 != 0 || year % 400 == 0);
    return leap ? 29 : 28;
}

bool dateExists(Calendar calendar, const CivilDate& date)
{
    if (date.month < 1 || date.month > 12 || date.day < 1) return false;
    if (date.day > monthLength(calendar, date.year, date.month)) return false;
    if (calendar != Calendar::Standard) return true;
    const bool inReformGap = date.year == 1582 && date.month == 10 && date.day > 4 && date.day < 15;
    // Year 0 is the Julian leap year before year 1, as UDUNITS counts it: climatologies
    // take their origin there ("hours since 0000-01-01").
    return date.year >= 0 && !inReformGap;
}

// The day number of an existing date; one count per calendar, continuous across the reform.
long dayNumber(Calendar calendar, const CivilDate& date)
{
    if (const int* months = fixedMonths(calendar))
        return fixedDays(months, date.year, date.month, date.day);
    const long gregorian = gregorianDays(date.year, date.month, date.day);
    const bool julian = calendar == Calendar::Julian ||
                        (calendar == Calendar::Standard && gregorian < kReformDay);
    return julian ? julianDays(date.year, date.month, date.day) : gregorian;
}

CivilDate civilDate(Calendar calendar, long day)
{
    if (const int* months = fixedMonths(calendar)) return fixedCivil(months, day);
    const bool julian =
        calendar == Calendar::Julian || (calendar == Calendar::Standard && day < kReformDay);
    return julian ? julianCivil(day) : gregorianCivil(day);
}

// ---------------------------------------------------------------------------------------
// Date texts
// ---------------------------------------------------------------------------------------

constexpr const char* kMalformed =
    "expected a date YYYY-MM-DD, optionally a time hh:mm[:ss] and a zone";

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool atEnd() const { return at_ == text_.size(); }
    bool take(char c)
    {
        if (peek() != c) return false;
        ++at_;
        return true;
    }

    // True when at least one blank was passed.
    bool blanks()
    {
        const size_t from = at_;
        while (peek() == ' ' || peek() == '\t') ++at_;
        return at_ > from;
    }

    bool word(std::string_view w)
    {
        if (text_.size() - at_ < w.size() || strncasecmp(text_.data() + at_, w.data(), w.size()))
            return false;
        at_ += w.size();
        return true;
    }

    // How many digits were read: 1 to maxDigits, or 0 when there are none or more.
    int number(int maxDigits, long* value)
    {
        int digits = 0;
        for (*value = 0; isDigit(peek()) && digits < maxDigits; ++digits)
            *value = *value * 10 + (text_[at_++] - '0');
        return isDigit(peek()) ? 0 : digits;
    }

    // The digits after a decimal point, at least one.
    bool fraction(long double* value)
    {
        long double scale = 0.1L;
        for (*value = 0; isDigit(peek()); scale /= 10) *value += (text_[at_++] - '0') * scale;
        return scale < 0.1L;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

private:
    std::string_view text_;
    size_t at_ = 0;
};

// date := ['-'] digit{1,9} '-' digit{1,2} '-' digit{1,2}
bool readDate(Cursor& in, CivilDate* date)
{
    const bool negative = in.take('-');
    long year = 0, month = 0, day = 0;
    if (!in.number(9, &year) || !in.take('-') || !in.number(2, &month) || !in.take('-') ||
        !in.number(2, &day))
        return false;
    *date = {negative ? -year : year, static_cast<int>(month), static_cast<int>(day)};
    return true;
}

// clock := digit{1,2} ':' digit{1,2} [ ':' digit{1,2} [ '.' digit+ ] ]
// Returns null, or the reason the clock is refused.
const char* readClock(Cursor& in, long double* second)
{
    long hour = 0, minute = 0, whole = 0;
    long double fraction = 0;
    if (!in.number(2, &hour) || !in.take(':') || !in.number(2, &minute)) return kMalformed;
    if (in.take(':') && (!in.number(2, &whole) || (in.take('.') && !in.fraction(&fraction))))
        return kMalformed;
    if (hour > 23 || minute > 59 || whole > 59) return "time of day out of range";
    *second = hour * 3600 + minute * 60 + whole + fraction;
    return nullptr;
}

// zone := 'Z' | 'UTC' | ('+' | '-') ( digit{1,2} [ ':' digit{2} ] | digit{4} )
// An offset is taken after a clock only: after a bare date the units library reads "-6" as
// an hour. No zone at all is UTC. Returns null, or the reason the zone is refused.
const char* readZone(Cursor& in, bool afterClock, long* offsetSeconds)
{
    *offsetSeconds = 0;
    if (in.take('Z') || in.word("UTC")) return nullptr;
    const int sign = in.take('+') ? 1 : in.take('-') ? -1 : 0;
    if (sign == 0) return nullptr;
    if (!afterClock) return "a time-zone offset needs a time of day before it";
    long hours = 0, minutes = 0;
    const int digits = in.number(4, &hours);
    if (digits == 0 || digits == 3) return kMalformed;
    if (digits == 4) {
        minutes = hours % 100;
        hours /= 100;
    } else if (in.take(':') && in.number(2, &minutes) != 2) {
        return kMalformed;
    }
    if (hours > 23 || minutes > 59) return "time-zone offset out of range";
    *offsetSeconds = sign * (hours * 3600 + minutes * 60);
    return nullptr;
}

struct DateText {
    CivilDate date{};
    long double second = 0;  // into the day, local time
    long zoneSeconds = 0;    // offset of local time east of UTC
};

// date-time := date [ ('T' | blanks) clock ] [blanks] [zone] [blanks]
const char* readDateText(std::string_view text, DateText* out)
{
    Cursor in(text);
    in.blanks();
    if (!readDate(in, &out->date)) return kMalformed;
    const bool spaced = in.blanks();
    const bool clock = in.take('T') || (spaced && Cursor::isDigit(in.peek()));
    if (clock) {
        if (const char* why = readClock(in, &out->second)) return why;
        in.blanks();
    }
    if (const char* why = readZone(in, clock, &out->zoneSeconds)) return why;
    in.blanks();
    return in.atEnd() ? nullptr : kMalformed;
}

struct Moment {
    long day;
    long double second;  // UTC, in [0, 86400)
};

bool refuse(std::string* reason, std::string why)
{
    if (reason) *reason = std::move(why);
    return false;
}

// "-0001-02-03" style; returns the length.
int writeDate(char* text, size_t size, const CivilDate& date)
{
    return snprintf(text, size, "%s%04ld-%02d-%02d", date.year < 0 ? "-" : "",
                    date.year < 0 ? -date.year : date.year, date.month, date.day);
}

bool readMoment(std::string_view text, Calendar calendar, Moment* moment, std::string* reason)
{
    DateText fields;
    if (const char* why = readDateText(text, &fields)) return refuse(reason, why);
    if (!dateExists(calendar, fields.date)) {
        char date[32];
        writeDate(date, sizeof date, fields.date);
        return refuse(reason, std::string(date) + " is not a date of the " +
                                  calendar_name(calendar) + " calendar");
    }
    const long double utc = fields.second - fields.zoneSeconds;
    const long double days = std::floor(utc / kDaySeconds);
    *moment = {dayNumber(calendar, fields.date) + static_cast<long>(days),
               utc - days * kDaySeconds};
    return true;
}

// Seconds from moment b to moment a, with the whole days counted exactly.
long double secondsApart(long dayA, long double secondA, long dayB, long double secondB)
{
    return static_cast<long double>(dayA - dayB) * kDaySeconds + (secondA - secondB);
}

// Position of the word "since" between blanks, or npos.
size_t findSince(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (size_t i = 1; i + 5 <= text.size(); ++i)
        if (blank(text[i - 1]) && strncasecmp(text.data() + i, "since", 5) == 0 &&
            (i + 5 == text.size() || blank(text[i + 5])))
            return i;
    return std::string_view::npos;
}

std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Seconds in one of the named unit, or 0 when it is not a unit of time.
double unitLength(const std::string& name)
{
    double seconds = 0;
    return unitSeconds(name.c_str(), &seconds) == 0 && seconds > 0 ? seconds : 0;
}

// "HH:MM:SS" after the date, and ".f" to ".fff" when the milliseconds are not 0.
int writeMoment(const CivilDate& date, long millis, char* text)
{
    const long seconds = millis / 1000;
    int length = writeDate(text, kTimeTextBytes, date);
    length += snprintf(text + length, kTimeTextBytes - length, "T%02ld:%02ld:%02ld", seconds / 3600,
                       seconds / 60 % 60, seconds % 60);
    long fraction = millis % 1000;
    if (fraction == 0) return length;
    int digits = 3;
    for (; fraction % 10 == 0; fraction /= 10) --digits;
    return length + snprintf(text + length, kTimeTextBytes - length, ".%0*ld", digits, fraction);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Routines of calendar.h
// ---------------------------------------------------------------------------------------

std::optional<Calendar> calendar_named(const char* name)
{
    if (!name) return Calendar::Standard;
    for (const CalendarName& entry : kCalendarNames)
        if (strcasecmp(name, entry.name) == 0) return entry.calendar;
    return std::nullopt;
}

const char* calendar_name(Calendar calendar)
{
    for (const CalendarName& entry : kCalendarNames)
        if (entry.calendar == calendar) return entry.name;
    return "unknown";
}

bool parse_time_unit(std::string_view text, Calendar calendar, TimeUnit* unit, std::string* reason)
{
    const size_t since = findSince(text);
    if (since == std::string_view::npos) return refuse(reason, "expected \"<unit> since <date>\"");
    const std::string name(trimmed(text.substr(0, since)));
    const double seconds = unitLength(name);
    if (seconds == 0) return refuse(reason, '"' + name + "\" is not a unit of time");
    Moment epoch{};
    if (!readMoment(text.substr(since + 5), calendar, &epoch, reason)) return false;
    *unit = {calendar, seconds, epoch.day, epoch.second};
    return true;
}

void time_unit_coeffs(const TimeUnit& from, const TimeUnit& to, double* slope, double* intercept)
{
    *slope = static_cast<double>(from.seconds / to.seconds);
    *intercept = static_cast<double>(
        secondsApart(from.epochDay, from.epochSecond, to.epochDay, to.epochSecond) / to.seconds);
}

int format_time_value(double value, const TimeUnit& unit, char* text)
{
    constexpr long double kMaxDays = 1e11L;
    const long double fromDay = value * unit.seconds + unit.epochSecond;
    if (!std::isfinite(fromDay)) return -1;
    const long double days = std::floor(fromDay / kDaySeconds);
    if (std::fabs(days) > kMaxDays) return -1;
    long millis = std::lround((fromDay - days * kDaySeconds) * 1000);
    long day = unit.epochDay + static_cast<long>(days);
    if (millis == kDaySeconds * 1000) {
        ++day;
        millis = 0;
    }
    return writeMoment(civilDate(unit.calendar, day), millis, text);
}

bool date_value(std::string_view date, const TimeUnit& unit, double* value, std::string* reason)
{
    Moment moment{};
    if (!readMoment(date, unit.calendar, &moment, reason)) return false;
    *value = static_cast<double>(
        secondsApart(moment.day, moment.second, unit.epochDay, unit.epochSecond) / unit.seconds);
    return true;
}

namespace {

// The unit that units names in the calendar that calendarName names; false when either
// names none.
bool timeUnitNamed(const char* units, const char* calendarName, TimeUnit* unit)
{
    const std::optional<Calendar> calendar = calendar_named(calendarName);
    return units && calendar && parse_time_unit(units, *calendar, unit);
}

}  // namespace

bool time_value_day(double value, const char* units, const char* calendar, CalendarDay* day)
{
    TimeUnit unit{};
    if (!timeUnitNamed(units, calendar, &unit)) return false;
    constexpr long double kMaxDays = 1e11L;
    const long double fromDay = value * unit.seconds + unit.epochSecond;
    if (!std::isfinite(fromDay)) return false;
    const long double days = std::floor(fromDay / kDaySeconds);
    if (std::fabs(days) > kMaxDays) return false;
    const CivilDate date = civilDate(unit.calendar, unit.epochDay + static_cast<long>(days));
    *day = {date.year, date.month, date.day};
    return true;
}

bool day_time_value(const CalendarDay& day, bool nextDay, const char* units,
                    const char* calendar, double* value)
{
    TimeUnit unit{};
    const CivilDate date{day.year, day.month, day.day};
    if (!timeUnitNamed(units, calendar, &unit) || !dateExists(unit.calendar, date)) return false;
    const long number = dayNumber(unit.calendar, date) + (nextDay ? 1 : 0);
    *value = static_cast<double>(secondsApart(number, 0, unit.epochDay, unit.epochSecond) /
                                 unit.seconds);
    return true;
}

bool time_conversion(const char* from, const char* to, const char* calendar, double* slope,
                     double* intercept)
{
    TimeUnit source{}, target{};
    if (!timeUnitNamed(from, calendar, &source) || !timeUnitNamed(to, calendar, &target))
        return false;
    time_unit_coeffs(source, target, slope, intercept);
    return true;
}
