// direct_stream.cpp: the choice of a section's direct reader (HDF5 chunks, then classic
// slabs), and a list of sections read directly as one stream, one cursor per lane: each
// section's reader opened (with its files) when the first cursor reaches it and closed once
// every lane has passed it, or when too many are open.
#include "access/classic_direct.h"
#include "access/hdf5_chunks.h"
#include "access/open_files.h"
#include "zellib_reading.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string>

std::unique_ptr<DirectSection> direct_section(const nca* section, const char* unit)
{
    if (auto chunks = hdf5_chunk_section(section, unit)) return chunks;
    return classic_direct_section(section, unit);
}

struct DirectStream::Member {
    nca* section;
    long at;  // stream index of the section's first value
    std::shared_ptr<DirectSection> reader;
    unsigned long lastUse = 0;  // the stream's fetch count when a cursor last read it
};

namespace {

// Readers open at once: a lane that runs over many small files would otherwise hold a
// reader (and two descriptors) for each; an eighth of the open-file limit leaves the rest to
// the library's own files and the outputs.
size_t openReadersBound()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 128;
    return std::max<size_t>(4, static_cast<size_t>(limit.rlim_cur / 8));
}

}  // namespace

DirectStream::DirectStream(nca* input, const char* unit) : unit_(unit)
{
    long at = 0;
    for (nca* section = input; section; section = section->next) {
        std::unique_ptr<DirectSection> reader = direct_section(section, unit);
        if (!reader) {
            members_.clear();
            return;
        }
        unitBytes_ = std::max(unitBytes_, reader->unitBytes());
        decodesAhead_ = decodesAhead_ || reader->decodesAhead();
        members_.push_back({section, at, nullptr});
        at += section->size;
    }
    // Every file is closed until the stream reaches it, so that the memory of open files does
    // not grow with the number of inputs.
    for (const Member& m : members_) release_file(m.section->filename);
    ok_ = !members_.empty();
}

DirectStream::~DirectStream() = default;

DirectStream::Cursor DirectStream::cursor(long pos, long hi) const
{
    Cursor c{pos, hi, 0};
    while (c.section + 1 < members_.size() && members_[c.section + 1].at <= pos) ++c.section;
    return c;
}

bool DirectStream::fetch(Cursor& c, StreamUnit& unit)
{
    for (; c.pos < c.hi && c.section < members_.size(); ++c.section) {
        Member& m = members_[c.section];
        const long end = std::min(c.hi, m.at + m.section->size);
        if (c.pos < end) {
            if (!m.reader) reopen(m);
            m.lastUse = ++fetches_;
            c.pos = m.at + m.reader->fetch(c.pos - m.at, end - m.at, unit);
            unit.source = m.reader;
            if (c.pos == m.at + m.section->size && c.section + 1 < members_.size()) ++c.section;
            return true;
        }
    }
    return false;
}

void DirectStream::reopen(Member& m)
{
    closeLeastRecentlyUsed(openReadersBound() - 1);
    m.reader = direct_section(m.section, unit_);
    if (!m.reader)
        fatal_error(__LINE__, "nca_io",
                    (std::string("nca_get_slab: ") + m.section->filename + " changed while it was read").c_str());
}

void DirectStream::close(size_t k, bool forGood)
{
    Member& m = members_[k];
    m.reader.reset();
    const auto others = forGood ? members_.begin() + static_cast<long>(k) + 1 : members_.begin();
    const bool needed = std::any_of(others, members_.end(), [&](const Member& n) {
        return &n != &m && (forGood || n.reader) &&
               std::strcmp(n.section->filename, m.section->filename) == 0;
    });
    if (!needed) release_file(m.section->filename);
}

void DirectStream::closeLeastRecentlyUsed(size_t keep)
{
    std::vector<size_t> open;
    for (size_t k = 0; k < members_.size(); ++k)
        if (members_[k].reader) open.push_back(k);
    if (open.size() <= keep) return;
    std::sort(open.begin(), open.end(),
              [&](size_t a, size_t b) { return members_[a].lastUse < members_[b].lastUse; });
    for (size_t i = 0; i + keep < open.size(); ++i) close(open[i], false);
}

void DirectStream::passed(long pos)
{
    for (size_t k = 0; k < members_.size(); ++k) {
        Member& m = members_[k];
        if (m.reader && m.at + m.section->size <= pos) close(k, true);
    }
}
