// hdf5_chunks.h: the direct reader of a netCDF-4 variable whose chunks are deflated and/or
// shuffled and nothing else (hdf5_chunks.cpp).
#pragma once

#include "zellib_reading.h"

#include <memory>

// The reader of section, with values converted to unit, through the file opened read-only
// by HDF5 beside netCDF's own opening of it; null, with nothing reported, when the section
// is not such a variable, is no box of unit steps in the variable's own dimension order,
// has no fill, or would need more memory per unit than a bounded run may hold.
std::unique_ptr<DirectSection> hdf5_chunk_section(const nca* section, const char* unit);
