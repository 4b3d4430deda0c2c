// cdl_listing.cpp: zelinfo's listing in ncdump -h's form (cdl_listing.h): declarations, then
// attribute values written as CDL writes them, each type with its suffix (1b, 1s, 1.f, 1.,
// 1UB, 1LL, ...) and texts quoted with their escapes. Reads metadata only, never data.
#include "cdl_listing.h"

#include "zellib.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A name as CDL writes it: a backslash before each character that would end or split it.
std::string cdlName(const char* name)
{
    std::string text;
    for (const char* p = name; *p; ++p) {
        if (std::strchr(" \"\\:;,=~<>(){}[]'$&|!#%^*?`/", *p)) text += '\\';
        text += *p;
    }
    return text;
}

// A text between double quotes, with the escapes CDL reads back.
std::string quoted(const char* text, size_t length)
{
    std::string out = "\"";
    for (size_t i = 0; i < length && text[i]; ++i) {
        switch (text[i]) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += text[i];
        }
    }
    return out + "\"";
}

// A real in `digits` significant digits, always with a point (1., 1.e+20), as CDL reads a
// real back; the suffix marks a float.
std::string real(double value, int digits, const char* suffix)
{
    if (std::isnan(value)) return std::string("NaN") + suffix;
    if (std::isinf(value)) return std::string(value < 0 ? "-Infinity" : "Infinity") + suffix;
    char text[64];
    snprintf(text, sizeof text, "%.*g", digits, value);
    std::string number = text;
    if (number.find('.') == std::string::npos) {
        const size_t exponent = number.find('e');
        number.insert(exponent == std::string::npos ? number.size() : exponent, ".");
    }
    return number + suffix;
}

// Value i of an attribute's values, raw in the attribute's type, as CDL text.
std::string valueText(nc_type type, const std::vector<unsigned char>& raw, size_t i)
{
    auto at = [&](auto sample) {
        decltype(sample) value;
        std::memcpy(&value, raw.data() + i * sizeof value, sizeof value);
        return value;
    };
    switch (type) {
    case NC_BYTE: return std::to_string(at(static_cast<signed char>(0))) + "b";
    case NC_SHORT: return std::to_string(at(static_cast<short>(0))) + "s";
    case NC_INT: return std::to_string(at(0));
    case NC_INT64: return std::to_string(at(0LL)) + "LL";
    case NC_UBYTE: return std::to_string(at(static_cast<unsigned char>(0))) + "UB";
    case NC_USHORT: return std::to_string(at(static_cast<unsigned short>(0))) + "US";
    case NC_UINT: return std::to_string(at(0U)) + "U";
    case NC_UINT64: return std::to_string(at(0ULL)) + "ULL";
    case NC_FLOAT: return real(at(0.0f), 7, "f");
    case NC_DOUBLE: return real(at(0.0), 15, "");
    default: return "";
    }
}

// The values of attribute name of varid, as CDL text; false for a type CDL's attribute lines
// here do not cover (user-defined types).
bool attributeValues(int ncid, int varid, const char* name, nc_type type, size_t length,
                     std::string* text)
{
    if (type == NC_CHAR) {
        std::vector<char> chars(length + 1, '\0');
        nc_get_att_text(ncid, varid, name, chars.data());
        *text = quoted(chars.data(), length);
        return true;
    }
    if (type == NC_STRING) {
        std::vector<char*> strings(length, nullptr);
        nc_get_att_string(ncid, varid, name, strings.data());
        for (size_t i = 0; i < length; ++i)
            *text += (i ? ", " : "") + quoted(strings[i] ? strings[i] : "", SIZE_MAX);
        nc_free_string(length, strings.data());
        return true;
    }
    size_t size = 0;
    if (type > NC_MAX_ATOMIC_TYPE || nc_inq_type(ncid, type, nullptr, &size) != NC_NOERR)
        return false;
    std::vector<unsigned char> raw(length * size + 1);
    nc_get_att(ncid, varid, name, raw.data());
    for (size_t i = 0; i < length; ++i) *text += (i ? ", " : "") + valueText(type, raw, i);
    return true;
}

