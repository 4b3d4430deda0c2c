// get_var.cpp: reads one resolved section as doubles in section order, slab by slab
// (get_var_slabs, which hands each slab on and so holds one slab at a time; a section with a
// direct reader is decoded by a pool of threads, range by range) or whole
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

// Bytes that the ranges in flight of a direct reading may hold, values and units together.
constexpr long kBytesInFlight = 32L << 20;

// Values per range of a direct reading: whole units, about 256 Ki values (2 MiB as doubles),
// large enough that handing a range over costs little beside decoding it.
long rangeValues(const DirectSection& direct)
{
    const long unit = std::max(direct.unitValues(), 1L);
    return std::max(1L, (1L << 18) / unit) * unit;
}

// The section read directly: cut into ranges of whole units, each a lane of the decode pool,
// decoded and unpacked by the workers and handed to take range after range in section order.
void readDirect(DirectSection& direct, nca* section,
                const std::function<void(const double*, long)>& take)
{
    const long width = rangeValues(direct);
    const long ranges = (section->size + width - 1) / width;
    // A small section (a coordinate variable) starts no more threads than it has ranges.
    const int threads = static_cast<int>(std::min<long>(decode_threads(decodeThreads), ranges));
    const long laneBytes = width * static_cast<long>(sizeof(double)) + 2 * direct.unitBytes();
    const int lanes = static_cast<int>(std::min<long>(2L * threads, std::max(1L, kBytesInFlight / laneBytes)));
    std::vector<std::vector<double>> values(lanes);
    std::vector<long> pos(lanes), end(lanes), filled(lanes);
    DecodePool<StreamUnit> pool({threads, lanes, 2});
    pool.run(
        ranges,
        [&](long lane, int slot) {
            pos[slot] = lane * width;
            end[slot] = std::min(pos[slot] + width, section->size);
            values[slot].resize(static_cast<size_t>(end[slot] - pos[slot]));
            filled[slot] = 0;
        },
        [&](int slot, StreamUnit& unit) {
            if (pos[slot] >= end[slot]) return false;
            pos[slot] = direct.fetch(pos[slot], end[slot], unit);
            return true;
        },
        [&](int slot, StreamUnit& unit) {
            direct.decode(unit);
            const RawBatch& b = unit.batch;
            unpack_raw(b.unpacking, b.bytes.data() + b.from * b.unpacking.typeLength, b.take,
                       values[slot].data() + filled[slot]);
            filled[slot] += b.take;
        },
        [&](long, int slot) { take(values[slot].data(), filled[slot]); });
}

}  // namespace

int get_var_slabs(nca* section, const char* unit,
                  const std::function<void(const double*, long)>& take)
{
    // The reader's refusals (types, units, groups) are reported once, in get_var's words,
    // before a direct reader, which makes the same checks, is tried.
    SectionReader reader(section, unit, kWholeSectionFailures);
    if (!reader.ok()) return -1;
    if (section->size > 0) {
        if (const std::unique_ptr<DirectSection> direct = direct_section(section, unit)) {
            try {
                readDirect(*direct, section, take);
            } catch (const DecodeFailure& failure) {
                const std::string message =
                    std::string(kWholeSectionFailures.reading) + ": " + failure.message;
                return fail(__LINE__, kModule, message.c_str(), -1);
            }
            return 0;
        }
    }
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
