// classic_direct.cpp: a classic variable's section as units of whole slabs for the decode
// pool. fetch (library thread) only picks the slabs of a unit; decode (a worker) reads them
// with pread into the unit's batch, in the file's byte order, so that the unpacking swaps
// each value as it converts it and no pass over the bytes is made for the swap alone.
#include "access/classic_direct.h"

#include "access/classic_read.h"
#include "access/open_files.h"

#include <algorithm>
#include <string>

namespace {

// A unit holds whole slabs until it has this many bytes: as many as a batch of the
// section-order stream, so that the bytes in flight stay those of today's pipeline per lane.
constexpr long kUnitTarget = 1L << 18;

class ClassicDirect final : public DirectSection {
public:
    ClassicDirect(const nca* section, std::unique_ptr<zelclassic::ClassicSource> source,
                  SlabUnpacking unpacking, std::vector<const slab*> slabs)
        : section_(section), source_(std::move(source)), unpacking_(unpacking),
          slabs_(std::move(slabs))
    {
        unpacking_.swapped = zelclassic::kFileOrderSwapped;
        for (const slab* s : slabs_) largest_ = std::max(largest_, s->nbytes);
    }

    long fetch(long pos, long end, StreamUnit& unit) override;
    void decode(StreamUnit& unit) const override;
    long unitBytes() const override { return kUnitTarget + largest_; }
    // A unit is read in a tenth of the time its values take to reduce.
    bool decodesAhead() const override { return false; }
    // A section's slabs are alike but for a shorter last one: ranges cut at whole slabs.
    long unitValues() const override
    {
        return slabs_.empty() ? 1 : slabs_.front()->nbytes / unpacking_.typeLength;
    }

private:
    long firstValue(const slab* s) const { return s->offset / unpacking_.typeLength; }

    const nca* section_;
    std::unique_ptr<zelclassic::ClassicSource> source_;
    SlabUnpacking unpacking_;
    std::vector<const slab*> slabs_;  // in section order
    long largest_ = 0;
};

long ClassicDirect::fetch(long pos, long end, StreamUnit& unit)
{
    // The slab that holds pos: the last one starting at or before it.
    const auto after = std::upper_bound(slabs_.begin(), slabs_.end(), pos,
                                        [this](long p, const slab* s) { return p < firstValue(s); });
    size_t k = static_cast<size_t>(std::max<long>(after - slabs_.begin() - 1, 0));
    unit.parts.assign({static_cast<long>(k), static_cast<long>(k)});
    unit.first = firstValue(slabs_[k]);
    long bytes = 0;
    while (k < slabs_.size() && bytes < kUnitTarget && firstValue(slabs_[k]) < end)
        bytes += slabs_[k++]->nbytes;
    unit.parts[1] = static_cast<long>(k);
    unit.count = bytes / unpacking_.typeLength;
    unit.batch.from = pos - unit.first;
    unit.batch.take = std::min(unit.count, end - unit.first) - unit.batch.from;
    return pos + unit.batch.take;
}

void ClassicDirect::decode(StreamUnit& unit) const
{
    RawBatch& batch = unit.batch;
    const long bytes = unit.count * unpacking_.typeLength;
    if (static_cast<long>(batch.bytes.size()) < bytes) batch.bytes.resize(static_cast<size_t>(bytes));
    const long base = slabs_[static_cast<size_t>(unit.parts[0])]->offset;
    for (long k = unit.parts[0]; k < unit.parts[1]; ++k) {
        const slab* s = slabs_[static_cast<size_t>(k)];
        const zelclassic::SlabRead read = source_->read(s, batch.bytes.data() + (s->offset - base));
        if (read == zelclassic::SlabRead::cut)
            throw DecodeFailure{std::string("File shorter than its header says: ") +
                                section_->filename};
        if (read != zelclassic::SlabRead::done)
            throw DecodeFailure{"error calling ncvargetg"};
    }
    batch.unpacking = unpacking_;
    batch.used = bytes;
}

}  // namespace

std::unique_ptr<DirectSection> classic_direct_section(const nca* section, const char* unit)
{
    if (section->attname || !section->type) return nullptr;
    // Today's reader, for its refusals and its unpacking: the same words as its own reads.
    const SectionReader reader(section, unit, kStreamFailures);
    if (!reader.ok()) return nullptr;
    const int file = open_for_reading(section->filename);
    const int ncid = file < 0 ? -1 : group_id(file, section);
    auto source = ncid < 0 ? nullptr
                           : zelclassic::ClassicSource::open(section->filename, ncid, section->varid,
                                                                   false);
    if (!source) return nullptr;
    std::vector<const slab*> slabs;
    for (const slab* s = section->slabs; s; s = s->next) {
        if (!source->holds(s)) return nullptr;
        slabs.push_back(s);
    }
    return std::make_unique<ClassicDirect>(section, std::move(source), reader.unpacking(),
                                           std::move(slabs));
}
