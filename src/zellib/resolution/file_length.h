// file_length.h: the check that a classic file holds the data its header places
// (file_length.cpp), made by the parse driver before it resolves a section and by the
// reader after every slab it reads.
#pragma once

#include "zellib.h"

// True when path is a classic netCDF file (CDF-1, CDF-2, CDF-5) whose header places data
// beyond the end of the file; false otherwise, also when the header cannot be followed
// (file_length.cpp). The parse driver makes this check before it resolves a section. The
// layout of a header that it follows is kept for slab_in_file.
bool file_shorter_than_header(const char* path);

// Whether the file at path still holds every byte that slab s of variable varid (of rank
// dimensions) reads, by the layout that file_shorter_than_header kept and the file's length
// now: false when the file has been cut since (the library would read the lost bytes as
// zeros). True for a file whose header that check did not follow (netCDF-4, a URL). One
// stat of the file per call.
bool slab_in_file(const char* path, int varid, int rank, const slab* s);
