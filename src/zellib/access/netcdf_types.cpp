// netcdf_types.cpp: what the tools know of netCDF's types: which hold numbers, which only a
// netCDF-4 file holds, their names and element lengths, the names -t takes, and the reasons
// a section's values or a file cannot take part. Converting values is element_conversion's
// business; this module only answers questions about types.
#include "access/netcdf_types.h"

#include "access/type_dispatch.h"
#include "zellib.h"

#include <cctype>
#include <type_traits>
#include <string>

namespace {

// Whether word is name, in either case (name is lower case).
bool same_word(const char* word, const char* name)
{
    for (; *word && *name; ++word, ++name)
        if (tolower(static_cast<unsigned char>(*word)) != *name) return false;
    return *word == *name;
}

// "a compound type" and so on, for the class of a user-defined type; "" for an atomic one.
std::string type_class(int ncid, nc_type type)
{
    int kind = 0;
    if (type <= NC_MAX_ATOMIC_TYPE ||
        nc_inq_user_type(ncid, type, nullptr, nullptr, nullptr, nullptr, &kind) != NC_NOERR)
        return "";
    switch (kind) {
    case NC_COMPOUND: return "a compound type";
    case NC_ENUM: return "an enum type";
    case NC_VLEN: return "a vlen type";
    case NC_OPAQUE: return "an opaque type";
    default: return "a user-defined type";
    }
}

// "variable v", "attribute v:units", "attribute :title".
std::string section_name(const nca* s)
{
    if (!s->attname) return std::string("variable ") + s->varname;
    return std::string("attribute ") + (s->varname ? s->varname : "") + ":" + s->attname;
}

// The name of the section's type and, for a user-defined type, its class, which only the
// section's file knows.
struct TypeDescription {
    std::string name;
    std::string kind;
};

TypeDescription describe_type(const nca* s)
{
    if (s->type <= NC_MAX_ATOMIC_TYPE || !s->filename) return {type_name(s->type), ""};
    QuietCalls quiet;
    const int file = ncopen(run_path(s->filename).c_str(), NC_NOWRITE);
    if (file == -1) return {};
    const int group = group_id(file, s);
    TypeDescription description;
    if (group != -1) description = {type_name(s->type, group), type_class(group, s->type)};
    ncclose(file);
    return description;
}

// "variable v is of type cmp (a compound type), which holds no <what>".
std::string kind_refusal(const nca* s, const char* what)
{
    const TypeDescription type = describe_type(s);
    return section_name(s) + " is of type " + type.name +
           (type.kind.empty() ? "" : " (" + type.kind + ")") + ", which holds no " + what;
}

}  // namespace

bool is_number_type(nc_type type)
{
    return zeltypes::with_number_type(type, [](auto) { return true; }, [] { return false; });
}

bool is_netcdf4_type(nc_type type) { return type > NC_DOUBLE; }

bool is_integer_type(nc_type type)
{
    return zeltypes::with_number_type(
        type,
        [](auto number) {
            using N = decltype(number);
            return std::is_integral_v<typename N::type> && N::id != NC_CHAR;
        },
        [] { return false; });
}

bool format_holds_type(int format, nc_type type)
{
    if (type <= NC_DOUBLE || format == NC_FORMAT_NETCDF4) return true;
    // CDF-5 added the unsigned and 64-bit integers to the classic types; strings and
    // user-defined types need netCDF-4.
    return format == NC_FORMAT_CDF5 && is_integer_type(type);
}

// For an atomic type netCDF answers whatever ncid is.
std::string type_name(nc_type type, int ncid)
{
    char name[NC_MAX_NAME + 1] = "";
    if (nc_inq_type(ncid, type, name, nullptr) != NC_NOERR) return "";
    return name;
}

long type_length(nc_type type, int ncid)
{
    size_t length = 0;
    if (nc_inq_type(ncid, type, nullptr, &length) != NC_NOERR) return -1;
    return static_cast<long>(length);
}

nc_type type_from_word(const char* word)
{
    // netCDF-4's names are whole words: "uint" and "ubyte" share their first letters, and
    // "int" names NC_INT where "i" named nothing before; "string" is no short.
    static const struct {
        const char* name;
        nc_type type;
    } kWholeWords[] = {{"ubyte", NC_UBYTE}, {"ushort", NC_USHORT}, {"uint", NC_UINT},
                       {"int", NC_INT},     {"int64", NC_INT64},   {"uint64", NC_UINT64},
                       {"string", NC_STRING}};
    for (const auto& entry : kWholeWords)
        if (same_word(word, entry.name)) return entry.type;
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

std::string section_type_name(const nca* s) { return describe_type(s).name; }

// An attribute that does not exist yet has no type (NC_NAT): its read reports it.
std::string value_refusal(const nca* s)
{
    return is_number_type(s->type) || s->type == NC_NAT ? "" : kind_refusal(s, "numbers");
}

std::string string_refusal(const nca* s)
{
    return s->type == NC_STRING ? "" : kind_refusal(s, "strings");
}

std::string classic_file_refusal(int ncid, const char* path, nc_type type)
{
    int format = 0;
    if (nc_inq_format(ncid, &format) != NC_NOERR || format_holds_type(format, type)) return "";
    return std::string(path) + " is no netCDF-4 file and cannot hold type " +
           type_name(type, ncid) + " (nccopy -k nc4 makes a netCDF-4 copy)";
}
