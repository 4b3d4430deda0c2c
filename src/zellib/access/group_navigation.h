// group_navigation.h: the routines of group_navigation.cpp that only the library calls: a
// coordinate variable found through a group's ancestors, and a dimension's full length.
// group_path and group_id, which the tools call too, are declared in zellib.h.
#pragma once

#include "zellib.h"

// The coordinate variable of dimension dimname seen from group ncid: the variable of that
// name in the group or, failing that, in the nearest ancestor that has one. Returns its id
// and sets *group to its group's id; -1 when there is none.
int coordinateVariableOf(int ncid, const char* dimname, int* group);

// The length of dimension dimid of file ncid in full, or -1 when it cannot be inquired
// (nothing is reported). The version-2 ncdiminq returns lengths of 2^31 and more wrapped
// into an int.
long dimension_length(int ncid, int dimid);
