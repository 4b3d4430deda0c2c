// input_values.h: reading zelload's input values, numbers or single characters, from a
// stream. Kept apart from the tool's flow so that other drivers (a fuzz target) can feed it.
#pragma once

#include "zellib.h"

#include <string>

// One input stream and the text of the number being read (reused from value to value).
struct InputStream {
    FILE* in;
    std::string number;
};

// Reads the next value from input. Character mode (type NC_CHAR or 0): the next byte's
// code, 0 to 255; at the end *value is 0 and the result 0. Numeric mode (any other type):
// the next real number as "%lf" reads it; one that counts as missing against m (one-sided,
// see counts_as_missing) becomes replacement. Text that is no number is reported
// ("getInputValue: input error", library rule), then "skipping invalid input data" goes to
// the error stream and characters are dropped one at a time until a number is read.
// Returns 1 when *value was set, 0 at the end of the input.
int getInputValue(InputStream& input, double m, double replacement, nc_type type,
                  double* value);
