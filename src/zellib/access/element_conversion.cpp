// element_conversion.cpp: nc2d and d2nc, the two element converters between netCDF's numeric
// external types and the suite's doubles, mapping each type's default fill value to and from
// the missing marker, and the plain reading of a stored number. The rules of a section
// (missing values, valid range, packing) are section_conventions.cpp's.
#include "access/element_conversion.h"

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

int d2nc(nc_type type, double value, void* element)
{
    return with_store_rule(
        type, [&](auto store) { return store(value, element); },
        [] { return fail(__LINE__, "d2nc", "Illegal data type", 1); });
}
