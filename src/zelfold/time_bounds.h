// time_bounds.h: the time that a created output keeps of its input's time coordinate after a
// reduction over time: one time per group of -g with its bounds (time_bnds, or
// climatology_bounds for a climatology), or a scalar time over the whole reduced range. Read
// from the input's time axis here; defined and written into the output by time_bounds.cpp.
#pragma once

#include "zellib.h"

#include <string>
#include <vector>

// The input's time axis: the time coordinate of one dimension of each input section, its
// values one per index of that dimension over the whole list, in the first section's unit.
struct TimeAxis {
    const nca* coordinate = nullptr;  // the first section's time coordinate
    int position = 0;                 // the dimension's position in each section
    std::string unitText;             // "<unit> since <date>" of the first section
    const char* calendar = nullptr;   // its calendar attribute (null for none)
    std::vector<double> times;
    std::vector<double> lower, upper;  // the data's bounds of each time; empty without
};

// The time axis of section dimension `position` of every input section, or none (coordinate
// null, nothing reported) when a section's dimension there has no coordinate variable with
// units "<unit> since <date>" in a known calendar. `refusal` (when given) then says why,
// for callers that need the axis.
TimeAxis readTimeAxis(const nca* input, int position, std::string* refusal = nullptr);

// What a created output keeps of the time: times and their bounds, in the unit of the
// input's time coordinate, whose name and attributes the output's time takes.
struct OutputTime {
    const nca* coordinate = nullptr;  // null: no time to keep
    const ncaDim* dimension = nullptr;  // the grouped dimension of the input; null: scalar
    std::vector<double> times;
    std::vector<double> bounds;  // lower and upper bound of each time
    bool climatology = false;
};

// The scalar time of a reduction over the first `reduced` dimensions of input: when one of
// them has a time axis, the middle of its range (from the first lower bound to the last
// upper bound when the data have bounds, else from the first to the last time) with that
// range as its bounds; else none.
OutputTime scalarTime(const nca* input, int reduced);

// The output dimensions of a grouped run: a dimension of the groups, named and kept like the
// input's time dimension, in front of the kept ones; kept itself when time has no groups.
ncaDim* withGroupDimension(ncaDim* kept, const OutputTime& time);

// Defines in group ncidO (in define mode) the output's time after the input's time
// coordinate (of input file fileI): a double variable of the coordinate's name and
// attributes, over the groups' dimension or scalar, with a bounds variable over a dimension
// "bnds" of 2 ("<time>_bnds", or "climatology_bounds" named by a "climatology" attribute),
// and writes their values. False, with nothing defined, when the output has a variable of
// that name already (it is left as it is) or cannot hold the time (a scalar in a store).
// Ends in define mode; a failed write stops the run.
bool defineOutputTime(int fileI, int ncidO, const OutputTime& time);

// Names a scalar time that defineOutputTime defined in the coordinates of variable varidO.
void nameScalarTime(int ncidO, int varidO, const OutputTime& time);

// Appends the cell method of a climatology to variable varid (ncid in define mode): "time:
// <method> within years time: <method> over years", after "<dim>: ... <method>" for the
// other reduced dimensions of input (the first rank - keptRank). Nothing when method is null.
void appendClimatologyMethod(int ncid, int varid, const char* method, const nca* input,
                             int keptRank);
