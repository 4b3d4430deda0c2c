// stream_reading.cpp: a list of sections read as one stream: ranges of it in raw batches,
// storage-order readers for every section, a repeating source of the first section's
// values, and a small section's values whole. Everything here runs in the thread that makes
// the netCDF calls.
#include "zellib_reading.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The values of section, whose first value has stream index at, from pos to the end of the
// section or of the range hi, in batches; returns the stream index reached.
long readSection(nca* section, const char* unit, long at, long pos, long hi, long targetBytes,
                 RawPipeline& pipeline)
{
    SectionReader reader(section, unit, kStreamFailures, pos - at);
    while (pos < hi && reader.pendingBytes() >= 0) {
        RawBatch& batch = pipeline.fill();
        reader.fillBatch(batch, pos - at, hi - at, targetBytes);
        pipeline.post();
        pos += batch.take;
    }
    return pos;
}

// The repeating source: holds the current slab of its reader and opens a new reading where
// the stream index asked for is not the next one.
class RepeatingReader {
public:
    explicit RepeatingReader(nca* section) : section_(section) {}

    void read(long first, long n, double* out)
    {
        while (n > 0) {
            if (first < slabFirst_ || first >= slabFirst_ + slabSize_) seek(first);
            const long from = first - slabFirst_;
            const long take = std::min(n, slabSize_ - from);
            std::copy(slab_ + from, slab_ + from + take, out);
            out += take;
            first += take;
            n -= take;
        }
    }

private:
    // Makes the slab that holds stream index i the current one: the next slab when i follows
    // the current one and the pass has one left, else the slab of i in a new reading.
    void seek(long i)
    {
        if (reader_ && i == slabFirst_ + slabSize_ && take(i)) return;
        const long at = i % section_->size;
        reader_.emplace(section_, section_->conventions.units, kStreamFailures, at);
        take(i - at + reader_->slabStart());
    }

    // Takes the reader's next slab as the one from stream index first on; false when the
    // pass is over.
    bool take(long first)
    {
        long n = 0;
        slab_ = reader_->nextValues(&n);
        if (!slab_) {
            reader_.reset();
            slabSize_ = 0;
            return false;
        }
        slabFirst_ = first;
        slabSize_ = n;
        return true;
    }

    nca* section_;
    std::optional<SectionReader> reader_;
    const double* slab_ = nullptr;  // the reader's buffer
    long slabFirst_ = 0;            // stream index of the slab's first value
    long slabSize_ = 0;
};

// The number of leading section dimensions that a reduction onto N elements reduces: the
// fewest whose remaining dimensions hold N values (dimensions of one index then count as
// kept). -1 when none does or the section is no whole number of slices of N.
int reducedDimensions(const nca* section, long N)
{
    std::vector<long> counts;
    for (const ncaDim* d = section->dims; d; d = d->next) counts.push_back(d->count);
    if (N < 1 || section->size % N != 0) return -1;
    long product = 1;
    int c = static_cast<int>(counts.size());
    while (c > 0 && product < N) product *= counts[--c];
    if (product != N) return -1;
    while (c > 0 && counts[c - 1] == 1) --c;
    return c;
}

}  // namespace

void read_stream(nca* input, const char* unit, long pos, long hi, long targetBytes,
                 RawPipeline& pipeline)
{
    long at = 0;
    for (nca* section = input; section && at < hi; section = section->next) {
        if (at + section->size > pos)
            pos = readSection(section, unit, at, pos, hi, targetBytes, pipeline);
        at += section->size;
    }
}

std::vector<double> section_values(const nca* section, const char* unit)
{
    SectionReader reader(section, unit, kStreamFailures);
    std::vector<double> values;
    long n = 0;
    while (const double* v = reader.nextValues(&n)) values.insert(values.end(), v, v + n);
    return values;
}

std::vector<SectionReader> storage_readers(nca* input, long N, const char* unit,
                                           std::vector<int>* reduced)
{
    std::vector<SectionReader> readers;
    reduced->clear();
    for (nca* section = input; section; section = section->next) {
        const int c = reducedDimensions(section, N);
        if (c < 1) return {};
        readers.emplace_back(section, unit, SectionReader::StorageOrder{c});
        if (!readers.back().ok()) return {};
        reduced->push_back(c);
    }
    return readers;
}

void read_pieces(SectionReader& reader, RawPipeline& pipeline)
{
    while (reader.nextPiece(pipeline.fill())) pipeline.post();
    pipeline.finish();
}

SectionValues repeating_values(nca* section)
{
    auto reader = std::make_shared<RepeatingReader>(section);
    return [reader](long first, long n, double* out) { reader->read(first, n, out); };
}
