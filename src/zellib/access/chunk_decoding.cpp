// chunk_decoding.cpp: inflating raw chunks and copying their values into place, unshuffled
// and in this machine's byte order. libdeflate inflates a whole buffer about three times as
// fast as zlib and skips nothing that zlib checks (the stream's Adler-32 included).
#include "access/chunk_decoding.h"

#include <cstdint>
#include <cstring>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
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

#ifdef __SSE2__
// gatherPlanes for 4-byte values, 16 at a time: the four planes' bytes interleaved in two
// rounds of unpacking (bytes, then pairs of bytes), a quarter of the scalar loop's time; the
// byte order is turned by taking the planes the other way round. The rest goes the scalar way.
template <bool Swap>
long gatherFourPlanes(const unsigned char* chunk, long values, long from, long n,
                      unsigned char* __restrict out)
{
    const unsigned char* p[4];
    for (int k = 0; k < 4; ++k) p[k] = chunk + (Swap ? 3 - k : k) * values + from;
    long j = 0;
    for (; j + 16 <= n; j += 16) {
        auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[k] + j)); };
        const __m128i a = load(0), b = load(1), c = load(2), d = load(3);
        const __m128i abLow = _mm_unpacklo_epi8(a, b), abHigh = _mm_unpackhi_epi8(a, b);
        const __m128i cdLow = _mm_unpacklo_epi8(c, d), cdHigh = _mm_unpackhi_epi8(c, d);
        __m128i* o = reinterpret_cast<__m128i*>(out + j * 4);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(abLow, cdLow));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(abLow, cdLow));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(abHigh, cdHigh));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(abHigh, cdHigh));
    }
    return j;
}
#endif

template <int L, bool Swap>
void unshuffle(const unsigned char* chunk, long values, long from, long n, unsigned char* out)
{
    long done = 0;
#ifdef __SSE2__
    if constexpr (L == 4) done = gatherFourPlanes<Swap>(chunk, values, from, n, out);
#endif
    gatherPlanes<L, Swap>(chunk, values, from + done, n - done, out + done * L);
}

template <int L>
void copyRun(const ChunkLayout& layout, const unsigned char* chunk, long from, long n,
             unsigned char* out)
{
    if (layout.shuffled) {
        if (layout.swapped) unshuffle<L, true>(chunk, layout.values, from, n, out);
        else unshuffle<L, false>(chunk, layout.values, from, n, out);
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
