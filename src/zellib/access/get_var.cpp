// get_var.cpp: reads one resolved section whole, as doubles in section order.
// The raw values come from one ncattget (attribute section) or one read_slab per slab of
// the plan; the missing-value and valid-range tests, unpacking and the unit conversion are
// element_conversion.h's. A section whose type holds no numbers is refused before the file
// is opened; get_strings reads a section of strings the same way, as texts.
// Failures follow the library rule; the file and buffers are released on every path.
#include "access/element_conversion.h"
#include "zellib.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

static const char* const kModule = "get_var";

namespace {

// Closes the section's file on every path out of get_var.
struct ClosedAtExit {
    int ncid;
    ~ClosedAtExit() { ncclose(ncid); }
};

struct FreedAtExit {
    void operator()(void* block) const { free(block); }
};

// Reads the section's stored values into raw; false after a failure under the library rule.
bool readRaw(int ncid, const nca* section, void* raw)
{
    if (section->attname) {
        if (ncattget(ncid, section->varid, section->attname, raw) == -1)
            return fail(__LINE__, kModule, "get_var: error calling ncattget", false);
        return true;
    }
    char* bytes = static_cast<char*>(raw);
    const long typeLength = type_length(section->type);
    for (const slab* s = section->slabs; s; s = s->next) {
        if (read_slab(ncid, section->varid, section->rank, s, typeLength, bytes + s->offset) != 0)
            return fail(__LINE__, kModule, "get_var: error calling ncvargetg", false);
    }
    return true;
}

}  // namespace

// Returns section->size doubles (caller frees), or null after a report when NC_FATAL is clear.
double* get_var(nca* section, const char* unit)
{
    const std::string refusal = value_refusal(section);
    if (!refusal.empty())
        return fail<double*>(__LINE__, kModule, ("get_var: " + refusal).c_str(), nullptr);
    double slope, intercept;
    if (unitCoeffs(section->units, unit, &slope, &intercept, section->calendar) != 0)
        return fail<double*>(__LINE__, kModule,
                             "get_var: error in unit conversion using unitCoeffs", nullptr);
    const int fileId = ncopen(section->filename, NC_NOWRITE);
    if (fileId < 0) return nullptr;  // netCDF's own policy has reported it
    const ClosedAtExit file{fileId};
    const int ncid = group_id(fileId, section);
    if (ncid < 0) return fail<double*>(__LINE__, kModule, "get_var: group not found", nullptr);
    // A missing attribute has no type (0); its read below fails with netCDF's own diagnostic.
    const long length = section->type ? type_length(section->type) : 1;
    const long count = section->size > 0 ? section->size : 1;
    std::unique_ptr<void, FreedAtExit> raw(malloc(count * length));
    std::unique_ptr<double, FreedAtExit> values(
        static_cast<double*>(malloc(count * sizeof(double))));
    if (!raw || !values)
        return fail<double*>(__LINE__, kModule, "get_var: error calling malloc", nullptr);
    if (!readRaw(ncid, section, raw.get())) return nullptr;
    unpack_values(section->type, raw.get(), section->size, values.get(),
                  read_rule(section, slope, intercept));
    return values.release();
}

namespace {

// The section's strings, as pointers read into strings (size of them, null before the read);
// false after a failure under the library rule.
bool readStrings(const nca* section, char** strings)
{
    const int fileId = ncopen(section->filename, NC_NOWRITE);
    if (fileId < 0) return false;  // netCDF's own policy has reported it
    const ClosedAtExit file{fileId};
    const int ncid = group_id(fileId, section);
    if (ncid < 0) return fail(__LINE__, kModule, "get_var: group not found", false);
    return readRaw(ncid, section, strings);
}

}  // namespace

bool get_strings(const nca* section, std::vector<std::string>* texts)
{
    const std::string refusal = string_refusal(section);
    if (!refusal.empty()) return fail(__LINE__, kModule, ("get_var: " + refusal).c_str(), false);
    std::vector<char*> strings(static_cast<size_t>(section->size), nullptr);
    const bool read = readStrings(section, strings.data());
    texts->clear();
    for (const char* text : strings) texts->emplace_back(text ? text : "");
    nc_free_string(strings.size(), strings.data());
    return read;
}
