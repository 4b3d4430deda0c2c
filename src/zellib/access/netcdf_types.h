// netcdf_types.h: what the library asks of a netCDF type beyond the face's questions
// (netcdf_types.cpp).
#pragma once

#include "zellib.h"

#include <string>

// True for the types whose values the tools read and write as numbers: the six classic ones
// (a character is its code) and netCDF-4's ubyte, ushort, uint, int64 and uint64.
bool is_number_type(nc_type type);

// True for the types that hold whole numbers: byte, short, int, and netCDF-4's ubyte, ushort,
// uint, int64 and uint64 (not char, whose values are characters).
bool is_integer_type(nc_type type);

// Bytes one element of the type takes in memory (a string is a pointer; a user-defined type
// as file or group ncid defines it), or -1 for a type that is not known there.
long type_length(nc_type type, int ncid = -1);

// "" when section is of type string, else the reason, as value_refusal words it ("...,
// which holds no strings").
std::string string_refusal(const nca* section);
