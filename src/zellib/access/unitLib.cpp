// unitLib.cpp: the suite's door to the units library (UDUNITS-2), with unit_database.cpp
// beneath it: linear conversion coefficients between two unit texts, and a unit raised to an
// integer power. "<unit> since <date>" units convert through the calendar module. The
// dependencies run one way: unitLib uses calendar and unit_database, calendar uses
// unit_database only, and unit_database uses neither.
#include "access/unitLib.h"

#include "access/calendar.h"
#include "access/unit_database.h"
#include "core/text_routines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

static const char* const kModule = "unitLib";

namespace {

using namespace zelunits;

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

// The two units as the reports name them.
struct UnitLabels {
    std::string from, to;
};

// "\"Deg C\" of variable t": the unit's text and whose unit it is, where known.
std::string unitLabel(const char* unit, const char* owner)
{
    return "\"" + std::string(unit) + "\"" + (owner ? std::string(" of ") + owner : "");
}

// Slope of the converter from `from` to `to`, whose intercept is known. The step
// convert(1) - convert(0) loses the digits it shares with a large intercept (1e-10 relative
// for hours since 1900 -> days since 2000), so the slope comes from the pure scaling between
// the two units stripped of their origins, whenever that agrees with the converter itself;
// otherwise (logarithmic units) it is the step.
double converterSlope(const ut_unit* from, const ut_unit* to, const cv_converter* converter,
                      double intercept)
{
    const double atOne = cv_convert_double(converter, 1.0);
    ut_unit* one = ut_get_dimensionless_unit_one(loadedSystem());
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
// the converter's value at 0 is the intercept. The reports name the units as labels gives.
Failure convertUnits(const char* from, const char* to, const UnitLabels& labels,
                     double* slope, double* intercept)
{
    if (const int code = initialise()) return {code, "Cannot open units-file"};
    const Unit source = parseUnit(from);
    if (!source) return {failureCode(), "Illegal input unit " + labels.from};
    const Unit target = parseUnit(to);
    if (!target) return {failureCode(), "Illegal output unit " + labels.to};
    QuietUnits quiet;
    cv_converter* converter = ut_get_converter(source.get(), target.get());
    if (!converter)
        return {failureCode(), "Incompatible input & output units " + labels.from + " and " +
                                   labels.to};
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
Failure convertTimes(const char* from, const char* to, const char* calendarName,
                     const UnitLabels& labels, double* slope, double* intercept)
{
    const std::optional<Calendar> calendar = calendar_named(calendarName);
    if (!calendar)
        return {-1, std::string("unitCoeffs: unknown calendar \"") + calendarName + "\""};
    if (const int code = initialise()) return {code, "Cannot open units-file"};
    TimeUnit source, target;
    std::string reason;
    if (!parse_time_unit(from, *calendar, &source, &reason))
        return {-1, "Illegal input unit " + labels.from + ": " + reason};
    if (!parse_time_unit(to, *calendar, &target, &reason))
        return {-1, "Illegal output unit " + labels.to + ": " + reason};
    time_unit_coeffs(source, target, slope, intercept);
    return {0, ""};
}

}  // namespace

// Identity for a null text and for texts equal after trimming, without touching the database.
// On a reported failure (library rule) the identity is stored and the code returned.
int unitCoeffs(const char* from, const char* to, double* slope, double* intercept,
               const char* calendar, const UnitOwners& owners)
{
    *slope = 1.0;
    *intercept = 0.0;
    if (!from || !to) return 0;
    char* source = trimmedUnit(from);
    char* target = trimmedUnit(to);
    const UnitLabels labels{unitLabel(source, owners.from), unitLabel(target, owners.to)};
    const Failure failure =
        std::strcmp(source, target) == 0 ? Failure{0, ""}
        : hasEpoch(source) && hasEpoch(target)
            ? convertTimes(source, target, calendar, labels, slope, intercept)
            : convertUnits(source, target, labels, slope, intercept);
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
