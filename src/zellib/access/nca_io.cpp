// nca_io.cpp: the slab reads and writes under every reader and writer (read_slab, write_slab),
// which keep each slab off the library's element-by-element mapped path, and the unpacking of
// raw values (unpack_raw), which any thread may run. Opening a section is the reader's
// (section_reader.cpp).
#include "access/nca_io.h"

#include "access/element_conversion.h"
#include "zel_config.h"

#include <cstring>
#include <vector>

namespace {

// True when the slab's byte map is the one a plain hyperslab read lays out (last variable
// dimension fastest, no transposition): then the library can skip its mapped-read path,
// which copies element by element, and deliver the same bytes. Dimensions of count 1 take
// no steps, so their map entries do not matter.
bool naturalMap(const slab* s, int rank, long typeLength)
{
    long expected = typeLength;
    for (int d = rank - 1; d >= 0; --d) {
        if (s->count[d] > 1 && s->imap[d] != expected) return false;
        expected *= s->count[d];
    }
    return true;
}

// True when the slab runs some dimension downwards in memory (a negative imap entry).
bool reversedMap(const slab* s, int rank)
{
    for (int d = 0; d < rank; ++d)
        if (s->imap[d] < 0) return true;
    return false;
}

bool unitStrides(const slab* s, int rank)
{
    for (int d = 0; d < rank; ++d)
        if (s->count[d] > 1 && s->stride[d] != 1) return false;
    return true;
}

// A slab's vectors in the types of the library's own interface.
struct LibraryVectors {
    size_t start[MAX_NC_DIMS + 1], count[MAX_NC_DIMS + 1];
    ptrdiff_t stride[MAX_NC_DIMS + 1];
    bool unitStep;  // every stride 1: the library's contiguous call

