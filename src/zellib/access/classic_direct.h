// classic_direct.h: sections of classic, 64-bit offset and CDF-5 variables read directly
// (classic_direct.cpp): the library thread only groups a section's slabs into units, and the
// workers of a decode pool read each unit's bytes with pread, left in the file's byte order
// for the unpacking to swap.
#pragma once

#include "zellib_reading.h"

#include <memory>

// The direct reader of section (a classic file's variable) with values converted to unit;
// null, with nothing reported, when the file is not classic, its header does not agree with
// the library's view, or a slab lies beyond the variable's shape. A section that today's
// reader refuses (no numbers, units that do not convert, a file that does not open) is
// refused in that reader's words, which end the run. Library thread.
std::unique_ptr<DirectSection> classic_direct_section(const nca* section, const char* unit);
