// attribute_conventions.cpp: the attribute look-ups that say how stored numbers are read:
// a numeric or text attribute, a variable's missing values and the one writers store, and
// its explicit valid range of stored values, which section_conventions.cpp reads into a
// section's record. Numbers are read as they are stored, with no fill value mapped to the
// missing marker; a text attribute where a number belongs, or one of a type without numbers,
// is ignored with a warning. Text attributes are char or string ones. Absent attributes are
// ordinary answers, found through quiet calls.
#include "access/attribute_conventions.h"

#include "access/element_conversion.h"
#include "access/netcdf_types.h"
#include "access/section_conventions.h"
#include "zellib.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

// A variable's conventions are read for each section that names it and again wherever it
// is the coordinate variable of a section's dimension; what is wrong with them is said once.
void warn_once(const std::string& message)
{
    static std::set<std::string> said;
    if (said.insert(message).second) report_warning(message);
}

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

std::string variableName(int ncid, int varid)
{
    char name[MAX_NC_NAME + 1] = "";
    QuietCalls quiet;
    ncvarinq(ncid, varid, name, nullptr, nullptr, nullptr, nullptr);
    return name;
}

// Whether attribute name of that type holds numbers: a char one only where it holds a char
// variable's own values (codes true). Any other text, and a type that holds no numbers
// (strings, compound and other user-defined types), is ignored and named in a warning.
bool holdsNumbers(int ncid, int varid, const char* name, nc_type type, bool codes)
{
    nc_type variable;
    if (type == NC_CHAR ? codes && variableType(ncid, varid, &variable) && variable == NC_CHAR
                        : is_number_type(type))
        return true;
    const std::string kind = type == NC_CHAR || type == NC_STRING
                                 ? "text"
                                 : "of type " + type_name(type, ncid);
    warn_once(std::string("attribute ") + name + " of variable " + variableName(ncid, varid) +
             " is " + kind + ", not a number: ignored");
    return false;
}

// Type and length of an attribute that exists, has elements and holds numbers.
bool numericAttribute(int ncid, int varid, const char* name, bool codes, nc_type* type,
                      int* length)
{
    return attributeInfo(ncid, varid, name, type, length) && *length > 0 &&
           holdsNumbers(ncid, varid, name, *type, codes);
}

// Reads the first `wanted` elements of the attribute (of that type, which holds numbers, and
// length, wanted at most length) as stored numbers into values; false when the read fails.
bool readNumbers(int ncid, int varid, const char* name, nc_type type, int length, int wanted,
                 double* values)
{
    const long typeLength = type_length(type);
    auto* raw = static_cast<unsigned char*>(
        calloc_or_exit(static_cast<size_t>(length), typeLength, __LINE__, "attribute_conventions"));
    const bool read = ncattget(ncid, varid, name, raw) != -1;
    for (int i = 0; read && i < wanted; ++i) values[i] = stored_number(type, raw + i * typeLength);
    free(raw);
    return read;
}

// The first element of a numeric attribute into value: true, or false when it is absent,
// empty or text. A failing read is always fatal.
bool firstNumber(int ncid, int varid, const char* name, bool codes, double* value)
{
    nc_type type;
    int length;
    if (!numericAttribute(ncid, varid, name, codes, &type, &length)) return false;
    if (!readNumbers(ncid, varid, name, type, length, 1, value))
        fatal_error(__LINE__, "get_scalar_att", "get_scalar_att: error calling ncattget");
    return true;
}

}  // namespace

int get_scalar_att(int ncid, int varid, const char* name, double* value)
{
    return firstNumber(ncid, varid, name, false, value) ? 0 : -1;
}

namespace {

// The strings of a string attribute of that length, joined by newlines, as a new text; after
// a failing read (reported by ncattget) the text is empty.
char* joinedStrings(int ncid, int varid, const char* name, int length)
{
    std::vector<char*> strings(static_cast<size_t>(length));
    std::string text;
    if (ncattget(ncid, varid, name, strings.data()) != -1) {
        for (int i = 0; i < length; ++i) {
            if (i > 0) text += '\n';
            if (strings[i]) text += strings[i];
        }
        nc_free_string(static_cast<size_t>(length), strings.data());
    }
    return copy_text(text.c_str());
}

}  // namespace

