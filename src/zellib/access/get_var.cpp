// get_var.cpp: reads one resolved section as doubles in section order, slab by slab
// (get_var_slabs, which hands each slab on and so holds one slab at a time) or whole
// (get_var), through a SectionReader under the library rule; get_strings reads a section of
// strings, whole, as texts, through the reader's strings reading. The buffers are released
// on every path, and the file stays open for the next section (open_files.cpp).
#include "access/get_var.h"

#include "zellib.h"
#include "zellib_reading.h"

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
    SectionReader reader(section, SectionReader::Strings{});
    if (!reader.ok()) return false;
    std::vector<char*> strings(static_cast<size_t>(std::max(section->size, 1L)), nullptr);
    auto* bytes = reinterpret_cast<unsigned char*>(strings.data());
    bool read = true;
    while (read && reader.pendingBytes() >= 0)
        read = reader.readRaw(bytes + reader.slabStart() * sizeof(char*)) >= 0;
    texts->clear();
    for (long i = 0; i < section->size; ++i) texts->emplace_back(strings[i] ? strings[i] : "");
    nc_free_string(strings.size(), strings.data());
    return read;
}
