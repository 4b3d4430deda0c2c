// zeldump.cpp: zeldump prints the sections that a ZEL specification names as text on
// standard output.
// This file is only the command line and the flow: the options (and the -f format check) make
// the printing options, the parse driver the sections, and print_var feeds each section, read
// slab by slab, to the text printer.
#include "zellib.h"
#include "zellib_reading.h"

#include <climits>
#include <cstdlib>
#include <string>

// Gathers the options into local values first and acts on them only once the whole command line is
// read. A refused -f format or a missing operand therefore ends the run before nasParse sees the
// specification. The parsed section list then goes to print_var in one call, where a null unit or
// format means that the option was not given.
static const char* const kModule = "main";

namespace {

// The usage text, onto out: standard output for --help, else the error stream.
void printUsage(FILE* out, const char* program)
{
    fprintf(out, "Usage: %s [-epst] [-f %%s] [-j %%d] [-m %%s] [-n %%d] [-u %%s] <ZELI>\n", program);
    fputs("<ZELI> netCDF ZEL specification for input\n", out);
    fputs("-e            Write error messages to stdout not stderr\n", out);
    fputs("-p            Persevere after errors\n", out);
    fputs("-s            Silent mode: Suppress warning messages\n", out);
    fputs("-t            Times (\"<unit> since <date>\") as ISO 8601 dates in their calendar\n", out);
    fputs("-f <string>:  Format for output (default: C_format attribute (\"%G\" if none))\n", out);
    fputs("-j <int>:     Threads that decode the input (default: every core the run may use)\n", out);
    fputs("-m <string>:  Missing value for output (default: _ )\n", out);
    fputs("-n <integer>: Number of fields per line of output (default: 10 if numeric)\n", out);
    fputs("              (Environment variable COLUMNS defines default for characters)\n", out);
    fputs("-u <string>:  Unit of measure for output (default: unit in file)\n", out);
}

[[noreturn]] void usage(const char* program)
{
    printUsage(errorStream, program);
    raise_failure();
}

// The printing options of the command line, up to the first operand, whose index goes to
// *operand; a refused -f format stops the run.
PrintOptions scanOptions(int argc, char** argv, int* operand)
{
    // The texts of the options stay in argv, which lives for the whole run.
    PrintOptions options{.missingText = "_", .defaultFields = 10};
    int c;
    while ((c = zel::getopt(argc, argv, "epstf:j:m:n:u:")) != -1) {
        if (apply_common_option(c)) continue;
        switch (c) {
        case 'f': options.format = zel::optarg; break;
        case 'j': decodeThreads = thread_option(zel::optarg, kModule); break;
        case 'm': options.missingText = zel::optarg; break;
        case 't': options.dates = true; break;
        case 'n': options.fieldsPerLine = decimal_option(zel::optarg); break;
        case 'u': options.unit = zel::optarg; break;
        default: usage(argv[0]);
        }
    }
    if (zel::optind >= argc) usage(argv[0]);
    if (options.format) {
        const std::string reason = format_refusal(options.format);
        if (!reason.empty())
            fatal_error(__LINE__, kModule, ("main: illegal format \"" + escaped_text(options.format) +
                                            "\": " + reason).c_str());
    }
    *operand = zel::optind;
    return options;
}

}  // namespace

// The run: options, the -f check, the sections parsed, then printed.
static int dumpSections(int argc, char** argv)
{
    if (answers_help_or_version(argc, argv, printUsage)) return 0;
    ncopts = NC_FATAL | NC_VERBOSE;
    int operand = 0;
    const PrintOptions options = scanOptions(argc, argv, &operand);
    nca* sections = nasParse(argc - operand, argv + operand);
    if (!sections) fatal_error(__LINE__, kModule, "main: Error parsing <ZELI> specification");
    progress_expect(sections->list_size, "values", true);
    if (print_var(sections, options) != 0)
        fatal_error(__LINE__, kModule, "main: Error calling print_var");
    return run_status();
}

int main(int argc, char** argv)
{
    return run_tool([&] { return dumpSections(argc, argv); });
}
