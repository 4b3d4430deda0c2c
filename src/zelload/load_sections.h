// load_sections.h: zelload's work after the command line: reading the input in variable or
// attribute mode and distributing the values over the sections of the list.
#pragma once

#include "zellib.h"

struct LoadOptions {
    double missing;        // -m: missing value of the input text
    nc_type attributeType; // -t: type of an attribute; 0 when not given
    const char* unit;      // -u: unit of the input values, or null
    int history;           // history control value handed to put_var
    char** argv;           // the whole argument vector, for the history line
};

// Reads standard input and writes the values into the sections of the list that starts at
// first, in list order, reusing the input from its start when it holds fewer values than
// the sections; a string variable or attribute takes one line of input per element (a string
// attribute as many as there are lines, unless -t gives it another type). Every section is
// converted, and every file opened for writing once, before the first one is written; each
// file gets one history line, however many sections name it. Any failure is reported and
// ends the run with status 1; returns only after a complete load.
void loadSections(nca* first, const LoadOptions& options);
