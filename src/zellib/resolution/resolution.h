// resolution.h: the resolution stage's internals: section records, the resolvers of variable,
// attribute and standard-output sections, subscript progressions, coordinate values, the slab
// plan and the limits that keep them inside memory. The parse driver (parse_driver.cpp) is
// their one caller from outside; zellib.h declares what the tools see of them.
#pragma once

#include "notation/notation.h"
#include "zellib.h"

// Indices are held within +-2^60 and strides within +-2^61: then differences of indices, an
// index plus a stride and every trimming or chunking product stay far inside a long. No
// netCDF dimension comes near either bound.
constexpr long kIndexLimit = 1L << 60;
constexpr long kStrideLimit = 1L << 61;

// The most slabs one plan may hold: each costs one to three hundred bytes and a little time
// to build, so a plan beyond this (a few hundred megabytes) is refused before it is built.
// A million slabs of a full buffer each are half a terabyte; a larger plan only comes from
// indices far beyond the end of the record dimension.
constexpr long kMaxPieces = 1L << 20;

// A new section record holding fields, named at the call (newNca({.filename = ..., ...}));
// filename, varname and attname are copied (section_records.cpp). Cannot fail (storage ends
// the run).
nca* newNca(const nca& fields);

// The section of the variable that nas names in the open file ncid (variable_resolution.cpp).
nca* ncaVar(int ncid, PN* nas);

// Subscript progressions (progressions.cpp): the index a PNindex names; the bounds and
// stride of a progression; the split of descending and wrapping progressions into plain
// ones; the merge of neighbours; and the number of indices a subscript selects.
long indexValue(PN* node, int ncid, int dimid);
void apBounds(int ncid, int dimid, PN* ap, long* from, long* To, long* stride);
void apNormalize(int ncid, int dimid, PN* list);
void apMerge(int ncid, int dimid, PN* list);
long apCount(int ncid, int dimid, PN* dim);

// Coordinate values (coordinate_subscripts.cpp): x oper y for the comparison operators, and
// the index of a dimension that a coordinate term chooses.
int coordCompare(double x, int oper, double y);
long coordIndexValue(PN* node, int ncid, int dimid);

// The value, in the unit of coordinate variable varid (in the group ncid) of dimension
// dimname, of the date that the coordinate term node gives (date_terms.cpp). An axis
// without a "<unit> since <date>" unit, a calendar the tools do not know and a date that
// calendar lacks abort at the node, naming the dimension or the reason.
double dateTargetValue(const PN* node, const char* dimname, int ncid, int varid);

// True when dimension dimid is cyclic: its coordinate variable is a longitude (units
// degrees_east) or its values in degrees span the whole circle. A range between two
// coordinate terms wraps around such an axis; on any other it runs between its bounds.
// False, with nothing reported, when the dimension has no usable coordinate variable.
bool cyclicAxis(int ncid, int dimid);

// Slab plan (slab_plan.cpp): the plan of bounded reads for a section, the bytes one step of
// a subscript takes, and one more slab appended to a plan.
slab* planSlabs(slab* list, PN* dims, int ncid, int varid, int rank, const int* dimids,
                const int* newdn, long* start, long* count, long* stride);
long slabStepBytes(PN* dim, int ncid, int varid, const int* dimids);
slab* newSlab(slab* list, int ncid, int varid, int rank, const int* newdn, const long* start,
              const long* count, const long* stride);

// Attribute and standard-output sections (attribute_sections.cpp).
nca* ncaAtt(int ncid, PN* nas);
char* attNAME(int ncid, int varid, PN* node);
nca* ncaStdout(PN* nas);

