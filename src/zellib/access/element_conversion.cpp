// element_conversion.cpp: nc2d and d2nc, the two element converters between netCDF's numeric
// external types and the suite's doubles, mapping each type's default fill value to and from
// the missing marker; the plain reading of a stored number; and the reader's rule of a
// section. Packing and unit conversion are the callers' business.
#include "access/element_conversion.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

using namespace zelconv;

double nc2d(nc_type type, const void* element)
{
    static const char* const kModule = "nc2d";
    const auto* p = static_cast<const unsigned char*>(element);
    return zeltypes::with_number_type(
        type, [p](auto number) { return fill_mapped_value(number, p); },
        [] { return fail(__LINE__, kModule, "Illegal data type", MISSING); });
}

// A character is its byte's code, 0 to 255, as its type's tag holds it.
double stored_number(nc_type type, const void* element)
{
    const auto* p = static_cast<const unsigned char*>(element);
    return zeltypes::with_number_type(
        type,
        [p](auto number) {
            return static_cast<double>(load<typename decltype(number)::type>(p));
        },
        [&] { return nc2d(type, element); });  // the report and the library rule
}

// fmax and fmin pass over a NaN bound, which then bounds nothing; the bounds of the range
// stay finite, so that a stored infinity is never valid.
ReadRule read_rule(const nca* s, double slope, double intercept)
{
    ReadRule rule{std::fmax(s->valid_min, -DBL_MAX), std::fmin(s->valid_max, DBL_MAX),
                  std::clamp(s->missing_count, 0, kMaxMissingValues), {},
                  s->scale_factor, s->add_offset, slope, intercept};
    std::fill(std::begin(rule.missing), std::end(rule.missing),
              std::numeric_limits<double>::quiet_NaN());
    if (rule.used > 0) {
        std::copy_n(s->missing_values, rule.used, rule.missing);
        return rule;
    }
    // An attribute holds numbers, not stored values with fills: only the zero bytes of a
    // text attribute (the end of its text) read as missing.
    if (s->attname && s->type != NC_CHAR) return rule;
    rule.used = 1;
    zeltypes::with_number_type(
        s->type,
        [&rule](auto number) {
            using T = typename decltype(number)::type;
            if constexpr (std::is_same_v<T, float>)
                rule.hi = std::fmin(rule.hi, std::nextafter(kFloatMissingFrom, 0.0));
            else if constexpr (std::is_same_v<T, double>)
                rule.hi = std::fmin(rule.hi, std::nextafter(kDoubleMissingFrom, 0.0));
            else
                rule.missing[0] = static_cast<double>(number.fill);
        },
        [] {});
    return rule;
}

int d2nc(nc_type type, double value, void* element)
{
    return with_store_rule(
        type, [&](auto store) { return store(value, element); },
        [] { return fail(__LINE__, "d2nc", "Illegal data type", 1); });
}
