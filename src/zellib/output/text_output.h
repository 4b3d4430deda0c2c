// text_output.h: the whole-array form of the standard-output section's conversion: results
// put into the section's record, which print_var then prints from there. The tools stream
// instead (stdout_conversion, print_stdout_section); this form is the tests' way in.
#pragma once

#include "zellib.h"

// Converts values in unit into the standard-output section's own values, in the unit of its
// `units`. Returns 0, or -1 after a failure under the library rule.
int put_var_stdout(const double* values, nca* section, const char* unit);
