// attribute_conventions.h: the attribute look-ups behind a section's conventions
// (attribute_conventions.cpp), which the conventions module and the writers call. Absent
// attributes are answers, found through quiet calls; every failure follows the library rule.
#pragma once

#include "zellib.h"

// The first element of numeric attribute name: 0, or -1 when the attribute is absent, empty
// or text. Allocation and read failures are always fatal.
int get_scalar_att(int ncid, int varid, const char* name, double* value);

// The stored values that mark the variable's missing values: its _FillValue, then the
// elements of its missing_value (a vector is allowed), at most kMaxMissingValues of them
// into values (more elements are left out with a warning). Returns how many, 0 when the
// variable has neither attribute (or cannot be inquired).
int get_missing_values(int ncid, int varid, double* values);

// The stored value a writer uses for a missing value: "_FillValue", else the first element of
// "missing_value", else its type's default (netCDF's NC_FILL_UBYTE and so on for netCDF-4's
// types). Returns 0; 1 when the variable cannot be inquired, 2 for a type that holds no
// numbers.
int get_missing_value(int ncid, int varid, double* value);

// The explicit valid range [*min, *max] of stored values: valid_min, valid_max or the two
// elements of valid_range; -DBL_MAX and DBL_MAX for a side the file leaves open (nothing is
// derived from the missing value, which may lie inside the range). Returns 0, or the failure
// code: 1 ncvarinq failed, 3 valid_range beside valid_min, 4 valid_range beside valid_max,
// 6 a valid_range not of length 2, 7 its read failed, 8 min above max.
int get_valid_range(int ncid, int varid, double* min, double* max);
