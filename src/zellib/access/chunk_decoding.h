// chunk_decoding.h: the steps that turn a raw HDF5 chunk back into stored values, run in the
// decoding workers (chunk_decoding.cpp): inflating a deflated chunk (libdeflate where the
// build has it, else zlib), and copying runs of a chunk into place with the shuffle filter
// undone and the byte order turned to this machine's in the same pass.
#pragma once

#include <cstddef>

// Inflates the zlib stream of `size` bytes at in into exactly `expected` bytes at out; false
// when the stream is damaged or inflates to another length. Any thread may call it.
bool inflate_chunk(const unsigned char* in, size_t size, unsigned char* out, size_t expected);

// How the stored values of a chunk lie in its decoded bytes.
struct ChunkLayout {
    long typeLength;  // bytes of one value
    long values;      // values of the whole chunk
    bool shuffled;    // byte k of every value lies in plane k (HDF5's shuffle filter)
    bool swapped;     // the file's byte order is not this machine's
};

// Copies n values from value `from` of the decoded chunk at chunk into out, as stored values
// in this machine's byte order.
void copy_chunk_run(const ChunkLayout& layout, const unsigned char* chunk, long from, long n,
                    unsigned char* out);
