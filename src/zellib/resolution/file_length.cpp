// file_length.cpp: whether a classic netCDF file (CDF-1, CDF-2 or CDF-5) is shorter than its
// own header says. The netCDF library reads past the end of such a file as zeros, so a
// truncated file, or a header that claims a dimension far larger than the file, would be
// read as data; the parse driver refuses it instead. Only the header is read here; other
// formats (netCDF-4) and headers it cannot follow are left to the library to judge. The
// layout read from a header is kept, so that the readers can tell a file cut during the run
// from the end of each slab they read (slab_in_file).
#include "resolution/file_length.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace {

// Byte counts are held below 2^62; anything larger is a claim no file can meet anyway.
constexpr int64_t kHuge = int64_t(1) << 62;

int64_t product(int64_t a, int64_t b) { return b != 0 && a > kHuge / b ? kHuge : a * b; }
int64_t sum(int64_t a, int64_t b) { return a > kHuge - b ? kHuge : a + b; }
int64_t padded(int64_t n) { return sum(n, 3) / 4 * 4; }

// Big-endian fields of the header, read in order; a short read, a failed seek or an
// impossible value marks the reader failed.
class HeaderReader {
public:
    HeaderReader(FILE* in, int countBytes) : in_(in), countBytes_(countBytes) {}
    bool failed() const { return failed_; }
    void fail() { failed_ = true; }
    int64_t word(int bytes)
    {
        unsigned char b[8] = {};
        if (failed_ || fread(b, 1, bytes, in_) != static_cast<size_t>(bytes)) fail();
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | b[i];
        if (v >= static_cast<uint64_t>(kHuge)) fail();
        return failed_ ? 0 : static_cast<int64_t>(v);
    }
    int64_t count() { return word(countBytes_); }
    void skip(int64_t bytes)
    {
        if (!failed_ && fseeko(in_, bytes, SEEK_CUR) != 0) fail();
    }
    void skipName() { skip(padded(count())); }
    // A list's element count after its tag; an absent list has tag 0 and count 0.
    int64_t list(int64_t tag)
    {
        int64_t t = word(4), n = count();
        if (t != tag && (t != 0 || n != 0)) fail();
        return n;
    }

private:
    FILE* in_;
    int countBytes_;
    bool failed_ = false;
};

// External type sizes by code: 1 to 6 classic, 7 to 11 the CDF-5 additions.
int typeSize(int64_t type)
{
    static const int sizes[] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
    return type >= 1 && type <= 11 ? sizes[type] : 0;
}

void skipAttributes(HeaderReader& r)
{
    int64_t n = r.list(0x0C);
    for (int64_t i = 0; i < n && !r.failed(); ++i) {
        r.skipName();
        int size = typeSize(r.word(4));
        if (size == 0) r.fail();
        r.skip(padded(product(r.count(), size)));
    }
}

struct Variable {
    int64_t begin;
    int64_t bytes;  // all values, or one record's for a record variable
    bool record;
    int size;                      // bytes of one value
    std::vector<int64_t> lengths;  // of its dimensions (0 for the record dimension)
};

Variable readVariable(HeaderReader& r, const std::vector<int64_t>& lengths, int offsetBytes)
{
    Variable v{0, 1, false, 0, {}};
    r.skipName();
    int64_t rank = r.count();
    for (int64_t d = 0; d < rank && !r.failed(); ++d) {
        int64_t id = r.count();
        if (id >= static_cast<int64_t>(lengths.size())) {
            r.fail();
            break;
        }
        v.lengths.push_back(lengths[id]);
        if (d == 0 && lengths[id] == 0) v.record = true;
        else v.bytes = product(v.bytes, lengths[id]);
    }
    skipAttributes(r);
    int size = typeSize(r.word(4));
    if (size == 0) r.fail();
    v.size = size;
    v.bytes = product(v.bytes, size);
    r.count();  // vsize: not trusted, it saturates for large variables
    v.begin = r.word(offsetBytes);
    return v;
}

