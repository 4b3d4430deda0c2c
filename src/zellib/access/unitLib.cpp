// unitLib.cpp: the suite's only door to the units library (UDUNITS-2): linear conversion
// coefficients between two unit texts, a unit raised to an integer power, and the length of
// a time unit for the calendar module. The database is loaded on first need only, so runs
// without conversions never read it; a failed load is tried again by the next call.
#include "access/calendar.h"

#include <udunits2.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

static const char* const kModule = "unitLib";

namespace {

// The loaded database; null until a load succeeds.
ut_system* unitSystem = nullptr;

struct UnitFree {
    void operator()(ut_unit* unit) const { ut_free(unit); }
};
using Unit = std::unique_ptr<ut_unit, UnitFree>;

// The library's status after a failed call, never 0 so that callers can tell it from success.
int failureCode()
{
    const int status = ut_get_status();
    return status != UT_SUCCESS ? status : -1;
}

// Messages the library gives while reading the database, held until the outcome is known.
std::vector<std::string> loadMessages;

int holdLoadMessage(const char* format, va_list args)
{
    char text[1024];
    const int length = vsnprintf(text, sizeof text, format, args);
    loadMessages.emplace_back(text);
    return length;
}

void passOn(ut_error_message_handler handler, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    handler(format, args);
    va_end(args);
}

// Loads the database named by UDUNITS_PATH (when set and not empty), else the installed
// default. A successful load is silent (the installed database warns about some of its own
// definitions on every load); after a failure the library's messages are passed on to its
// message handler. 0 once loaded, else the failure code.
int initialise()
{
    if (unitSystem) return 0;
    const char* path = std::getenv("UDUNITS_PATH");
    const ut_error_message_handler saved = ut_set_error_message_handler(holdLoadMessage);
    unitSystem = ut_read_xml(path && *path ? path : nullptr);
    const int code = unitSystem ? 0 : failureCode();
    ut_set_error_message_handler(saved);
    if (code)
        for (const std::string& message : loadMessages) passOn(saved, "%s", message.c_str());
    loadMessages.clear();
    return code;
}

// Silences the library's messages about texts that are not units or not convertible: those
// failures are reported by this module in the suite's own format.
class QuietUnits {
public:
    QuietUnits() : saved_(ut_set_error_message_handler(ut_ignore)) {}
    ~QuietUnits() { ut_set_error_message_handler(saved_); }
    QuietUnits(const QuietUnits&) = delete;
    QuietUnits& operator=(const QuietUnits&) = delete;

private:
    ut_error_message_handler saved_;
};

Unit parseUnit(const char* text)
{
    QuietUnits quiet;
    return Unit(text ? ut_parse(unitSystem, text, UT_ASCII) : nullptr);
}

// The unit's text in the given ut_format options, or false when the library cannot print it.
bool formatUnit(const ut_unit* unit, unsigned options, std::string* text)
{
    text->assign(64, '\0');
    int length = ut_format(unit, text->data(), text->size(), options);
    if (length >= 0 && static_cast<size_t>(length) >= text->size()) {
        text->assign(static_cast<size_t>(length) + 1, '\0');
        length = ut_format(unit, text->data(), text->size(), options);
    }
    if (length < 0 || static_cast<size_t>(length) >= text->size()) return false;
    text->resize(static_cast<size_t>(length));
    return true;
}

// A unit with an origin (an offset temperature scale, a time "since" an epoch) has no power:
// raising it would silently drop the origin. Its definition names the origin after " @ ".
bool hasOrigin(const ut_unit* unit)
{
    std::string definition;
    return !formatUnit(unit, UT_ASCII | UT_DEFINITION, &definition) ||
           definition.find(" @ ") != std::string::npos;
}

// Trimmed copy of a unit text; the empty text is the dimensionless unit "1".
char* trimmedUnit(const char* text)
{
    char* trimmed = str_trim(text);
    if (*trimmed) return trimmed;
    free(trimmed);
    return str_cat(nullptr, "1");
}

struct Failure {
    int code;
    std::string message;
};

// Slope of the converter from `from` to `to`, whose intercept is known. The step
// convert(1) - convert(0) loses the digits it shares with a large intercept (1e-10 relative
// for hours since 1900 -> days since 2000), so the slope comes from the pure scaling between
// the two units stripped of their origins, whenever that agrees with the converter itself;
// otherwise (logarithmic units) it is the step.
double converterSlope(const ut_unit* from, const ut_unit* to, const cv_converter* converter,
                      double intercept)
{
    const double atOne = cv_convert_double(converter, 1.0);
    ut_unit* one = ut_get_dimensionless_unit_one(unitSystem);
    const Unit plainFrom(ut_multiply(from, one));
    const Unit plainTo(ut_multiply(to, one));
    cv_converter* scaling =
        plainFrom && plainTo ? ut_get_converter(plainFrom.get(), plainTo.get()) : nullptr;
    if (!scaling) return atOne - intercept;
    const double slope = cv_convert_double(scaling, 1.0);
    cv_free(scaling);
    const double scale = std::max({1.0, std::fabs(atOne), std::fabs(intercept)});
    return std::fabs(atOne - (slope + intercept)) <= 1e-9 * scale ? slope : atOne - intercept;
}

// Coefficients of the converter between two different unit texts, stored only on success:
// the converter's value at 0 is the intercept.
Failure convertUnits(const char* from, const char* to, double* slope, double* intercept)
{
    if (const int code = initialise()) return {code, "Cannot open units-file"};
    const Unit source = parseUnit(from);
    if (!source) return {failureCode(), "Illegal input unit"};
    const Unit target = parseUnit(to);
    if (!target) return {failureCode(), "Illegal output unit"};
    QuietUnits quiet;
    cv_converter* converter = ut_get_converter(source.get(), target.get());
    if (!converter) return {failureCode(), "Incompatible input & output units"};
    *intercept = cv_convert_double(converter, 0.0);
    *slope = converterSlope(source.get(), target.get(), converter, *intercept);
    cv_free(converter);
    return {0, ""};
}

// A time unit with an origin, "<unit> since <date>": such units convert through the
// calendar module, since the units library counts every epoch in one mixed calendar.
bool hasEpoch(const char* unit)
{
    return strcasestr(unit, " since ") != nullptr;
}

// Coefficients between two "since" units in the named calendar (null: the standard one).
Failure convertTimes(const char* from, const char* to, const char* calendarName, double* slope,
                     double* intercept)
{
    const std::optional<Calendar> calendar = calendar_named(calendarName);
    if (!calendar)
        return {-1, std::string("unitCoeffs: unknown calendar \"") + calendarName + "\""};
    if (const int code = initialise()) return {code, "Cannot open units-file"};
    TimeUnit source, target;
    std::string reason;
    if (!parse_time_unit(from, *calendar, &source, &reason))
        return {-1, "Illegal input unit: " + reason};
    if (!parse_time_unit(to, *calendar, &target, &reason))
        return {-1, "Illegal output unit: " + reason};
    time_unit_coeffs(source, target, slope, intercept);
    return {0, ""};
}

}  // namespace

