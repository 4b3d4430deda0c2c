// put_var.h: the two halves of put_var, for writers that must convert every section before
// they touch any file (zelload writes several sections, and a failure in the last one must
// not leave the first ones written). put_var itself is put_var_pack then put_var_write.
#pragma once

#include "zellib.h"

// A section's values in its external type, ready to be written.
struct PackedSection {
    nca* section;
    unsigned char* bytes;  // max(size, 1) elements of the section's type; owned
};

// Converts values (size doubles, MISSING for a missing one) for section: for a variable the
// unit conversion from unit, packing, clamping into the valid range and the external type,
// missing values as the section's missing value; for an attribute the external type alone.
// Writes nothing; of the file it only reads the dimension lengths, so that a section that
// runs outside a fixed dimension ("put_var: Index outside the dimension") fails before any
// section is written. Returns 0 and fills packed, or reports (module put_var) and returns
// -1 under the library rule.
int put_var_pack(const double* values, nca* section, const char* unit, PackedSection* packed);

// Writes packed into its file (a variable through its slabs; an attribute whole, or deletes
// it when empty), adds "units" when its variable has none and unit is given, appends the
// history line and closes the file. Releases packed->bytes. Returns 0, or reports (module
// put_var) and returns -1 under the library rule, with any define-mode change abandoned.
int put_var_write(PackedSection* packed, int history, char** argv, const char* unit);
