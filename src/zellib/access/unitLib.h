// unitLib.h: the conversion between two units that the library's readers and writers make
// (unitLib.cpp).
#pragma once

#include "zellib.h"

// Coefficients of the conversion from unit `from` to unit `to` (target = slope * source +
// intercept); identity for a null text and for texts equal after trimming. Two time units
// with origins ("days since 1990-01-01") convert in `calendar`, the name a "calendar"
// attribute gives (null: the standard calendar); an unknown calendar is refused. Returns 0,
// or a failure code after a report under the library rule (identity stored); the report
// names both unit texts and, where owners gives it, whose unit each is ("variable t").
struct UnitOwners {
    const char* from = nullptr;
    const char* to = nullptr;
};
int unitCoeffs(const char* from, const char* to, double* slope, double* intercept,
               const char* calendar = nullptr, const UnitOwners& owners = {});