    LibraryVectors(const slab* s, int rank) : unitStep(unitStrides(s, rank))
    {
        for (int d = 0; d < rank; ++d) {
            start[d] = static_cast<size_t>(s->start[d]);
            count[d] = static_cast<size_t>(s->count[d]);
            stride[d] = s->stride[d];
        }
    }
};

// The plain (unmapped) read of a slab through the library's own interface, which never
// prints and never exits; NC_NOERR or the library's error code.
int plainRead(int ncid, int varid, int rank, const slab* s, void* raw)
{
    const LibraryVectors v(s, rank);
    if (v.unitStep) return nc_get_vara(ncid, varid, v.start, v.count, raw);
    return nc_get_vars(ncid, varid, v.start, v.count, v.stride, raw);
}

// Moves the elements between the file's order (the slab's counts, packed) and their places
// in the slab's byte map, one run of the last file dimension at a time: Scatter from file
// order into the map, else gather from the map into file order. A dimension mapped downwards
// starts at the far end of the map.
template <bool Scatter, long Length>
void moveElements(unsigned char* fileOrder, int rank, const slab* s, unsigned char* mapped,
                  long length)
{
    const long bytes = Length > 0 ? Length : length;
    const long run = s->count[rank - 1], step = s->imap[rank - 1];
    for (int d = 0; d < rank; ++d)
        if (s->imap[d] < 0) mapped -= (s->count[d] - 1) * s->imap[d];
    long index[MAX_NC_DIMS] = {};
    for (;;) {
        unsigned char* at = mapped;
        for (int d = 0; d < rank - 1; ++d) at += index[d] * s->imap[d];
        for (long i = 0; i < run; ++i, fileOrder += bytes) {
            if constexpr (Scatter) std::memcpy(at + i * step, fileOrder, bytes);
            else std::memcpy(fileOrder, at + i * step, bytes);
        }
        int d = rank - 2;
        for (; d >= 0 && ++index[d] == s->count[d]; --d) index[d] = 0;
        if (d < 0) return;
    }
}

template <bool Scatter>
void moveElements(unsigned char* fileOrder, int rank, const slab* s, unsigned char* mapped,
                  long length)
{
    switch (length) {
    case 1: moveElements<Scatter, 1>(fileOrder, rank, s, mapped, 1); break;
    case 2: moveElements<Scatter, 2>(fileOrder, rank, s, mapped, 2); break;
    case 4: moveElements<Scatter, 4>(fileOrder, rank, s, mapped, 4); break;
    case 8: moveElements<Scatter, 8>(fileOrder, rank, s, mapped, 8); break;
    default: moveElements<Scatter, 0>(fileOrder, rank, s, mapped, length); break;
    }
}

// The slab's elements in the file's order, for a transposed read or write.
std::vector<unsigned char>& fileOrderBuffer(const slab* s)
{
    static std::vector<unsigned char> buffer;
    buffer.resize(static_cast<size_t>(s->nbytes));
    return buffer;
}

bool emptySlab(const slab* s, int rank)
{
    for (int d = 0; d < rank; ++d)
        if (s->count[d] < 1) return true;
    return false;
}

// The plain (unmapped) write of a slab, as plainRead reads it.
int plainWrite(int ncid, int varid, int rank, const slab* s, const void* raw)
{
    const LibraryVectors v(s, rank);
    if (v.unitStep) return nc_put_vara(ncid, varid, v.start, v.count, raw);
    return nc_put_vars(ncid, varid, v.start, v.count, v.stride, raw);
}

// A transposing slab read as one plain read in the file's order, the elements then moved to
// their places in memory: the library's mapped read goes element by element, which on a
// netCDF-4 file costs microseconds per value. False when the plain read fails (the mapped
// read then reports).
bool transposedRead(int ncid, int varid, int rank, const slab* s, long typeLength, void* raw)
{
    if (rank < 1) return false;
    if (emptySlab(s, rank)) return true;
    std::vector<unsigned char>& fileOrder = fileOrderBuffer(s);
    if (plainRead(ncid, varid, rank, s, fileOrder.data()) != NC_NOERR) return false;
    moveElements<true>(fileOrder.data(), rank, s, static_cast<unsigned char*>(raw), typeLength);
    return true;
}

// The write of a transposing slab: its elements gathered into the file's order, then one
// plain write.
bool transposedWrite(int ncid, int varid, int rank, const slab* s, long typeLength,
                     const void* raw)
{
    if (rank < 1) return false;
    if (emptySlab(s, rank)) return true;
    std::vector<unsigned char>& fileOrder = fileOrderBuffer(s);
    moveElements<false>(fileOrder.data(), rank, s,
                        const_cast<unsigned char*>(static_cast<const unsigned char*>(raw)),
                        typeLength);
    return plainWrite(ncid, varid, rank, s, fileOrder.data()) == NC_NOERR;
}

// The library's mapped read, which reports a failure in its own words. The library takes
// no map that runs downwards, so such a slab is read in the file's order and then moved.
int mappedRead(int ncid, int varid, int rank, const slab* s, long typeLength, void* raw)
{
    if (!reversedMap(s, rank))
        return ncvargetg(ncid, varid, s->start, s->count, s->stride, s->imap, raw);
    std::vector<unsigned char>& fileOrder = fileOrderBuffer(s);
    const int status =
        ncvargetg(ncid, varid, s->start, s->count, s->stride, nullptr, fileOrder.data());
    if (status == 0)
        moveElements<true>(fileOrder.data(), rank, s, static_cast<unsigned char*>(raw), typeLength);
    return status;
}

int mappedWrite(int ncid, int varid, int rank, const slab* s, long typeLength, const void* raw)
{
    if (!reversedMap(s, rank))
        return ncvarputg(ncid, varid, s->start, s->count, s->stride, s->imap, raw);
    std::vector<unsigned char>& fileOrder = fileOrderBuffer(s);
    moveElements<false>(fileOrder.data(), rank, s,
                        const_cast<unsigned char*>(static_cast<const unsigned char*>(raw)),
                        typeLength);
    return ncvarputg(ncid, varid, s->start, s->count, s->stride, nullptr, fileOrder.data());
}

}  // namespace

int read_slab(int ncid, int varid, int rank, const slab* s, long typeLength, void* raw)
{
    if (naturalMap(s, rank, typeLength)) {
        if (plainRead(ncid, varid, rank, s, raw) == NC_NOERR) return 0;
    } else if (transposedRead(ncid, varid, rank, s, typeLength, raw)) {
        return 0;
    }
    return mappedRead(ncid, varid, rank, s, typeLength, raw);
}

int write_slab(int ncid, int varid, int rank, const slab* s, long typeLength, const void* raw)
{
    if (naturalMap(s, rank, typeLength)) {
        if (plainWrite(ncid, varid, rank, s, raw) == NC_NOERR) return 0;
    } else if (transposedWrite(ncid, varid, rank, s, typeLength, raw)) {
        return 0;
    }
    return mappedWrite(ncid, varid, rank, s, typeLength, raw);
}

ZEL_VECTOR_LOOP void unpack_raw(const SlabUnpacking& unpacking, const void* raw, long n,
                                double* out)
{
    unpack_values_strided(unpacking.type, raw, 1, n, out, unpacking.rule, unpacking.swapped);
}

ZEL_VECTOR_LOOP void unpack_raw_strided(const SlabUnpacking& unpacking, const void* raw,
                                        long stride, long n, double* out)
{
    unpack_values_strided(unpacking.type, raw, stride, n, out, unpacking.rule,
                          unpacking.swapped);
}
