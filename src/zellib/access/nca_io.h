// nca_io.h: the slab reads and writes of nca_io.cpp that only the library's writers use;
// the reads and the unpacking that the tools use are in zellib_reading.h.
#pragma once

#include "zellib_reading.h"

// Writes slab s of variable varid from raw (laid out by the slab's map), the inverse of
// read_slab: the same result and diagnostics as ncvarputg with the slab's vectors, with a
// transposing map gathered into the file's order first.
int write_slab(int ncid, int varid, int rank, const slab* s, long typeLength, const void* raw);
