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

int d2nc(nc_type type, double value, void* element)
{
    return with_store_rule(
        type, [&](auto store) { return store(value, element); },
        [] { return fail(__LINE__, "d2nc", "Illegal data type", 1); });
}
