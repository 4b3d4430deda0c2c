// open_files.h: the files the library keeps open for reading (open_files.cpp).
#pragma once

#include "zellib.h"

// The id of the file at path opened read-only: the first call opens it (as ncopen does,
// netCDF's own policy reporting a failure, which gives -1), later calls give the same id
// while it stays open. The caller never closes it. The id holds until the next call for
// another file or a release, which may close it to keep the number of open files bounded: a
// caller that keeps it across those asks again before each use, and when *opening (which
// opening of the run the id belongs to) has changed, the file was opened anew.
int open_for_reading(const char* path, unsigned long* opening = nullptr);
