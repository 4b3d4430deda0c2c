// open_files.h: the files the library keeps open for reading (open_files.cpp).
#pragma once

#include "zellib.h"

// The id of the file at path opened read-only, once per run: the first call opens it (as
// ncopen does, netCDF's own policy reporting a failure, which gives -1), later calls give
// the same id. The caller never closes it.
int open_for_reading(const char* path);
