// calendar.h: the calendars of the CF conventions and the "<unit> since <date>" time units
// counted in them: conversion coefficients between two such units, values printed as ISO 8601
// dates, and dates read back as values. Nothing here reports: failures come back with a
// reason, and the caller words the message through the error module.
#pragma once

#include "zellib.h"

#include <optional>
#include <string>
#include <string_view>

enum class Calendar { Standard, ProlepticGregorian, NoLeap, AllLeap, Day360, Julian };

// The calendar a "calendar" attribute names, compared without regard to case: null (no
// attribute) is Standard, and so are "standard" and "gregorian"; "proleptic_gregorian",
// "noleap" or "365_day", "all_leap" or "366_day", "360_day", "julian". Every other name,
// "none" and "" included, gives nullopt, which callers refuse as
// `<routine>: unknown calendar "<name>"`.
std::optional<Calendar> calendar_named(const char* name);

// The calendar's CF name ("standard", "noleap", ...), for messages.
const char* calendar_name(Calendar calendar);

// A time unit parsed in its calendar. Standard is the mixed calendar: Julian up to
// 1582-10-04, Gregorian from the next day, 1582-10-15, with a year 0 of 366 days before
// year 1 (as UDUNITS and ncdump count it) and no year before it. The other
// calendars number years astronomically (year 0, then -1, ...). Every unit keeps the
// units library's fixed length, month and year too (a year is 3.15569259747e7 s, CF's
// 365.242198781 days, a month a twelfth of it), as the CF conventions ask, whatever the
// calendar: only epochs follow the calendar.
struct TimeUnit {
    Calendar calendar;
    long double seconds;      // length of one unit
    long epochDay;            // the epoch: days from the calendar's own day 0 ...
    long double epochSecond;  // ... and UTC seconds into that day, in [0, 86400)
};

// Parses "<unit> since <date>" ("since" in any case, blanks around it): <unit> any time unit
// of the units library (s, min, h, hr, d, days, ms, week, year, ...); <date> "[-]Y-M-D" (1 to
// 9 year digits, 1 or 2 month and day digits), then optionally "T" or blanks and a time
// "h:m[:s[.fraction]]", then optionally a zone: "Z" or "UTC", or after a time an offset of
// local time east of UTC, "+05:30", "+0530", "-6". The date must exist in the calendar.
// Returns true and fills *unit, or false with *reason (when given) saying what is wrong.
bool parse_time_unit(std::string_view text, Calendar calendar, TimeUnit* unit,
                     std::string* reason = nullptr);

// Coefficients of target = slope * source + intercept for two units of one calendar: slope is
// the ratio of the unit lengths, intercept the time from the target's epoch to the source's,
// counted exactly in whole days and seconds before it is divided by the target's length.
// Day numbers of two calendars do not compare: callers parse both units in one calendar.
void time_unit_coeffs(const TimeUnit& from, const TimeUnit& to, double* slope,
                      double* intercept);

// Bytes a formatted time value can take, terminator included.
constexpr int kTimeTextBytes = 40;

// Writes the moment `value` units after the unit's epoch into text (kTimeTextBytes) as
// "YYYY-MM-DDTHH:MM:SS" in UTC, seconds rounded to the millisecond and followed by ".f",
// ".ff" or ".fff" only when not whole. Years are astronomical ("0000", then "-0001"), in the
// standard calendar too before its year 0 (which date_value then refuses); years past 9999
// take more digits. Returns the length, or -1 for a value that is not finite or lies more
// than 10^11 days from the epoch, which the caller prints as missing. No allocation.
int format_time_value(double value, const TimeUnit& unit, char* text);

// The value, in the unit, of a date written as in parse_time_unit (in the unit's calendar).
// Returns true and sets *value, or false with *reason (when given).
bool date_value(std::string_view date, const TimeUnit& unit, double* value,
                std::string* reason = nullptr);