// What a header says about where its values lie.
struct Layout {
    std::vector<Variable> vars;  // by variable id
    int64_t recordSize = 0;      // bytes from one record to the next
};

// Record variables take their records at the record size: each record variable's values
// padded, one record variable alone not padded.
int64_t recordSize(const std::vector<Variable>& vars)
{
    int64_t size = 0, recordVars = 0;
    for (const Variable& v : vars)
        if (v.record) size = sum(size, padded(v.bytes)), ++recordVars;
    for (const Variable& v : vars)
        if (v.record && recordVars == 1) size = v.bytes;
    return size;
}

// The length the file needs: the end of every variable's values, the padding after the
// last value not counted. Record variables take their records before the last at the
// record size and then their own values.
int64_t neededLength(const std::vector<Variable>& vars, int64_t records, int64_t recordSize)
{
    int64_t needed = 0;
    for (const Variable& v : vars) {
        int64_t end = sum(v.begin, v.bytes);
        if (v.record) end = records > 0 ? sum(end, product(records - 1, recordSize)) : 0;
        if (end > needed) needed = end;
    }
    return needed;
}

std::unordered_map<std::string, Layout>& layouts()
{
    static std::unordered_map<std::string, Layout> kept;
    return kept;
}

// The byte after the last value that slab s of variable v reads; 0 for an empty slab.
int64_t slabEnd(const Variable& v, int64_t recordSize, const slab* s)
{
    int64_t record = 0, inner = 0;  // the last record, the last value within a record
    for (size_t d = 0; d < v.lengths.size(); ++d) {
        if (s->count[d] < 1) return 0;
        const int64_t last = std::max(s->start[d], s->start[d] + (s->count[d] - 1) * s->stride[d]);
        if (v.record && d == 0) record = last;
        else inner = sum(product(inner, v.lengths[d]), last);
    }
    return sum(sum(v.begin, product(record, recordSize)), product(sum(inner, 1), v.size));
}

}  // namespace

bool file_shorter_than_header(const char* path)
{
    FILE* in = fopen(path, "rb");
    if (!in) return false;
    struct stat st;
    unsigned char magic[4] = {};
    bool shorter = false;
    if (fstat(fileno(in), &st) == 0 && fread(magic, 1, 4, in) == 4 && magic[0] == 'C' &&
        magic[1] == 'D' && magic[2] == 'F' && (magic[3] == 1 || magic[3] == 2 || magic[3] == 5)) {
        HeaderReader r(in, magic[3] == 5 ? 8 : 4);
        // The library takes every count literally, all ones (a streaming marker elsewhere)
        // included, so the records it claims must be in the file too.
        const int64_t records = r.count();
        std::vector<int64_t> lengths;
        for (int64_t i = 0, n = r.list(0x0A); i < n && !r.failed(); ++i) {
            r.skipName();
            lengths.push_back(r.count());
        }
        skipAttributes(r);
        Layout layout;
        for (int64_t i = 0, n = r.list(0x0B); i < n && !r.failed(); ++i)
            layout.vars.push_back(readVariable(r, lengths, magic[3] == 1 ? 4 : 8));
        layout.recordSize = recordSize(layout.vars);
        shorter = !r.failed() &&
                  neededLength(layout.vars, records, layout.recordSize) > st.st_size;
        if (!r.failed()) layouts()[path] = std::move(layout);
    }
    fclose(in);
    return shorter;
}

bool slab_in_file(const char* path, int varid, int rank, const slab* s)
{
    const auto found = layouts().find(path);
    if (found == layouts().end()) return true;
    const Layout& layout = found->second;
    if (varid < 0 || varid >= static_cast<int>(layout.vars.size())) return true;
    const Variable& v = layout.vars[static_cast<size_t>(varid)];
    if (static_cast<int>(v.lengths.size()) != rank) return true;
    const int64_t end = slabEnd(v, layout.recordSize, s);
    struct stat st;
    return end == 0 || stat(path, &st) != 0 || st.st_size >= end;
}
