// chunk_decoding.cpp: inflating raw chunks and copying their values into place, unshuffled
// and in this machine's byte order. libdeflate inflates a whole buffer about three times as
// fast as zlib and skips nothing that zlib checks (the stream's Adler-32 included).
#include "access/chunk_decoding.h"

#include <cstdint>
#include <cstring>
#include <memory>

#ifdef ZEL_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#ifdef ZEL_LIBDEFLATE
namespace {

struct DecompressorRelease {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per worker thread, made on its first chunk.
libdeflate_decompressor* threadDecompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorRelease> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

}  // namespace

bool inflate_chunk(const unsigned char* in, size_t size, unsigned char* out, size_t expected)
{
    libdeflate_decompressor* d = threadDecompressor();
    size_t actual = 0;
    return d && libdeflate_zlib_decompress(d, in, size, out, expected, &actual) ==
                    LIBDEFLATE_SUCCESS &&
           actual == expected;
}
#else
bool inflate_chunk(const unsigned char* in, size_t size, unsigned char* out, size_t expected)
{
    uLongf actual = static_cast<uLongf>(expected);
    return uncompress(out, &actual, in, static_cast<uLong>(size)) == Z_OK && actual == expected;
}
#endif

namespace {

// n values of L bytes from the shuffled planes (plane k holds byte k of every one of the
// chunk's `values` values), from value `from` on; with Swap the bytes land reversed.
template <int L, bool Swap>
void gatherPlanes(const unsigned char* chunk, long values, long from, long n,
                  unsigned char* __restrict out)
{
    const unsigned char* plane[L];
    for (int k = 0; k < L; ++k) plane[k] = chunk + k * values + from;
    for (long j = 0; j < n; ++j)
        for (int k = 0; k < L; ++k) out[j * L + (Swap ? L - 1 - k : k)] = plane[k][j];
}

template <int L>
void reverseBytes(const unsigned char* in, long n, unsigned char* __restrict out)
{
    for (long j = 0; j < n; ++j)
        for (int k = 0; k < L; ++k) out[j * L + k] = in[j * L + L - 1 - k];
}

template <int L>
void copyRun(const ChunkLayout& layout, const unsigned char* chunk, long from, long n,
             unsigned char* out)
{
    if (layout.shuffled) {
        if (layout.swapped) gatherPlanes<L, true>(chunk, layout.values, from, n, out);
        else gatherPlanes<L, false>(chunk, layout.values, from, n, out);
    } else if (layout.swapped) {
        reverseBytes<L>(chunk + from * L, n, out);
    } else {
        std::memcpy(out, chunk + from * L, static_cast<size_t>(n) * L);
    }
}

}  // namespace

void copy_chunk_run(const ChunkLayout& layout, const unsigned char* chunk, long from, long n,
                    unsigned char* out)
{
    switch (layout.typeLength) {
    case 1: std::memcpy(out, chunk + from, static_cast<size_t>(n)); break;
    case 2: copyRun<2>(layout, chunk, from, n, out); break;
    case 4: copyRun<4>(layout, chunk, from, n, out); break;
    default: copyRun<8>(layout, chunk, from, n, out); break;
    }
}
