// section_geometry.h: the one routine of the resolution stage that the access stage's readers
// call, a section dimension's selection as one progression; apart from resolution.h so that
// the readers do not see the resolver's internals.
#pragma once

#include "zellib.h"

// The indices that section dimension dim selects, when they form one arithmetic progression
// (a descending subscript arrives split into single indices, a wrapped one into two runs):
// *first the index of section index 0, *step the signed distance between neighbours (1 for
// a single index). False, with nothing reported, when they do not (section_geometry.cpp).
bool dimensionProgression(int ncid, const ncaDim* dim, long* first, long* step);