// "forecast::member1::" for a group of that path, "" for the root group.
std::string groupPrefix(int ncid)
{
    char* path = group_path(ncid);
    std::string prefix, component;
    for (const char* p = path && *path == '/' ? path + 1 : ""; *p; ++p) {
        if (*p != '/') {
            component += *p;
            continue;
        }
        prefix += cdlName(component.c_str()) + "::";
        component.clear();
    }
    if (!component.empty()) prefix += cdlName(component.c_str()) + "::";
    free(path);
    return prefix;
}

void printAttributes(int ncid, int varid, const std::string& owner, FILE* out)
{
    int count = 0;
    nc_inq_varnatts(ncid, varid, &count);
    for (int a = 0; a < count; ++a) {
        char name[NC_MAX_NAME + 1] = "";
        nc_type type = NC_NAT;
        size_t length = 0;
        nc_inq_attname(ncid, varid, a, name);
        nc_inq_att(ncid, varid, name, &type, &length);
        std::string values;
        if (!attributeValues(ncid, varid, name, type, length, &values)) continue;
        fprintf(out, "\t\t%s%s:%s = %s ;\n", type == NC_STRING ? "string " : "", owner.c_str(),
                cdlName(name).c_str(), values.c_str());
    }
}

void printDeclaration(int ncid, int varid, const std::string& prefix, FILE* out)
{
    char name[NC_MAX_NAME + 1] = "";
    char typeName[NC_MAX_NAME + 1] = "";
    nc_type type = NC_NAT;
    int rank = 0;
    int dimids[NC_MAX_VAR_DIMS];
    nc_inq_var(ncid, varid, name, &type, &rank, dimids, nullptr);
    nc_inq_type(ncid, type, typeName, nullptr);
    std::string dims;
    for (int d = 0; d < rank; ++d) {
        char dimName[NC_MAX_NAME + 1] = "";
        nc_inq_dimname(ncid, dimids[d], dimName);
        dims += (d ? ", " : "(") + cdlName(dimName) + (d + 1 == rank ? ")" : "");
    }
    fprintf(out, "\t%s %s%s%s ;\n", typeName, prefix.c_str(), cdlName(name).c_str(), dims.c_str());
}

// The variables of group ncid (one of them when request names it), a subgroup's own
// attributes, then its subgroups'.
void listGroup(int ncid, const ListingRequest& request, FILE* out, bool root)
{
    const std::string prefix = groupPrefix(ncid);
    int variables = 0;
    nc_inq_nvars(ncid, &variables);
    for (int varid = 0; varid < variables; ++varid) {
        char name[NC_MAX_NAME + 1] = "";
        nc_inq_varname(ncid, varid, name);
        if (request.variable && std::strcmp(name, request.variable) != 0) continue;
        printDeclaration(ncid, varid, prefix, out);
        if (request.attributes) printAttributes(ncid, varid, prefix + cdlName(name), out);
    }
    if (request.variable) return;
    if (request.attributes && !root) printAttributes(ncid, NC_GLOBAL, prefix, out);
    int groups = 0;
    nc_inq_grps(ncid, &groups, nullptr);
    std::vector<int> ids(static_cast<size_t>(groups));
    nc_inq_grps(ncid, nullptr, ids.data());
    for (int group : ids) listGroup(group, request, out, false);
}

}  // namespace

bool print_cdl_listing(int ncid, const ListingRequest& request, FILE* out)
{
    int varid = -1;
    if (request.variable && nc_inq_varid(ncid, request.variable, &varid) != NC_NOERR)
        return false;
    listGroup(ncid, request, out, true);
    if (!request.attributes) return true;
    int globals = 0;
    nc_inq_natts(ncid, &globals);
    if (globals > 0) {
        fputs("\n// global attributes:\n", out);
        printAttributes(ncid, NC_GLOBAL, "", out);
    }
    return true;
}
