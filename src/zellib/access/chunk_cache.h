// chunk_cache.h: the chunk cache of a compressed variable sized to the reads that use it.
// HDF5 decompresses a chunk again for every read that touches it once it has left the cache;
// a cache that holds every chunk a run of reads keeps returning to decompresses each once.
#pragma once

#include <vector>

// What a run of reads covers along one file dimension: file indices lo to hi. Along the
// dimension the reads move on (`moving`), one read may straddle one more chunk than its span.
struct ReadExtent {
    long lo;
    long hi;
    bool moving;
};

// Raises the chunk cache of variable varid of group ncid, when it is chunked, to hold every
// chunk that reads of this extent (one per file dimension) touch, up to 256 MiB; a cache that
// holds that much already is left alone. Quiet: a variable whose chunking cannot be inquired
// keeps its cache.
void hold_chunks(int ncid, int varid, long typeLength, const std::vector<ReadExtent>& extent);

struct nca;

// hold_chunks for a section read slab by slab in its plan's order (nca_io.cpp): the reads move
// along the outermost file dimension that the slabs step through, and cover the slabs' whole
// extent along the others.
void hold_slab_chunks(int ncid, const nca* section);