// Identity for a null text and for texts equal after trimming, without touching the database.
// On a reported failure (library rule) the identity is stored and the code returned.
int unitCoeffs(const char* from, const char* to, double* slope, double* intercept,
               const char* calendar)
{
    *slope = 1.0;
    *intercept = 0.0;
    if (!from || !to) return 0;
    char* source = trimmedUnit(from);
    char* target = trimmedUnit(to);
    const Failure failure =
        std::strcmp(source, target) == 0 ? Failure{0, ""}
        : hasEpoch(source) && hasEpoch(target)
            ? convertTimes(source, target, calendar, slope, intercept)
            : convertUnits(source, target, slope, intercept);
    free(source);
    free(target);
    if (failure.code) {
        *slope = 1.0;
        *intercept = 0.0;
        return fail(__LINE__, kModule, failure.message.c_str(), failure.code);
    }
    return 0;
}

// The raised unit's text is printed in base units (UT_DEFINITION), so that a squared speed
// reads "m2.s-2" rather than the named unit that happens to share its dimensions. A unit
// without a power is an answer for the caller to weigh, not a failure: only a database that
// cannot be loaded is reported.
char* unitPower(const char* unit, int power)
{
    if (initialise() != 0)
        return fail<char*>(__LINE__, kModule, "unitPower: open units-file", nullptr);
    const Unit parsed = parseUnit(unit);
    if (!parsed || hasOrigin(parsed.get())) return nullptr;
    QuietUnits quiet;
    const Unit raised(ut_raise(parsed.get(), power));
    std::string text;
    if (!raised || !formatUnit(raised.get(), UT_ASCII | UT_DEFINITION, &text)) return nullptr;
    return str_cat(nullptr, text.c_str());
}

// The calendar module counts epochs itself and asks the database only for unit lengths, so
// that every spelling and prefix the database knows ("hr", "ms", "common_year") is a time unit
// there too, with the same length as in unitCoeffs.
int unitSeconds(const char* unit, double* seconds)
{
    if (const int code = initialise()) return code;
    const Unit parsed = parseUnit(unit);
    if (!parsed) return failureCode();
    const Unit second = parseUnit("s");
    QuietUnits quiet;
    cv_converter* converter = ut_get_converter(parsed.get(), second.get());
    if (!converter) return failureCode();
    *seconds = cv_convert_double(converter, 1.0);
    cv_free(converter);
    return 0;
}
