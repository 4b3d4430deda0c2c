// output_creation.h: zelfold's output stage: making the output named by <ZELO> exist before
// it is resolved, and sending the results to it afterwards.
#pragma once

#include "time_bounds.h"
#include "zellib.h"

#include <string>
#include <vector>

// How a variable that the output names and that does not exist is made.
struct OutputDefinition {
    int rank;             // k, the created rank
    nc_type type;         // -t, or 0 when it was not given
    bool broadcast;       // the leading dimensions merge into the first kept one
    bool withinInput;     // the results stay within the input's values (ResultRange::Input)
    const char* cellMethod;  // the operator's CF cell method, or null for none
    std::vector<std::string> areaDims;  // reduced dimensions weighted as cell areas
    std::string statistic;   // a statistic CF has no method for (the output's comment), or ""
    bool replace = false;    // -O: the output file is created afresh, replacing one there
    const OutputTime* time = nullptr;  // the time the results keep (-g, a reduced time)
    bool timeMadeEarlier = false;  // that time was defined by an earlier write of this run
};

// The store (a URL) that this run creates in place: removed when the guard goes unless the
// run kept it, so that a failing run leaves no new store behind (a new local file is made
// beside its path instead, and put in place by commit_file_changes). zelfold's main holds it
// around the whole run, and every failure of ours unwinds to it. netCDF's own fatal errors
// end the process inside the library, past every scope; for those an exit handler removes
// the store of the guard that is still alive, and for SIGINT, SIGTERM and SIGHUP the signal
// handler of the run's files.
class CreatedOutput {
public:
    CreatedOutput() = default;
    ~CreatedOutput() { settle(); }
    CreatedOutput(const CreatedOutput&) = delete;
    CreatedOutput& operator=(const CreatedOutput&) = delete;

    // The run has created the file (or store) at path.
    void record(const char* path);
    // The run has succeeded: the file stays.
    void keep() { kept_ = true; }

private:
    // Removes the file unless it is kept; once.
    void settle();
    static void settleAtExit();
    static CreatedOutput* unfinished_;  // the guard whose file the exit handler settles

    std::string path_;
    bool kept_ = false;
    int signalEntry_ = -1;  // the store's entry for the signal handler
};

// Makes sure the output that the words (*argc of them in *argv) name exists. A specification
// without file gets the input file put in front of its words, one without variable the
// input variable's name; a file is created only when nothing is at its path or under -O
// (definition.replace: a local file), beside it (a store in place, recorded in created);
// anything there that cannot be opened for writing is refused, with the path and the
// reason, and left alone. An existing file is locked, and a variable to be made in it is
// made on a copy (stage_copy); a missing variable is defined with the definition's rank, the
// output dimensions derived from the input's, their coordinate variables, and the input
// variable's attributes except "units". Its type and the packing and valid range it keeps
// are created_conventions's, from the definition's type and withinInput; fill values are
// converted to the created type. A specification naming neither file nor variable only sets
// stdoutDims. Returns 0; every failure is raised (status 1).
int createOut(int* argc, char*** argv, const OutputDefinition& definition, nca* input,
              CreatedOutput& created);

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
