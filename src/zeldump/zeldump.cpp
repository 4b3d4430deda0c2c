// zeldump.cpp: zeldump prints the sections that a ZEL specification names as text on
// standard output.
// This file is only the command line and the flow: options, the -f format check, the parse
// driver, then print_var, which reads, converts and lays the values out.
#include "zellib.h"

#include <climits>
#include <cstdlib>
#include <string>

static const char* const kModule = "main";

namespace {

[[noreturn]] void usage(const char* program)
{
    FILE* out = errorStream;
    fprintf(out, "Usage: %s [-epst] [-f %%s] [-m %%s] [-n %%d] [-u %%s] <ZELI>\n", program);
    fputs("<ZELI> netCDF ZEL specification for input\n", out);
    fputs("-e            Write error messages to stdout not stderr\n", out);
    fputs("-p            Persevere after errors\n", out);
    fputs("-s            Silent mode: Suppress warning messages\n", out);
    fputs("-t            Times (\"<unit> since <date>\") as ISO 8601 dates in their calendar\n", out);
    fputs("-f <string>:  Format for output (default: C_format attribute (\"%G\" if none))\n", out);
    fputs("-m <string>:  Missing value for output (default: _ )\n", out);
    fputs("-n <integer>: Number of fields per line of output (default: 10 if numeric)\n", out);
    fputs("              (Environment variable COLUMNS defines default for characters)\n", out);
    fputs("-u <string>:  Unit of measure for output (default: unit in file)\n", out);
    raise_failure();
}

}  // namespace

// The run: options, the -f check, the sections parsed, then printed.
static int dumpSections(int argc, char** argv)
{
    ncopts = NC_FATAL | NC_VERBOSE;
    std::string format, missing = "_", unit;
    bool hasFormat = false, hasUnit = false, dates = false;
    int fieldsPerLine = 0;
    int c;
    while ((c = zel::getopt(argc, argv, "epstf:m:n:u:")) != -1) {
        if (apply_common_option(c)) continue;
        switch (c) {
        case 'f': format = zel::optarg, hasFormat = true; break;
        case 'm': missing = zel::optarg; break;
        case 't': dates = true; break;
        case 'n': fieldsPerLine = decimal_option(zel::optarg); break;
        case 'u': unit = zel::optarg, hasUnit = true; break;
        default: usage(argv[0]);
        }
    }
    if (zel::optind >= argc) usage(argv[0]);
    if (hasFormat) {
        std::string reason = format_refusal(format.c_str());
        if (!reason.empty())
            fatal_error(__LINE__, kModule,
                        ("main: illegal format \"" + format + "\": " + reason).c_str());
    }
    nca* sections = nasParse(argc - zel::optind, argv + zel::optind);
    if (!sections) fatal_error(__LINE__, kModule, "main: Error parsing <ZELI> specification");
    if (print_var(sections, hasUnit ? unit.c_str() : nullptr, hasFormat ? format.c_str() : nullptr,
                  missing.c_str(), 10, fieldsPerLine, dates) != 0)
        fatal_error(__LINE__, kModule, "main: Error calling print_var");
    return run_status();
}

int main(int argc, char** argv)
{
    return run_tool([&] { return dumpSections(argc, argv); });
}
