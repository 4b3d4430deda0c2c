// get_var.cpp: reads one resolved section as doubles in section order, range by range
// (get_var_ranges, whose consumer may finish the ranges in the decoding threads; a section
// with a direct reader is decoded by a pool of threads), slab by slab (get_var_slabs, which
// hands each slab on and so holds one slab at a time) or whole (get_var), through a
// SectionReader under the library rule; get_strings reads a section of strings, whole, as
// texts, through the reader's strings reading. The buffers are released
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

// How a direct reading is cut and shared out.
struct RangePlan {
    long width;    // values per range: whole units
    long ranges;
    int threads;   // workers
    int lanes;     // ranges in flight
};

// Ranges of whole units, about 256 Ki values (2 MiB as doubles), large enough that handing a
// range over costs little beside decoding it, and fewer when two ranges for each thread would
// not fit in kBytesInFlight with their results (text is larger than the doubles). A small
// section (a coordinate variable) starts no more threads than it has ranges. The environment
// variable ZELDUMP_RANGE_VALUES replaces the 256 Ki (a positive integer; 1 makes every unit a
// range), for tests and tuning: the ranges change neither the values nor their text.
RangePlan planRanges(const DirectSection& direct, long size, long valueBytes)
{
    const long wanted = positive_setting("ZELDUMP_RANGE_VALUES", 1L << 18, 1L << 40);
    const long unit = std::max(direct.unitValues(), 1L);
    const long units = (size + unit - 1) / unit;
    const long threads = std::min<long>(decode_threads(decodeThreads), units);
    const long fit = (kBytesInFlight / (2 * threads) - 2 * direct.unitBytes()) / valueBytes;
    RangePlan plan{};
    plan.width = std::max(1L, std::min(wanted, fit) / unit) * unit;
    plan.ranges = (size + plan.width - 1) / plan.width;
    plan.threads = static_cast<int>(std::min(threads, plan.ranges));
    const long laneBytes = plan.width * valueBytes + 2 * direct.unitBytes();
    plan.lanes = static_cast<int>(std::min(2L * plan.threads, std::max(1L, kBytesInFlight / laneBytes)));
    return plan;
}

// The section read directly: cut into ranges of whole units, each a lane of the decode pool,
// decoded and unpacked by the workers, finished by the worker that decodes a range's last
// unit, and taken range after range in section order. With one worker the calling thread
// finishes each range as it takes it, so that finishing one range and decoding the next
// still overlap.
void readDirect(DirectSection& direct, nca* section, RangeConsumer& consumer)
{
    const long valueBytes = static_cast<long>(sizeof(double)) + consumer.resultBytesPerValue();
    const RangePlan plan = planRanges(direct, section->size, valueBytes);
    const long width = plan.width;
    const int lanes = plan.lanes;
    const bool finishInWorkers = plan.threads > 1;
    std::vector<std::vector<double>> values(lanes);
    std::vector<long> first(lanes), pos(lanes), end(lanes), filled(lanes);
    consumer.open(lanes);
    DecodePool<StreamUnit> pool({plan.threads, lanes, 2});
    pool.run(
        plan.ranges,
        [&](long lane, int slot) {
            first[slot] = pos[slot] = lane * width;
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
            if (finishInWorkers && first[slot] + filled[slot] == end[slot])
                consumer.finish(slot, first[slot], values[slot].data(), filled[slot]);
        },
        [&](long, int slot) {
            if (!finishInWorkers) consumer.finish(slot, first[slot], values[slot].data(), filled[slot]);
            consumer.take(slot, first[slot], values[slot].data(), filled[slot]);
        });
}

// The consumer of get_var_slabs: the values themselves, handed on as they are taken.
class SlabConsumer : public RangeConsumer {
public:
    explicit SlabConsumer(const std::function<void(const double*, long)>& take) : take_(take) {}
    void open(int) override {}
    void finish(int, long, const double*, long) override {}
    void take(int, long, const double* values, long n) override { take_(values, n); }
    long resultBytesPerValue() const override { return 0; }

private:
    const std::function<void(const double*, long)>& take_;
};

}  // namespace

int get_var_ranges(nca* section, const char* unit, RangeConsumer& consumer)
{
    // The reader's refusals (types, units, groups) are reported once, in get_var's words,
    // before a direct reader, which makes the same checks, is tried.
    SectionReader reader(section, unit, kWholeSectionFailures);
    if (!reader.ok()) return -1;
    if (section->size > 0) {
        if (const std::unique_ptr<DirectSection> direct = direct_section(section, unit)) {
            try {
                readDirect(*direct, section, consumer);
            } catch (const DecodeFailure& failure) {
                const std::string message =
                    std::string(kWholeSectionFailures.reading) + ": " + failure.message;
                return fail(__LINE__, kModule, message.c_str(), -1);
            }
            return 0;
        }
    }
    consumer.open(1);
    long n = 0, first = 0;
    while (const double* values = reader.nextValues(&n)) {
        consumer.finish(0, first, values, n);
        consumer.take(0, first, values, n);
        first += n;
    }
    return reader.ok() ? 0 : -1;
}

int get_var_slabs(nca* section, const char* unit,
                  const std::function<void(const double*, long)>& take)
{
    SlabConsumer consumer(take);
    return get_var_ranges(section, unit, consumer);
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
