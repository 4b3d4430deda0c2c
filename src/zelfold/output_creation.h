// output_creation.h: zelfold's output stage: making the output named by <ZELO> exist before
// it is resolved, and sending the results to it afterwards.
#pragma once

#include "zellib.h"

// How a variable that the output names and that does not exist is made.
struct OutputDefinition {
    int rank;             // k, the created rank
    nc_type type;         // -t, or 0 when it was not given
    bool broadcast;       // the leading dimensions merge into the first kept one
    bool withinInput;     // the results stay within the input's values (ResultRange::Input)
    const char* cellMethod;  // the operator's CF cell method, or null for none
};

// Makes sure the output that the words (*argc of them in *argv) name exists. A specification
// without file gets the input file put in front of its words, one without variable the
// input variable's name; a missing file is created (an existing file is never overwritten);
// a missing variable is defined with the definition's rank, the output dimensions derived
// from the input's, their coordinate variables, and the input variable's attributes except
// "units". Its type is -t's; else, for results that stay within the input's values, the
// input's; else the type of the input's packing (scale_factor, else add_offset), else double
// for an integer input, else the input's. Such results keep the input's packing and valid
// range, unless -t names a type that is not an integer type: then the packing goes, and the
// valid range with it when it was one of packed values. Other results lose both. Fill
// values are converted to the created type. A specification naming neither file nor
// variable only sets stdoutDims. Returns 0; every failure stops the run with status 1, and
// removes the output file when this run created it (see keepCreatedOutput).
int createOut(int* argc, char*** argv, const OutputDefinition& definition, nca* input);

// Marks the run as a success: an output file that createOut created is then kept when the
// program exits. Without it, the exit (a stop on an error, by this program or by the netCDF
// library, or the end of a run with errors) removes the file, so that a failing run leaves
// no new file behind.
void keepCreatedOutput();

// Copies every attribute of input variable varidI to output variable varidO, in number
// order, replacing any of the same name. The output file must be in define mode. Every
// failure (a negative id, a failed call) stops the run with status 1.
void cpAtts(int ncidI, int varidI, int ncidO, int varidO);

// What the output stage needs besides the sections and values.
struct OutputOptions {
    PrintOptions print;  // standard output: -u, -f (null: the input's "C_format", else %G or
                         // %c), -M, -n and the default fields per line
    nc_type newType;     // -t: type of a new attribute (0: the input's type)
    int history;         // history control value
    char** argv;         // the full argument vector, for the history line
};

// Writes the results into the output sections in list order, pulling them from values (the
// output list's list_size of them; held_values for results held whole): files through
// put_var with the result unit, slab by slab, and standard output as text piece by piece
// (print_stdout_section), so that no more than a slab's or a piece's values are pulled at a
// time. An attribute that does not exist yet is created with the -t type, else the input's.
// readsInput says that values reads the input as it is asked (a copy): when a section then
// lies in the file that the input comes from, every value is pulled first, since the writes
// would otherwise reach the copy's own reads. Returns only on success.
void writeResults(nca* input, nca* output, const SectionValues& values, bool readsInput,
                  const char* resultUnit, const OutputOptions& options);
