// cf_context.h: what a created output keeps of its input's CF context beside the variable's
// own attributes: the file's global attributes, the cell_methods entry of a reduction, and
// the auxiliary coordinate variables that still describe the output.
#pragma once

#include "zellib.h"

#include <string>
#include <vector>

// Copies the global attributes of input file ncidI (its history too, which the writer then
// extends; as text, also when it is strings) to the new file ncidO, which is in define
// mode. An attribute that the output's format cannot hold (a netCDF-4 type in a classic
// file) is left out.
void copyGlobalAttributes(int ncidI, int ncidO);

// Appends "dim1: dim2: method" to the cell_methods of variable varid (ncid in define mode),
// naming the leading dimensions of input that the created rank keptRank leaves out (those of
// areaDims, cell areas that weighted the reduction, as CF's one "area"); a cell_methods of
// its own is made when the variable has none. Nothing when method is null or no dimension
// was reduced.
void appendCellMethod(int ncid, int varid, const char* method, const nca* input, int keptRank,
                      const std::vector<std::string>& areaDims);

// Appends "dim1: dim2: statistic" to the comment of variable varid, on a line of its own, for
// results that CF has no cell method for (a percentile). Nothing when statistic is "".
void appendStatisticComment(int ncid, int varid, const std::string& statistic, const nca* input,
                            int keptRank);

// Keeps of the cell_measures of variable varid only the entries whose variable the output
// group ncid holds, and drops the attribute when none is left.
void dropDanglingCellMeasures(int ncid, int varid);

// Copies into output group ncidO the variables that the new variable varidO's coordinates
// attribute names, found in the input's group ncidI or its ancestors, whose dimensions are
// all output dimensions (dims) of the input section: the definition, the attributes and
// the stored values at the indices the section takes along those dimensions, in its order
// (a subset, a descending or wrapping subscript). Then drops from that attribute the names that neither
// were copied nor exist in the output, and the attribute when none is left. ncidO is in
// define mode before and after.
void copyAuxiliaryCoordinates(int ncidI, int ncidO, int varidO, const ncaDim* dims);
