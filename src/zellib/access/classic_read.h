// classic_read.h: slabs of a variable of a classic, 64-bit offset or CDF-5 file read
// straight from the file with pread (classic_read.cpp), in the file's byte order, instead of
// through the library, which copies them twice and swaps them on the way. The variable's
// layout comes from the header as the file holds it, taken only when it agrees with what the
// library reports of the same open file.
#pragma once

#include "zellib.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zelclassic {

// The outcome of a slab read.
enum class SlabRead {
    done,
    cut,     // the file ends before the slab's last byte: it has been cut since it was opened
    failed,  // the system refused the read
    outside, // the slab reaches beyond the variable's shape: the library judges it
};

// Where the values of one variable lie in its file, and the file open for reading. pread
// keeps no position, so any thread may read through one source at the same time.
class ClassicSource {
public:
    // The source of variable varid of the file at path, which the library has open as ncid;
    // null (the library then reads it) when the file is not classic, its header cannot be
    // read, or the header disagrees with the library's inquiry of ncid in the format, the
    // dimensions (names, lengths, the record count), the variables (names, types, dimensions)
    // or the number of attributes, or the record count is left open (streaming); also null
    // under spareDescriptors when its descriptor would take one the library may need (a
    // reader that bounds its own open sources, as the decode workers' stream does, passes
    // false).
    static std::unique_ptr<ClassicSource> open(const char* path, int ncid, int varid,
                                               bool spareDescriptors = true);

    ~ClassicSource();
    ClassicSource(const ClassicSource&) = delete;
    ClassicSource& operator=(const ClassicSource&) = delete;

    int64_t valueBytes() const { return valueBytes_; }

    // Whether slab s lies within the variable's shape (the record dimension up to the record
    // count), as read takes it; an empty slab does.
    bool holds(const slab* s) const;

    // Reads slab s (vectors indexed by the variable's dimensions, of its rank; any strides,
    // negative ones included; imap the byte distance in raw between neighbours, positive)
    // into raw, each value's bytes in the file's big-endian order. Touches nothing but raw and
    // the file; any thread may call it.
    SlabRead read(const slab* s, void* raw) const;

private:
    ClassicSource() = default;
    struct Plan;
    Plan plan(const slab* s) const;
    // Adds the file offset and the map's offset of dimensions [from, to) at slab index index.
    void place(const slab* s, const long* index, int from, int to, int64_t* at,
               int64_t* into) const;
    SlabRead readDirect(const Plan& plan, const slab* s, unsigned char* raw) const;
    SlabRead readSpans(const Plan& plan, const slab* s, unsigned char* raw) const;

    int fd_ = -1;
    int64_t begin_ = 0;
    int64_t valueBytes_ = 0;
    std::vector<int64_t> step_;    // bytes in the file between neighbours along each dimension
    std::vector<int64_t> length_;  // of each dimension (the record count for the record one)
};

// Reverses the bytes of each of the n values of `bytes` bytes at raw: file order to the
// machine's on a little-endian machine.
void swap_bytes(void* raw, int64_t n, int64_t bytes);

// True when the file's big-endian values are not in the machine's order.
constexpr bool kFileOrderSwapped = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

}  // namespace zelclassic
