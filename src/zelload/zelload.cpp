// zelload.cpp: zelload reads numbers or characters from standard input and writes them into
// the variable sections or the one attribute that its ZEL specification names.
// This file is the command line; the input modes and distribution are load_sections.cpp.
#include "load_sections.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// Turns the command line into a LoadOptions and a list of sections, then hands both to
// loadSections, which does the reading and writing. Options come first: the getopt loop moves
// zel::optind past them, and what remains goes to nasParse as the specification. A bad option, an
// unknown type word or a missing specification ends in usage with status 1, before any input is
// read.
static const char* const kModule = "main";

// The usage text, onto out: standard output for --help, else the error stream.
static void printUsage(FILE* out, const char* program)
{
    fprintf(out, "Usage: %s [-eHhps] [-m %%f] [-t %%s] [-u %%s] <ZELO>\n", program);
    fputs("<ZELO>: netCDF ZEL specification for output\n"
          "-e           Write error messages to stdout not stderr\n"
          "-H           Exclude time-stamp & LOGNAME from history\n"
          "-h           Do not write history\n"
          "-p           Persevere after errors\n"
          "-s           Silent mode: Suppress warning messages\n",
          out);
    fprintf(out, "-m <real>:   Missing value for input (default: %G)\n", MISSING);
    fputs("-t <type>:   Data-type (for attributes only): char byte short int (long) float\n"
          "             double, ubyte ushort uint int64 uint64 (netCDF-4, CDF-5),\n"
          "             string (netCDF-4; also for string variables: one string a line)\n"
          "             (default: double for numeric input data, else char)\n"
          "-u <string>: Unit of measure for input (default: unit in file)\n",
          out);
}

[[noreturn]] static void usage(const char* program)
{
    printUsage(errorStream, program);
    raise_failure();
}

// The run: options, the sections parsed, then standard input written into them.
static int loadInput(int argc, char** argv)
{
    if (answers_help_or_version(argc, argv, printUsage)) return 0;
    ncopts = NC_FATAL | NC_VERBOSE;
    LoadOptions options{MISSING, 0, nullptr, argc, argv};
    int c;
    while ((c = zel::getopt(argc, argv, "Hehpsm:t:u:")) != -1) {
        if (apply_common_option(c)) continue;
        switch (c) {
        case 'H': options.history = -options.history; break;
        case 'h': options.history = 0; break;
        case 'm': options.missing = atof(zel::optarg); break;
        case 't':
            options.attributeType = type_from_word(zel::optarg);
            if (!options.attributeType) usage(argv[0]);
            break;
        case 'u': options.unit = strdup(zel::optarg); break;
        default: usage(argv[0]);
        }
    }
    if (zel::optind >= argc) usage(argv[0]);

    nca* first = nasParse(argc - zel::optind, argv + zel::optind);
    if (!first) fatal_error(__LINE__, kModule, "main: Error parsing <ZELO> specification");
    FileChangesGuard changes;
    loadSections(first, options);
    if (run_status() != 0) return run_status();
    commit_file_changes();
    return 0;
}

int main(int argc, char** argv)
{
    return run_tool([&] { return loadInput(argc, argv); });
}
