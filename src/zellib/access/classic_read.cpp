// classic_read.cpp: a classic variable's slabs read with pread from the offsets its header
// gives. The dimensions whose values the file and the slab's map both hold contiguously
// make one read each, straight into the caller's buffer; a strided or transposing slab
// reads spans of the file into a scratch buffer and moves each value to its place. The
// header is taken only when the library's inquiry of the same open file agrees with it.
#include "access/classic_read.h"

#include "access/classic_header.h"
#include "zellib.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zelclassic {
namespace {

int formatVersion(int format)
{
    switch (format) {
    case NC_FORMAT_CLASSIC: return 1;
    case NC_FORMAT_64BIT_OFFSET: return 2;
    case NC_FORMAT_CDF5: return 5;
    default: return 0;
    }
}

bool dimensionsAgree(const ClassicHeader& h, int ncid, int unlimited)
{
    for (size_t d = 0; d < h.dims.size(); ++d) {
        char name[NC_MAX_NAME + 1];
        size_t length;
        if (nc_inq_dim(ncid, static_cast<int>(d), name, &length) != NC_NOERR) return false;
        const int64_t stored = static_cast<int>(d) == unlimited ? h.numrecs : h.dims[d].length;
        if (h.dims[d].name != name || stored != static_cast<int64_t>(length)) return false;
    }
    return true;
}

bool variablesAgree(const ClassicHeader& h, int ncid)
{
    for (size_t v = 0; v < h.vars.size(); ++v) {
        const ClassicVariable& var = h.vars[v];
        char name[NC_MAX_NAME + 1];
        nc_type type;
        int rank, dimids[NC_MAX_VAR_DIMS], natts;
        if (nc_inq_var(ncid, static_cast<int>(v), name, &type, &rank, dimids, &natts) !=
                NC_NOERR ||
            var.name != name || var.type != type ||
            static_cast<int64_t>(var.attributes.size()) != natts ||
            var.dimids.size() != static_cast<size_t>(rank))
            return false;
        for (int d = 0; d < rank; ++d)
            if (var.dimids[static_cast<size_t>(d)] != dimids[d]) return false;
    }
    return true;
}

// The library's view of the open file ncid is the header's, in everything that places values.
bool agreesWithLibrary(const ClassicHeader& h, int ncid)
{
    int format, ndims, nvars, natts, unlimited;
    if (nc_inq_format(ncid, &format) != NC_NOERR || formatVersion(format) != h.version ||
        nc_inq(ncid, &ndims, &nvars, &natts, &unlimited) != NC_NOERR)
        return false;
    return !h.streaming && static_cast<size_t>(ndims) == h.dims.size() &&
           static_cast<size_t>(nvars) == h.vars.size() &&
           static_cast<size_t>(natts) == h.globals.size() && unlimited == h.recordDimension() &&
           dimensionsAgree(h, ncid, unlimited) && variablesAgree(h, ncid);
}

// Descriptors of ClassicSource objects open now, in every thread.
std::atomic<long> openSources{0};

// The library keeps up to half the open-file limit for its files (open_files), and a quarter
// is left to everything else (outputs, HDF5, the streams): sources beyond the remaining
// quarter would take descriptors the library may need, so the library reads then.
bool descriptorsScarce()
{
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           static_cast<rlim_t>(openSources.load()) >= limit.rlim_cur / 4;
}

SlabRead readFully(int fd, unsigned char* to, int64_t n, int64_t at)
{
    while (n > 0) {
        const ssize_t got = pread(fd, to, static_cast<size_t>(n), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return SlabRead::failed;
        if (got == 0) return SlabRead::cut;
        to += got, n -= got, at += got;
    }
    return SlabRead::done;
}

// A read of one contiguous block this long or longer is worth its system call whatever the
// spans would save: the kernel's copy then dominates.
constexpr int64_t kDirectEnough = 64 * 1024;
// A span read into scratch holds at most this much, and at most four times the values it
// brings (plus a page): beyond that, reading the values' own blocks wastes less.
constexpr int64_t kSpanMost = 1 << 20;

// Calls visit(index) for every index tuple of dimensions [from, to) of the slab's counts, the
// last dimension fastest; index holds the slab indices of every dimension (others 0).
template <class Visit>
void forEachIndex(const slab* s, int from, int to, Visit visit)
{
    long index[NC_MAX_VAR_DIMS] = {};
    for (;;) {
        visit(index);
        int d = to - 1;
        for (; d >= from && ++index[d] == s->count[d]; --d) index[d] = 0;
        if (d < from) return;
    }
}

// Moves count values of Bytes bytes `from` apart in scratch to `to` apart in raw.
template <int Bytes>
void moveRun(const unsigned char* scratch, int64_t from, unsigned char* raw, int64_t to,
             long count, int64_t bytes)
{
    const int64_t n = Bytes > 0 ? Bytes : bytes;
    for (long i = 0; i < count; ++i) std::memcpy(raw + i * to, scratch + i * from, n);
}

void moveRun(const unsigned char* scratch, int64_t from, unsigned char* raw, int64_t to,
             long count, int64_t bytes)
{
    switch (bytes) {
    case 1: moveRun<1>(scratch, from, raw, to, count, 1); break;
    case 2: moveRun<2>(scratch, from, raw, to, count, 2); break;
    case 4: moveRun<4>(scratch, from, raw, to, count, 4); break;
    case 8: moveRun<8>(scratch, from, raw, to, count, 8); break;
    default: moveRun<0>(scratch, from, raw, to, count, bytes); break;
    }
}

template <typename U>
void swapAll(unsigned char* raw, int64_t n)
{
    for (int64_t i = 0; i < n; ++i) {
        U u;
        std::memcpy(&u, raw + i * static_cast<int64_t>(sizeof u), sizeof u);
        if constexpr (sizeof u == 2) u = __builtin_bswap16(u);
        else if constexpr (sizeof u == 4) u = __builtin_bswap32(u);
        else u = __builtin_bswap64(u);
        std::memcpy(raw + i * static_cast<int64_t>(sizeof u), &u, sizeof u);
    }
}

}  // namespace

// Dimensions from `level` on are read by one pread per index tuple of the dimensions before
// it, of spanBytes each; direct: that block is contiguous in the slab's map as well and goes
// straight into raw.
struct ClassicSource::Plan {
    int rank;
    int level;
    int64_t spanBytes;
    bool direct;
};

std::unique_ptr<ClassicSource> ClassicSource::open(const char* target, int ncid, int varid,
                                                   bool spareDescriptors)
{
    // The file the library opened: this run's copy of the target when it has one.
    const std::string file = run_path(target);
    const char* path = file.c_str();
    ClassicHeader h;
    if (!read_classic_header(path, h) || varid < 0 ||
        static_cast<size_t>(varid) >= h.vars.size() || !agreesWithLibrary(h, ncid))
        return nullptr;
    const ClassicVariable& v = h.vars[static_cast<size_t>(varid)];
    std::unique_ptr<ClassicSource> source(new ClassicSource);
    source->begin_ = v.begin;
    source->valueBytes_ = v.valueBytes;
    source->step_.resize(v.dimids.size());
    source->length_.resize(v.dimids.size());
    int64_t step = v.valueBytes;
    for (size_t d = v.dimids.size(); d-- > 0;) {
        const int64_t length = h.dims[static_cast<size_t>(v.dimids[d])].length;
        source->step_[d] = v.record && d == 0 ? h.recordSize : step;
        source->length_[d] = v.record && d == 0 ? h.numrecs : length;
        step *= length;
    }
    if (spareDescriptors && descriptorsScarce()) return nullptr;
    source->fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (source->fd_ < 0) return nullptr;
    ++openSources;
    return source;
}

ClassicSource::~ClassicSource()
{
    if (fd_ < 0) return;
    close(fd_);
    --openSources;
}

void ClassicSource::place(const slab* s, const long* index, int from, int to, int64_t* at,
                          int64_t* into) const
{
    for (int d = from; d < to; ++d) {
        *at += (s->start[d] + index[d] * s->stride[d]) * step_[d];
        *into += index[d] * s->imap[d];
    }
}

SlabRead ClassicSource::readDirect(const Plan& plan, const slab* s, unsigned char* raw) const
{
    const long first[NC_MAX_VAR_DIMS] = {};
    int64_t inner = begin_, unused = 0;
    place(s, first, plan.level, plan.rank, &inner, &unused);
    SlabRead outcome = SlabRead::done;
    forEachIndex(s, 0, plan.level, [&](const long* index) {
        if (outcome != SlabRead::done) return;
        int64_t at = inner, to = 0;
        place(s, index, 0, plan.level, &at, &to);
        outcome = readFully(fd_, raw + to, plan.spanBytes, at);
    });
    return outcome;
}

SlabRead ClassicSource::readSpans(const Plan& plan, const slab* s, unsigned char* raw) const
{
    std::vector<unsigned char> scratch(static_cast<size_t>(plan.spanBytes));
    const int last = plan.rank - 1;
    // The span's lowest byte: each inner dimension's lowest index.
    int64_t lowest = begin_;
    for (int d = plan.level; d < plan.rank; ++d)
        lowest += std::min(s->start[d], s->start[d] + (s->count[d] - 1) * s->stride[d]) * step_[d];
    SlabRead outcome = SlabRead::done;
    forEachIndex(s, 0, plan.level, [&](const long* outer) {
        if (outcome != SlabRead::done) return;
        int64_t at = lowest, to = 0;
        place(s, outer, 0, plan.level, &at, &to);
        outcome = readFully(fd_, scratch.data(), plan.spanBytes, at);
        if (outcome != SlabRead::done) return;
        forEachIndex(s, plan.level, last, [&](const long* index) {
            int64_t from = begin_ - lowest + s->start[last] * step_[last], into = to;
            place(s, index, plan.level, last, &from, &into);
            moveRun(scratch.data() + from, s->stride[last] * step_[last], raw + into,
                    s->imap[last], s->count[last], valueBytes_);
        });
    });
    return outcome;
}

ClassicSource::Plan ClassicSource::plan(const slab* s) const
{
    const int rank = static_cast<int>(step_.size());
    // The innermost dimensions that the file and the map both hold contiguously.
    int level = rank;
    int64_t block = valueBytes_;
    for (; level > 0; --level) {
        const int d = level - 1;
        if (s->count[d] != 1 &&
            (s->stride[d] != 1 || step_[d] != block || s->imap[d] != block))
            break;
        block *= s->count[d];
    }
    const Plan direct{rank, level, block, true};
    if (block >= kDirectEnough || level == 0) return direct;
    // The most dimensions whose span is still worth reading whole.
    Plan spans{rank, rank, 0, false};
    int64_t span = valueBytes_, useful = valueBytes_;
    for (int d = rank - 1; d >= 0; --d) {
        span += (s->count[d] - 1) * std::labs(s->stride[d]) * step_[d];
        useful *= s->count[d];
        if (span > kSpanMost || span > 4 * useful + 4096) break;
        spans.level = d;
        spans.spanBytes = span;
    }
    return spans.level < level ? spans : direct;
}

bool ClassicSource::holds(const slab* s) const
{
    bool inside = true;
    for (size_t d = 0; d < step_.size(); ++d) {
        // A descending map (a reversed subscript) is left to the library's reads, which move
        // its elements into place.
        if (s->imap[d] < 0) return false;
        if (s->count[d] < 1) return true;
        const int64_t first = s->start[d], last = first + (s->count[d] - 1) * s->stride[d];
        inside = inside && std::min(first, last) >= 0 && std::max(first, last) < length_[d];
    }
    return inside;
}

SlabRead ClassicSource::read(const slab* s, void* raw) const
{
    if (!holds(s)) return SlabRead::outside;
    for (size_t d = 0; d < step_.size(); ++d)
        if (s->count[d] < 1) return SlabRead::done;
    const Plan p = plan(s);
    auto* bytes = static_cast<unsigned char*>(raw);
    return p.direct ? readDirect(p, s, bytes) : readSpans(p, s, bytes);
}

void swap_bytes(void* raw, int64_t n, int64_t bytes)
{
    auto* at = static_cast<unsigned char*>(raw);
    switch (bytes) {
    case 2: swapAll<uint16_t>(at, n); break;
    case 4: swapAll<uint32_t>(at, n); break;
    case 8: swapAll<uint64_t>(at, n); break;
    default: break;
    }
}

}  // namespace zelclassic