// A text attribute of another type is of no use as text, but the variable still reads: it is
// ignored, and a warning names it.
char* text_attribute(int ncid, int varid, const char* name, std::string* ignored)
{
    static const char* const kModule = "get_str_att";
    nc_type type;
    int length;
    if (!attributeInfo(ncid, varid, name, &type, &length)) return nullptr;
    if (type == NC_STRING) return joinedStrings(ncid, varid, name, length);
    if (type != NC_CHAR) {
        *ignored = std::string(varid == NC_GLOBAL ? "global attribute " : "attribute ") + name +
                   (varid == NC_GLOBAL ? "" : " of variable " + variableName(ncid, varid)) +
                   " is no text: ignored";
        return nullptr;
    }
    char* text = static_cast<char*>(
        calloc_or_exit(static_cast<size_t>(length) + 1, 1, __LINE__, kModule));
    ncattget(ncid, varid, name, text);
    return text;
}

char* get_str_att(int ncid, int varid, const char* name)
{
    std::string ignored;
    char* text = text_attribute(ncid, varid, name, &ignored);
    if (!ignored.empty()) warn_once(ignored);
    return text;
}

int get_missing_values(int ncid, int varid, double* values)
{
    int count = firstNumber(ncid, varid, "_FillValue", true, values) ? 1 : 0;
    nc_type type;
    int length;
    if (!numericAttribute(ncid, varid, "missing_value", true, &type, &length)) return count;
    const int room = kMaxMissingValues - count;
    if (length > room)
        warn_once("attribute missing_value of variable " + variableName(ncid, varid) +
                 " has more than " + std::to_string(room) + " elements: the rest are ignored");
    const int wanted = std::min(length, room);
    if (!readNumbers(ncid, varid, "missing_value", type, length, wanted, values + count))
        fatal_error(__LINE__, "get_missing_values", "get_missing_values: error calling ncattget");
    return count + wanted;
}

int get_missing_value(int ncid, int varid, double* value)
{
    static const char* const kModule = "get_missing_value";
    nc_type type;
    if (!variableType(ncid, varid, &type))
        return fail(__LINE__, kModule, "get_missing_value: Error calling ncvarinq", 1);
    double values[kMaxMissingValues];
    if (get_missing_values(ncid, varid, values) > 0) {
        *value = values[0];
        return 0;
    }
    return zeltypes::with_number_type(
        type,
        [value](auto number) {
            // not -127 for a byte: see nc2d
            *value = decltype(number)::id == NC_BYTE ? 9.9692099683868690e+36
                                                     : static_cast<double>(number.fill);
            return 0;
        },
        [] { return fail(__LINE__, kModule, "get_missing_value: Illegal data type", 2); });
}

namespace {

// Reads "valid_range" (known to exist with that type and length, holding numbers) into min
// and max, checking it against "valid_min" / "valid_max"; 0 or the failure code of
// get_valid_range.
int readValidRange(int ncid, int varid, nc_type type, int length, bool hasMin, bool hasMax,
                   double* min, double* max)
{
    static const char* const kModule = "get_valid_range";
    if (hasMin)
        return fail(__LINE__, kModule, "get_valid_range: Both valid_range & valid_min defined", 3);
    if (hasMax)
        return fail(__LINE__, kModule, "get_valid_range: Both valid_range & valid_max defined", 4);
    if (length != 2)
        return fail(__LINE__, kModule, "get_valid_range: valid_range not length 2", 6);
    double pair[2];
    if (!readNumbers(ncid, varid, "valid_range", type, length, 2, pair))
        return fail(__LINE__, kModule, "get_valid_range: Error calling ncattget", 7);
    *min = pair[0];
    *max = pair[1];
    return 0;
}

}  // namespace

int get_valid_range(int ncid, int varid, double* min, double* max)
{
    static const char* const kModule = "get_valid_range";
    *min = -DBL_MAX;
    *max = DBL_MAX;
    nc_type type;
    if (!variableType(ncid, varid, &type))
        return fail(__LINE__, kModule, "get_valid_range: Error calling ncvarinq", 1);
    const bool hasMin = firstNumber(ncid, varid, "valid_min", true, min);
    const bool hasMax = firstNumber(ncid, varid, "valid_max", true, max);
    nc_type rangeType;
    int rangeLength;
    if (attributeInfo(ncid, varid, "valid_range", &rangeType, &rangeLength) &&
        holdsNumbers(ncid, varid, "valid_range", rangeType, true)) {
        const int code =
            readValidRange(ncid, varid, rangeType, rangeLength, hasMin, hasMax, min, max);
        if (code) return code;
    }
    if (*min > *max) return fail(__LINE__, kModule, "get_valid_range: valid_min > valid_max", 8);
    return 0;
}
