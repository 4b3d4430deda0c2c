// zel_config.h: the build's own settings, for the library's sources and the tools' stages
// that need them; no part of the library's face. netcdf.h comes first, so that the
// suite's limit on dimensions replaces the library's.
#pragma once

#include <netcdf.h>

// netcdf.h defines MAX_NC_DIMS as the library's own (unenforced) limit; the suite handles at
// most 100 dimensions per section and keeps working vectors of that size.
#undef MAX_NC_DIMS
#define MAX_NC_DIMS 100

// On a routine that runs a per-value loop over a strip of values: GCC builds it, with every
// routine it calls inlined, once for AVX2 and once for the baseline x86-64 that the build
// targets, and the program takes the AVX2 one on a processor that has it, at start-up. AVX2
// handles four doubles per instruction where the baseline handles two; it brings no fused
// multiply-add, so every value is computed with the same roundings in either. Not under
// ThreadSanitizer, whose instrumented choice of the clone runs before its runtime is set up
// and crashes the program at start-up.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    !defined(__SANITIZE_THREAD__)
#define ZEL_VECTOR_LOOP __attribute__((target_clones("avx2", "default"), flatten))
#else
#define ZEL_VECTOR_LOOP
#endif
