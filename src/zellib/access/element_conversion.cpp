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

namespace {

// Rounds half-way cases upwards (2.5 -> 3, -2.5 -> -2) and stores the result when it lies in
// [lo, hi]; a NaN lies nowhere and is refused like any other unrepresentable value.
template <typename T>
int store_integer(double value, double lo, double hi, void* element)
{
    const double r = std::floor(value + 0.5);
    if (!(r >= lo && r <= hi)) return 2;
    const T v = static_cast<T>(r);
    std::memcpy(element, &v, sizeof v);
    return 0;
}

template <typename T>
int store(T v, void* element)
{
    std::memcpy(element, &v, sizeof v);
    return 0;
}

constexpr double kFloatLargest = 3.4028234663852886e+38;

// The largest doubles below 2^63 and 2^64 (2^63 - 2^10, 2^64 - 2^11): the highest values that
// int64 and uint64 hold exactly, so that a stored value never wraps around.
constexpr double kInt64Highest = 0x1.fffffffffffffp62;
constexpr double kUint64Highest = 0x1.fffffffffffffp63;

int store_fill(nc_type type, void* element)
{
    switch (type) {
    case NC_BYTE: return store(kFillByte, element);
    case NC_CHAR: return store(kFillChar, element);
    case NC_SHORT: return store(kFillShort, element);
    case NC_LONG: return store(kFillLong, element);
    case NC_FLOAT: return store(static_cast<float>(kFillFloat), element);
    case NC_DOUBLE: return store(kFillDouble, element);
    case NC_UBYTE: return store(kFillUbyte, element);
    case NC_USHORT: return store(kFillUshort, element);
    case NC_UINT: return store(kFillUint, element);
    case NC_INT64: return store(kFillInt64, element);
    case NC_UINT64: return store(kFillUint64, element);
    default: return 1;
    }
}

int store_number(nc_type type, double value, void* element)
{
    switch (type) {
    case NC_BYTE: return store_integer<std::int8_t>(value, -128.0, 127.0, element);
    case NC_CHAR: return store_integer<std::uint8_t>(value, 0.0, 255.0, element);
    case NC_SHORT: return store_integer<std::int16_t>(value, -32768.0, 32767.0, element);
    case NC_LONG: return store_integer<std::int32_t>(value, -2147483648.0, 2147483647.0, element);
    case NC_FLOAT:
        if (std::fabs(value) > kFloatLargest) return 2;
        return store(static_cast<float>(value), element);
    case NC_DOUBLE: return store(value, element);
    case NC_UBYTE: return store_integer<std::uint8_t>(value, 0.0, 255.0, element);
    case NC_USHORT: return store_integer<std::uint16_t>(value, 0.0, 65535.0, element);
    case NC_UINT: return store_integer<std::uint32_t>(value, 0.0, 4294967295.0, element);
    case NC_INT64: return store_integer<std::int64_t>(value, -0x1p63, kInt64Highest, element);
    case NC_UINT64: return store_integer<std::uint64_t>(value, 0.0, kUint64Highest, element);
    default: return 1;
    }
}

}  // namespace

int d2nc(nc_type type, double value, void* element)
{
    const int result = value == MISSING ? store_fill(type, element)
                                        : store_number(type, value, element);
    if (result == 1) return fail(__LINE__, "d2nc", "Illegal data type", 1);
    return result;
}
