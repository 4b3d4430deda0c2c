// chunk_cache.cpp: sizing a variable's chunk cache to the chunks its reads touch.
#include "access/chunk_cache.h"

#include "access/netcdf_types.h"
#include "zellib.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Turns the file indices that a run of reads covers into a count of chunks and bytes, and raises
// the netCDF chunk cache to match. hold_slab_chunks reduces a section's slab list to one extent
// per dimension and passes these to hold_chunks, which does the arithmetic and the library calls.
// Failures are silent, since only speed depends on the result.
constexpr double kLargestChunkCache = 256.0 * 1024 * 1024;

// HDF5 hashes cached chunks into this many slots; it wants several per chunk held.
constexpr double kSlotsPerChunk = 4;

}  // namespace

void hold_chunks(int ncid, int varid, long typeLength, const std::vector<ReadExtent>& extent)
{
    const size_t rank = extent.size();
    int storage = NC_CONTIGUOUS;
    std::vector<size_t> chunks(std::max<size_t>(rank, 1));
    if (nc_inq_var_chunking(ncid, varid, &storage, chunks.data()) != NC_NOERR ||
        storage != NC_CHUNKED)
        return;
    // In doubles: the products of large chunkings overflow a long.
    double bytes = static_cast<double>(typeLength), count = 1;
    for (size_t v = 0; v < rank; ++v) {
        const double chunk = std::max<double>(1, static_cast<double>(chunks[v]));
        const ReadExtent& e = extent[v];
        // A moving span counts by length, as its start may fall anywhere in a chunk: 10 indices
        // with chunks of 10 give 1 + 1 = 2. A fixed span counts the chunks it really meets: 20 to
        // 29 gives 2 - 2 + 1 = 1.
        const double touched =
            e.moving ? std::ceil((e.hi - e.lo + 1) / chunk) + (e.hi > e.lo ? 1 : 0)
                     : std::floor(e.hi / chunk) - std::floor(e.lo / chunk) + 1;
        bytes *= touched * chunk;
        count *= touched;
    }
    bytes = std::min(bytes, kLargestChunkCache);
    size_t size = 0, slots = 0;
    float preemption = 0.75f;
    if (nc_get_var_chunk_cache(ncid, varid, &size, &slots, &preemption) != NC_NOERR ||
        static_cast<double>(size) >= bytes)
        return;
    const double wanted = std::min(count * kSlotsPerChunk + 1, 1e7);
    nc_set_var_chunk_cache(ncid, varid, static_cast<size_t>(bytes),
                           std::max(slots, static_cast<size_t>(wanted)), preemption);
}

void hold_slab_chunks(int ncid, const nca* section)
{
    const int rank = section->rank;
    if (section->attname || rank < 1 || !section->slabs) return;
    // Inverted bounds, so the first slab sets both and an untouched dimension keeps lo above hi.
    std::vector<ReadExtent> extent(rank, ReadExtent{LONG_MAX, LONG_MIN, false});
    std::vector<long> widest(rank, 1);  // the most indices one slab takes along each dimension
    for (const slab* s = section->slabs; s; s = s->next)
        for (int v = 0; v < rank; ++v) {
            if (s->count[v] < 1) continue;
            // With a negative stride last lies below start, hence the min, max and labs below.
            const long last = s->start[v] + (s->count[v] - 1) * s->stride[v];
            extent[v].lo = std::min({extent[v].lo, s->start[v], last});
            extent[v].hi = std::max({extent[v].hi, s->start[v], last});
            widest[v] = std::max(widest[v], std::labs(last - s->start[v]) + 1);
        }
    for (int v = 0; v < rank; ++v) {
        if (extent[v].lo > extent[v].hi) return;  // an empty section reads nothing
        if (extent[v].lo < extent[v].hi) {
            // 100 slabs of one index each, covering 0 to 99, become 0 to 0: one chunk here, not
            // all.
            extent[v] = {extent[v].lo, extent[v].lo + widest[v] - 1, true};
            break;
        }
    }
    hold_chunks(ncid, section->varid, type_length(section->type, ncid), extent);
}
