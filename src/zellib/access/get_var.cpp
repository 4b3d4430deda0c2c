// get_var.cpp: reads one resolved section as doubles in section order, slab by slab
// (get_var_slabs, which hands each slab on and so holds one slab at a time) or whole
// (get_var), through a SectionReader under the library rule; get_strings reads a section of
// strings, whole, as texts. The buffers are released on every path, and the file stays open
// for the next section (open_files.cpp).
#include "access/section_reader.h"
#include "zellib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

static const char* const kModule = "get_var";

namespace {

struct FreedAtExit {
    void operator()(void* block) const { free(block); }
};

// Reads the stored values of one piece (the attribute, or slab s) into raw; the number of
// elements, or -1 after a failure under the library rule.
long readPiece(int ncid, const nca* section, const slab* s, long typeLength, void* raw)
{
    if (section->attname) {
        if (ncattget(ncid, section->varid, section->attname, raw) == -1)
            return fail(__LINE__, kModule, "get_var: error calling ncattget", -1L);
        return section->size;
    }
    if (read_slab(ncid, section->varid, section->rank, s, typeLength, raw) != 0)
        return fail(__LINE__, kModule, "get_var: error calling ncvargetg", -1L);
    return s->nbytes / typeLength;
}

// The id of the section's group in its file, kept open for reading; -1 after a failure
// (netCDF's own policy has reported an open that failed).
int sectionGroup(const nca* section)
{
    const int fileId = open_for_reading(section->filename);
    if (fileId < 0) return -1;
    const int ncid = group_id(fileId, section);
    if (ncid < 0) return fail(__LINE__, kModule, "get_var: group not found", -1);
    return ncid;
}

}  // namespace

int get_var_slabs(nca* section, const char* unit,
                  const std::function<void(const double*, long)>& take)
{
    SectionReader reader(section, unit, kWholeSectionFailures);
    long n = 0;
    while (const double* values = reader.nextValues(&n)) take(values, n);
    return reader.ok() ? 0 : -1;
}

double* get_var(nca* section, const char* unit)
{
    const long count = section->size > 0 ? section->size : 1;
    std::unique_ptr<double, FreedAtExit> whole(
        static_cast<double*>(malloc(count * sizeof(double))));
    if (!whole) return fail<double*>(__LINE__, kModule, "get_var: error calling malloc", nullptr);
    long filled = 0;
    auto append = [&](const double* values, long n) {
        std::memcpy(whole.get() + filled, values, n * sizeof(double));
        filled += n;
    };
    if (get_var_slabs(section, unit, append) != 0) return nullptr;
    return whole.release();
}

bool get_strings(const nca* section, std::vector<std::string>* texts)
{
    const std::string refusal = string_refusal(section);
    if (!refusal.empty()) return fail(__LINE__, kModule, ("get_var: " + refusal).c_str(), false);
    std::vector<char*> strings(static_cast<size_t>(std::max(section->size, 1L)), nullptr);
    const int ncid = sectionGroup(section);
    bool read = ncid >= 0;
    auto* bytes = reinterpret_cast<unsigned char*>(strings.data());
    const long length = sizeof(char*);
    if (read && section->attname) read = readPiece(ncid, section, nullptr, length, bytes) >= 0;
    for (const slab* s = section->slabs; read && !section->attname && s; s = s->next)
        read = readPiece(ncid, section, s, length, bytes + s->offset) >= 0;
    texts->clear();
    for (long i = 0; i < section->size; ++i) texts->emplace_back(strings[i] ? strings[i] : "");
    nc_free_string(strings.size(), strings.data());
    return read;
}
