// file_length.h: the check that a classic netCDF file holds all the data its header claims
// (file_length.cpp); the parse driver makes it before it resolves a section of the file.
#pragma once

// True when path is a classic netCDF file (CDF-1, CDF-2, CDF-5) whose header places data
// beyond the end of the file; false otherwise, also when the header cannot be followed.
bool file_shorter_than_header(const char* path);
