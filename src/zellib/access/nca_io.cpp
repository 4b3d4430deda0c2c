// nca_io.cpp: slab-by-slab reading of a resolved section, for readers whose input may be far
// larger than memory (zelfold). open_nca opens the section's file (kept open for the run, see
// open_files.cpp) and keeps a reading state under an id of its own; nca_get_slab reads the
// next slab of the plan, unpacks it into doubles in the caller's unit and forgets the state
// after the last one; nca_get_raw_slab reads a slab without unpacking it, for a reader that
// unpacks it in pieces of its own (unpack_raw). Every failure here is fatal.
#include "access/chunk_cache.h"
#include "access/element_conversion.h"
#include "access/section_conventions.h"
#include "zellib.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

static const char* const kModule = "nca_io";

namespace {

// What one opening of a section needs between calls.
struct ReadingState {
    int ncid;                // the file's, or its group's, id
    nca* section;
    slab* next;              // the slab the next call reads
    const char* pendingAtt;  // an attribute section's name until it has been read
    ReadRule rule;
};

// Keyed by the id that open_nca gives each opening, so that two openings of one section
// (or of one file) have independent states.
std::unordered_map<int, ReadingState>& readers()
{
    static std::unordered_map<int, ReadingState> table;
    return table;
}

int lastOpening = 0;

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
// order into the map, else gather from the map into file order.
template <bool Scatter, long Length>
void moveElements(unsigned char* fileOrder, int rank, const slab* s, unsigned char* mapped,
                  long length)
{
    const long bytes = Length > 0 ? Length : length;
    const long run = s->count[rank - 1], step = s->imap[rank - 1];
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

}  // namespace

int read_slab(int ncid, int varid, int rank, const slab* s, long typeLength, void* raw)
{
    if (naturalMap(s, rank, typeLength)) {
        if (plainRead(ncid, varid, rank, s, raw) == NC_NOERR) return 0;
    } else if (transposedRead(ncid, varid, rank, s, typeLength, raw)) {
        return 0;
    }
    return ncvargetg(ncid, varid, s->start, s->count, s->stride, s->imap, raw);
}

int write_slab(int ncid, int varid, int rank, const slab* s, long typeLength, const void* raw)
{
    if (naturalMap(s, rank, typeLength)) {
        if (plainWrite(ncid, varid, rank, s, raw) == NC_NOERR) return 0;
    } else if (transposedWrite(ncid, varid, rank, s, typeLength, raw)) {
        return 0;
    }
    return ncvarputg(ncid, varid, s->start, s->count, s->stride, s->imap, raw);
}

// Opens section's file read-only and returns the id under which nca_get_slab reads it, with
// values converted from the section's units to unit (null: no conversion). Exits with status
// 1 when the section holds no numbers, the file cannot be opened or the units do not convert.
int open_nca(nca* section, const char* unit)
{
    const std::string refusal = value_refusal(section);
    if (!refusal.empty()) fatal_error(__LINE__, kModule, ("open_nca: " + refusal).c_str());
    const int file = open_for_reading(section->filename);
    const int ncid = file < 0 ? -1 : group_id(file, section);
    if (ncid < 0) fatal_error(__LINE__, kModule, "open_nca: unable to open file");
    ReadRule rule;
    if (!reading_rule(section, unit, &rule))
        fatal_error(__LINE__, kModule, "open_nca: error in unit conversion using unitCoeffs");
    hold_slab_chunks(ncid, section);
    readers()[++lastOpening] = {ncid, section, section->slabs, section->attname, rule};
    return lastOpening;
}

namespace {

// The state of an opening that has a slab left to read, else null (and the opening, if it
// was one, forgotten).
ReadingState* pendingState(int opening)
{
    auto entry = readers().find(opening);
    if (entry == readers().end()) return nullptr;
    if (!entry->second.next && !entry->second.pendingAtt) {
        readers().erase(entry);
        return nullptr;
    }
    return &entry->second;
}

long pendingValues(const ReadingState& state)
{
    return state.pendingAtt ? state.section->size
                            : state.next->nbytes / type_length(state.section->type);
}

}  // namespace

long nca_raw_bytes(int opening)
{
    auto entry = readers().find(opening);
    if (entry == readers().end()) return -1;
    const ReadingState& state = entry->second;
    if (!state.next && !state.pendingAtt) return -1;
    return pendingValues(state) * type_length(state.section->type);
}

long nca_get_raw_slab(int opening, void* raw)
{
    ReadingState* state = pendingState(opening);
    if (!state) return -1;
    const nca* section = state->section;
    const long n = pendingValues(*state);
    if (state->pendingAtt) {
        if (ncattget(state->ncid, section->varid, state->pendingAtt, raw) == -1)
            fatal_error(__LINE__, kModule, "nca_get_slab: error calling ncattget");
        state->pendingAtt = nullptr;
        return n;
    }
    if (read_slab(state->ncid, section->varid, section->rank, state->next,
                  type_length(section->type), raw) != 0)
        fatal_error(__LINE__, kModule, "nca_get_slab: error calling ncvargetg");
    state->next = state->next->next;
    return n;
}

SlabUnpacking nca_unpacking(int opening)
{
    const ReadingState& state = readers().at(opening);
    return {state.section->type, type_length(state.section->type), state.rule};
}

ZEL_VECTOR_LOOP void unpack_raw(const SlabUnpacking& unpacking, const void* raw, long n,
                                double* out)
{
    unpack_values(unpacking.type, raw, n, out, unpacking.rule);
}

ZEL_VECTOR_LOOP void unpack_raw_strided(const SlabUnpacking& unpacking, const void* raw,
                                        long stride, long n, double* out)
{
    unpack_values_strided(unpacking.type, raw, stride, n, out, unpacking.rule);
}

// Reads the next slab of the section opened under `opening`: returns the number of values n
// and sets *values to a new array of n doubles (MISSING for a missing or invalid value) that
// the caller frees; or forgets the opening and returns -1 when nothing is left (an id that is
// not open also gives -1). Exits with status 1 when an allocation or a read fails.
long nca_get_slab(int opening, double** values)
{
    const long bytes = nca_raw_bytes(opening);
    if (bytes < 0) return nca_get_raw_slab(opening, nullptr);  // forgets the opening
    const SlabUnpacking unpacking = nca_unpacking(opening);
    // At least one byte each, so that an empty slab or attribute is no allocation failure.
    void* raw = malloc(bytes > 0 ? bytes : 1);
    if (!raw) fatal_error(__LINE__, kModule, "nca_get_slab: error calling malloc");
    const long n = nca_get_raw_slab(opening, raw);
    double* converted = static_cast<double*>(malloc(n > 0 ? n * sizeof(double) : 1));
    if (!converted) fatal_error(__LINE__, kModule, "nca_get_slab: error calling malloc");
    unpack_raw(unpacking, raw, n, converted);
    free(raw);
    *values = converted;
    return n;
}

int open_nca_from(nca* section, const char* unit, long first, long* slabStart)
{
    const int opening = open_nca(section, unit);
    ReadingState& state = readers()[opening];
    const long typeLength = type_length(section->type);
    // Slabs lie in section order, each starting where the one before it ends.
    while (state.next && (state.next->offset + state.next->nbytes) / typeLength <= first)
        state.next = state.next->next;
    *slabStart = state.next ? state.next->offset / typeLength : 0;
    return opening;
}

void close_nca(int opening)
{
    readers().erase(opening);
}
