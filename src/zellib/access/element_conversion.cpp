// element_conversion.cpp: nc2d and d2nc, the two element converters between the six netCDF
// external types and the suite's doubles, mapping each type's default fill value to and from
// the missing marker. Packing and unit conversion are the callers' business.
#include "access/element_conversion.h"

#include <cctype>
#include <cmath>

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
    default: return fail(__LINE__, kModule, "Illegal data type", MISSING);
    }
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

}  // namespace

int d2nc(nc_type type, double value, void* element)
{
    static const char* const kModule = "d2nc";
    if (value == MISSING) {
        switch (type) {
        case NC_BYTE: return store(kFillByte, element);
        case NC_CHAR: return store(kFillChar, element);
        case NC_SHORT: return store(kFillShort, element);
        case NC_LONG: return store(kFillLong, element);
        case NC_FLOAT: return store(static_cast<float>(kFillFloat), element);
        case NC_DOUBLE: return store(kFillDouble, element);
        default: break;
        }
    } else {
        switch (type) {
        case NC_BYTE: return store_integer<std::int8_t>(value, -128.0, 127.0, element);
        case NC_CHAR: return store_integer<std::uint8_t>(value, 0.0, 255.0, element);
        case NC_SHORT: return store_integer<std::int16_t>(value, -32768.0, 32767.0, element);
        case NC_LONG:
            return store_integer<std::int32_t>(value, -2147483648.0, 2147483647.0, element);
        case NC_FLOAT:
            if (std::fabs(value) > kFloatLargest) return 2;
            return store(static_cast<float>(value), element);
        case NC_DOUBLE: return store(value, element);
        default: break;
        }
    }
    return fail(__LINE__, kModule, "Illegal data type", 1);
}

nc_type type_from_letter(const char* word)
{
    switch (tolower(static_cast<unsigned char>(word[0]))) {
    case 'b': return NC_BYTE;
    case 'c': return NC_CHAR;
    case 's': return NC_SHORT;
    case 'l': return NC_LONG;
    case 'f': return NC_FLOAT;
    case 'd': return NC_DOUBLE;
    default: return 0;
    }
}
