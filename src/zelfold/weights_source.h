// weights_source.h: where zelfold's -w weights come from: a list of numbers, a ZEL section
// whose values in section order are the weights (`-w gw`, `-w 'grid.nc area[lat,lon]'`), or
// area weights from the input's latitude coordinate (`-w coslat`). The block rule that fits
// the weights to the input stream is the reductions' (checkRequest).
#pragma once

#include "zellib.h"

#include <string>
#include <vector>

namespace fold {

// What -w gave, before any file is read.
struct WeightOption {
    enum class Kind { None, Numbers, Section, Coslat } kind = Kind::None;
    std::vector<double> numbers;  // Kind::Numbers
    std::string text;             // Kind::Section: the section's words
};

// Reads -w's text: a list of numbers (also `nan` and `inf`, refused as not finite), the word
// coslat, or else the words of a section. A text that is empty or begins like a number but
// is no list of them stops the run with "main: illegal -w option value".
WeightOption readWeightOption(const char* text);

// The weight vector of a run that reduces the first `reduced` dimensions of input, and what
// the weights say for cell_methods.
struct WeightVector {
    std::vector<double> values;           // empty: no weights
    std::vector<std::string> areaDims;    // reduced dimensions that the weights span as cell
                                          // areas (their cell method is CF's "area")
};

// Resolves the option against the input: a section's values read in section order (a
// section without file is looked up in the first input file), or the latitude's area
// weights over the stream's first dimensions up to the latitude (sin of the upper minus sin
// of the lower bound, or cos(lat) without bounds). Stops the run, naming the variable, when
// a weight variable does not exist or holds a missing value, and for coslat when no
// latitude is among the reduced dimensions.
WeightVector resolveWeights(const WeightOption& option, nca* input, int reduced);

}  // namespace fold
