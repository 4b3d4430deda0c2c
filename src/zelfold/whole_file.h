// whole_file.h: a file named alone as zelfold's input (zelfold -r am in.nc / out.nc): which
// variables of it are reduced over its record or time dimension, each into a variable of
// the same name, which are copied as they are, and which are left out.
#pragma once

#include <string>
#include <vector>

namespace fold {

// One variable of the file and what the run does with it.
struct FileVariable {
    std::string name;
    bool reduced;         // reduced over the file's reduced dimension, else copied whole
    std::string section;  // its input section: the name, with subscripts that put the
                          // reduced dimension first when it is not
};

// The file when the words are a file named alone and nothing else, else null.
const char* fileAlone(int count, char** words);

// The variables of the file at path (its root group, in number order) that a run reducing
// the whole file folds: those of a number type over the reduced dimension are reduced, the
// others that do not have it copied. The reduced dimension is the record (unlimited)
// dimension, or without one the dimension of the time coordinate (a vector named like its
// dimension, with units "<unit> since <date>"). Text variables over it are left out with a
// warning, and so are variables of other types that no tool copies; the coordinate variable
// of the reduced dimension and its bounds (its "bounds" attribute) are left out without one,
// since they are the reduction's own to write. A file without such a dimension is
// refused naming it; a file that does not open is refused as its first variable would be.
std::vector<FileVariable> wholeFilePlan(const char* path);

}  // namespace fold
