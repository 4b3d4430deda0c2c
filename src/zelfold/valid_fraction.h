// valid_fraction.h: zelfold's -v FRACTION for the table's operators: an element whose valid
// values carry less than the fraction of the weight of all its values becomes missing.
#pragma once

#include "reductions.h"

namespace fold {

// Reads -v's text: a fraction above 0 and at most 1; anything else stops the run with
// "main: illegal -v option value ...", naming the range.
double readValidFraction(const char* text);

// Makes missing, in results (rank 0's), every element whose valid values' weights (their
// count, unweighted) are less than args.validFraction of its values' weights (with -g, of
// the values of its group). Counts the
// valid values with the count operator, so every rank takes part.
void applyValidFraction(const FoldArgs& args, Results* results);

}  // namespace fold
