// attribute_conventions.cpp: the attribute look-ups that say how stored numbers are read:
// a numeric or text attribute, a variable's missing value, and its valid range of stored
// values (derived from the missing value when the file gives no complete range).
// Absent attributes are ordinary answers, found through quiet netCDF calls.
#include "zellib.h"

#include <cmath>
#include <cstdlib>

namespace {

// Type and length of an attribute, or false when it does not exist (a quiet call).
bool attributeInfo(int ncid, int varid, const char* name, nc_type* type, int* length)
{
    QuietCalls quiet;
    return ncattinq(ncid, varid, name, type, length) != -1;
}

// Type of a variable, or false when it cannot be inquired (a quiet call).
bool variableType(int ncid, int varid, nc_type* type)
{
    QuietCalls quiet;
    return ncvarinq(ncid, varid, nullptr, type, nullptr, nullptr, nullptr) != -1;
}

}  // namespace

// A zero-length attribute has no first element: it is answered like an absent one.
int get_scalar_att(int ncid, int varid, const char* name, double* value)
{
    static const char* const kModule = "get_scalar_att";
    nc_type type;
    int length;
    if (!attributeInfo(ncid, varid, name, &type, &length) || length < 1) return -1;

    const int typeLength = nctypelen(type);
    void* buffer = typeLength > 0 ? malloc(static_cast<size_t>(typeLength) * length) : nullptr;
    if (!buffer) fatal_error(__LINE__, kModule, "get_scalar_att: malloc error");
    if (ncattget(ncid, varid, name, buffer) == -1)
        fatal_error(__LINE__, kModule, "get_scalar_att: error calling ncattget");
    *value = nc2d(type, buffer);
    free(buffer);
    return 0;
}

char* get_str_att(int ncid, int varid, const char* name)
{
    static const char* const kModule = "get_str_att";
    nc_type type;
    int length;
    if (!attributeInfo(ncid, varid, name, &type, &length)) return nullptr;
    if (type != NC_CHAR) {
        return fail<char*>(__LINE__, kModule, "get_str_att: attribute not expected char", nullptr);
    }
    char* text = static_cast<char*>(
        calloc_or_exit(static_cast<size_t>(length) + 1, 1, __LINE__, kModule));
    ncattget(ncid, varid, name, text);
    return text;
}

int get_missing_value(int ncid, int varid, double* value)
{
    static const char* const kModule = "get_missing_value";
    nc_type type;
    if (!variableType(ncid, varid, &type))
        return fail(__LINE__, kModule, "get_missing_value: Error calling ncvarinq", 1);
    if (get_scalar_att(ncid, varid, "missing_value", value) == 0) return 0;
    if (get_scalar_att(ncid, varid, "_FillValue", value) == 0) return 0;
    switch (type) {
    case NC_BYTE: *value = 9.9692099683868690e+36; return 0;  // not -127: see nc2d
    case NC_CHAR: *value = 0.0; return 0;
    case NC_SHORT: *value = -32767.0; return 0;
    case NC_LONG: *value = -2147483647.0; return 0;
    case NC_FLOAT:
    case NC_DOUBLE: *value = 9.9692099683868690e+36; return 0;
    default: return fail(__LINE__, kModule, "get_missing_value: Illegal data type", 2);
    }
}

namespace {

// Reads "valid_range" (known to exist with that type and length) into min and max, checking
// it against "valid_min" / "valid_max"; 0 or the failure code of get_valid_range.
int readValidRange(int ncid, int varid, nc_type type, int length, bool hasMin, bool hasMax,
                   double* min, double* max)
{
    static const char* const kModule = "get_valid_range";
    if (hasMin)
        return fail(__LINE__, kModule, "get_valid_range: Both valid_range & valid_min defined", 3);
    if (hasMax)
        return fail(__LINE__, kModule, "get_valid_range: Both valid_range & valid_max defined", 4);
    if (type == NC_CHAR)
        return fail(__LINE__, kModule, "get_valid_range: valid range is type NC_CHAR", 5);
    if (length != 2)
        return fail(__LINE__, kModule, "get_valid_range: valid_range not length 2", 6);
    // Two elements of at most 8 bytes each (nctypelen of every numeric type).
    alignas(8) unsigned char pair[16];
    const int typeLength = nctypelen(type);
    if (typeLength < 1 || typeLength > 8 || ncattget(ncid, varid, "valid_range", pair) == -1)
        return fail(__LINE__, kModule, "get_valid_range: Error calling ncattget", 7);
    *min = nc2d(type, pair);
    *max = nc2d(type, pair + typeLength);
    if (*max < *min) return fail(__LINE__, kModule, "get_valid_range: valid_min > valid_max", 8);
    return 0;
}

}  // namespace

// The open side of the range is closed just beyond the missing value: delta is a few units in
// the last place of m (2^-51 is twice the double epsilon) plus twice the smallest normal
// double, so that m and the values within rounding of it are never valid.
int get_valid_range(int ncid, int varid, double* min, double* max)
{
    static const char* const kModule = "get_valid_range";
    *min = -DBL_MAX;
    *max = DBL_MAX;
    nc_type type;
    if (!variableType(ncid, varid, &type))
        return fail(__LINE__, kModule, "get_valid_range: Error calling ncvarinq", 1);
    bool hasMin = get_scalar_att(ncid, varid, "valid_min", min) == 0;
    bool hasMax = get_scalar_att(ncid, varid, "valid_max", max) == 0;
    nc_type rangeType;
    int rangeLength;
    const bool hasRange = attributeInfo(ncid, varid, "valid_range", &rangeType, &rangeLength);

    double m;
    if (get_missing_value(ncid, varid, &m) != 0)
        return fail(__LINE__, kModule, "get_valid_range: Error calling get_missing_value", 2);

    if (hasRange) {
        const int code = readValidRange(ncid, varid, rangeType, rangeLength, hasMin, hasMax, min, max);
        if (code) return code;
        hasMin = hasMax = true;
    }

    const double tiny = std::ldexp(1.0, -1021);
    const double delta = 2.0 * (std::fabs(m) * std::ldexp(1.0, -51) + tiny);
    if (!hasMin && !hasMax) {
        if (m > tiny)
            *max = m - delta;
        else
            *min = m + delta;
    } else if (!hasMin) {
        if (m + delta < *max) *min = m + delta;
    } else if (!hasMax) {
        if (m - delta > *min) *max = m - delta;
    }

    if (*min <= m && m <= *max)
        return fail(__LINE__, kModule, "get_valid_range: missing_value is valid value", 9);
    if (*min > *max) return fail(__LINE__, kModule, "get_valid_range: valid_min > valid_max", 8);
    return 0;
}
