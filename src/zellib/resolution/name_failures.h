// name_failures.h: reports of names and numbers that a file does not hold, in words that name
// the file, the variable and what it does hold, in place of the library's "ncid N" messages.
#pragma once

#include "zellib.h"

#include <string>

// "resolve.nc" or "resolve.nc, group /forecast": where ncid (a file or group) lies.
std::string place_of(int ncid);

// The dimension names of variable varid, "time, lat, lon"; "none" for a scalar.
std::string dimension_names(int ncid, int varid);

// The attribute names of variable varid (NC_GLOBAL: the file's or group's), "none" without.
std::string attribute_names(int ncid, int varid);

// Reports message (under NC_VERBOSE) with the argument word of node and a caret under it,
// then follows the library rule: raised to the recovery point under NC_FATAL, else the run
// goes on and ends with status 1.
void name_failure(const std::string& message, const PN* node);
