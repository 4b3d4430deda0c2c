// file_length.cpp: whether a classic netCDF file (CDF-1, CDF-2 or CDF-5) is shorter than its
// own header says. The netCDF library reads past the end of such a file as zeros, so a
// truncated file, or a header that claims a dimension far larger than the file, would be
// read as data; the parse driver refuses it instead. The header is read by
// access/classic_header; other formats (netCDF-4) and headers it cannot follow are left to
// the library to judge. The layout read from a header is kept, so that the readers can tell
// a file cut during the run from the end of each slab they read (slab_in_file).
#include "resolution/file_length.h"

#include "access/classic_header.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

namespace {

using zelclassic::ClassicHeader;
using zelclassic::ClassicVariable;

// Byte counts are held below 2^62; anything larger is a claim no file can meet anyway.
constexpr int64_t kHuge = int64_t(1) << 62;

int64_t product(int64_t a, int64_t b) { return b != 0 && a > kHuge / b ? kHuge : a * b; }
int64_t sum(int64_t a, int64_t b) { return a > kHuge - b ? kHuge : a + b; }

// The length the file needs: the end of every variable's values, the padding after the
// last value not counted. Record variables take their records before the last at the
// record size and then their own values.
int64_t neededLength(const ClassicHeader& h, int64_t records)
{
    int64_t needed = 0;
    for (const ClassicVariable& v : h.vars) {
        int64_t end = sum(v.begin, v.bytes);
        if (v.record) end = records > 0 ? sum(end, product(records - 1, h.recordSize)) : 0;
        needed = std::max(needed, end);
    }
    return needed;
}

std::unordered_map<std::string, ClassicHeader>& layouts()
{
    static std::unordered_map<std::string, ClassicHeader> kept;
    return kept;
}

// The byte after the last value that slab s of variable v reads; 0 for an empty slab.
int64_t slabEnd(const ClassicHeader& h, const ClassicVariable& v, const slab* s)
{
    int64_t record = 0, inner = 0;  // the last record, the last value within a record
    for (size_t d = 0; d < v.dimids.size(); ++d) {
        if (s->count[d] < 1) return 0;
        const int64_t last = std::max(s->start[d], s->start[d] + (s->count[d] - 1) * s->stride[d]);
        if (v.record && d == 0) record = last;
        else inner = sum(product(inner, h.dims[static_cast<size_t>(v.dimids[d])].length), last);
    }
    return sum(sum(v.begin, product(record, h.recordSize)), product(sum(inner, 1), v.valueBytes));
}

}  // namespace

bool file_shorter_than_header(const char* path)
{
    ClassicHeader header;
    struct stat st;
    if (!zelclassic::read_classic_header(path, header) || stat(path, &st) != 0) return false;
    // The library takes every count literally, a streaming marker included, so the records
    // it claims must be in the file too; CDF-5's marker is a count beyond any file's.
    if (header.streaming && header.version == 5) return false;
    const int64_t records = header.streaming ? 0xFFFFFFFF : header.numrecs;
    const bool shorter = neededLength(header, records) > st.st_size;
    layouts()[path] = std::move(header);
    return shorter;
}

bool slab_in_file(const char* path, int varid, int rank, const slab* s)
{
    const auto found = layouts().find(path);
    if (found == layouts().end()) return true;
    const ClassicHeader& h = found->second;
    if (varid < 0 || varid >= static_cast<int>(h.vars.size())) return true;
    const ClassicVariable& v = h.vars[static_cast<size_t>(varid)];
    if (static_cast<int>(v.dimids.size()) != rank) return true;
    const int64_t end = slabEnd(h, v, s);
    struct stat now;
    return end == 0 || stat(path, &now) != 0 || now.st_size >= end;
}
