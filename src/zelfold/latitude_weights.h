// latitude_weights.h: area weights from an input's latitude coordinate (zelfold -w coslat),
// for the weights module.
#pragma once

#include "weights_source.h"

#include <string>

namespace fold {

// The text attribute name of variable varid (NC_GLOBAL for the group's), "" when it is absent
// or not text.
std::string textAttributeOf(int ncid, int varid, const char* name);

// The area weights of a run that reduces the first `reduced` dimensions of input: one per
// slice of the stream's dimensions up to the latitude's (every section's own latitudes when
// the latitude is the first), each the latitude cell's sin(upper) - sin(lower) bound, or
// cos(lat) when the coordinate has no bounds. The longitude, when it is reduced too, makes
// the pair CF's "area". Stops the run when no latitude is among the reduced dimensions.
WeightVector latitudeWeights(nca* input, int reduced);

}  // namespace fold
