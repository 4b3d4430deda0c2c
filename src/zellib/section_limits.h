// section_limits.h: the bounds that keep section arithmetic inside a long and section plans
// inside memory. Shared by the progression and slab-plan modules; nothing outside them needs it.
#pragma once

// Indices are held within +-2^60 and strides within +-2^61: then differences of indices, an
// index plus a stride and every trimming or chunking product stay far inside a long. No
// netCDF dimension comes near either bound.
constexpr long kIndexLimit = 1L << 60;
constexpr long kStrideLimit = 1L << 61;

// The most progressions a descending subscript is split into, and the most slabs one plan
// may hold: each costs about a hundred bytes, so a plan beyond this could not be held in
// memory anyway and is refused before it is built.
constexpr long kMaxPieces = 1L << 28;
