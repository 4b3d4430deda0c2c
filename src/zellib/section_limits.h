// section_limits.h: the bounds that keep section arithmetic inside a long and section plans
// inside memory. Shared by the progression and slab-plan modules; nothing outside them needs it.
#pragma once

// Indices are held within +-2^60 and strides within +-2^61: then differences of indices, an
// index plus a stride and every trimming or chunking product stay far inside a long. No
// netCDF dimension comes near either bound.
constexpr long kIndexLimit = 1L << 60;
constexpr long kStrideLimit = 1L << 61;

// The most progressions a descending subscript is split into, and the most slabs one plan
// may hold: each costs one to three hundred bytes and a little time to build, so a plan
// beyond this (a few hundred megabytes) is refused before it is built. A million slabs of
// a full buffer each are half a terabyte; a larger plan only comes from indices far beyond
// the end of the record dimension or from a descending run over a million of them.
constexpr long kMaxPieces = 1L << 20;
