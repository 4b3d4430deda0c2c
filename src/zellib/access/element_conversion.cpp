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
    switch (type) {
    case NC_BYTE: return integer_value(load<std::int8_t>(p), kFillByte);
    case NC_CHAR: return integer_value(load<std::uint8_t>(p), kFillChar);
    case NC_SHORT: return integer_value(load<std::int16_t>(p), kFillShort);
    case NC_LONG: return integer_value(load<std::int32_t>(p), kFillLong);
    case NC_FLOAT: return float_value(load<float>(p));
    case NC_DOUBLE: return double_value(load<double>(p));
    case NC_UBYTE: return integer_value(load<std::uint8_t>(p), kFillUbyte);
    case NC_USHORT: return integer_value(load<std::uint16_t>(p), kFillUshort);
    case NC_UINT: return integer_value(load<std::uint32_t>(p), kFillUint);
    case NC_INT64: return wide_integer_value(load<std::int64_t>(p), kFillInt64);
    case NC_UINT64: return wide_integer_value(load<std::uint64_t>(p), kFillUint64);
    default: return fail(__LINE__, kModule, "Illegal data type", MISSING);
    }
}

double stored_number(nc_type type, const void* element)
{
    const auto* p = static_cast<const unsigned char*>(element);
    switch (type) {
    case NC_BYTE: return load<std::int8_t>(p);
    case NC_CHAR: return load<std::uint8_t>(p);  // a character is its byte's code, 0 to 255
    case NC_SHORT: return load<std::int16_t>(p);
    case NC_LONG: return load<std::int32_t>(p);
    case NC_FLOAT: return load<float>(p);
    case NC_DOUBLE: return load<double>(p);
    case NC_UBYTE: return load<std::uint8_t>(p);
    case NC_USHORT: return load<std::uint16_t>(p);
    case NC_UINT: return load<std::uint32_t>(p);
    case NC_INT64: return static_cast<double>(load<std::int64_t>(p));
    case NC_UINT64: return static_cast<double>(load<std::uint64_t>(p));
    default: return nc2d(type, element);  // the report and the library rule
    }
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
    switch (s->type) {
    case NC_BYTE: rule.missing[0] = kFillByte; break;
    case NC_CHAR: rule.missing[0] = kFillChar; break;
    case NC_SHORT: rule.missing[0] = kFillShort; break;
    case NC_LONG: rule.missing[0] = kFillLong; break;
    case NC_FLOAT: rule.hi = std::fmin(rule.hi, std::nextafter(kFloatMissingFrom, 0.0)); break;
    case NC_DOUBLE: rule.hi = std::fmin(rule.hi, std::nextafter(kDoubleMissingFrom, 0.0)); break;
    case NC_UBYTE: rule.missing[0] = kFillUbyte; break;
    case NC_USHORT: rule.missing[0] = kFillUshort; break;
    case NC_UINT: rule.missing[0] = kFillUint; break;
    case NC_INT64: rule.missing[0] = static_cast<double>(kFillInt64); break;
    case NC_UINT64: rule.missing[0] = static_cast<double>(kFillUint64); break;
    default: break;
    }
    return rule;
}

int d2nc(nc_type type, double value, void* element)
{
    return with_store_rule(
        type, [&](auto store) { return store(value, element); },
        [] { return fail(__LINE__, "d2nc", "Illegal data type", 1); });
}
