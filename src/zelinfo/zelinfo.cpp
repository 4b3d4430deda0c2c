// zelinfo.cpp: zelinfo, one line of metadata per section of a ZEL specification: file,
// variable, attribute and dimension names, rank and shape, chosen and ordered by -w.
// Everything shown comes from the resolved section list; no data values are read.
#include "zellib.h"

#include <cstdlib>
#include <string>

static const char* const kModule = "main";

[[noreturn]] static void usage(const char* program)
{
    fprintf(errorStream, "Usage: %s [-eps] [-w <LETTERS>] <ZELI>\n", program);
    fputs("<ZELI> netCDF ZEL specification for input\n"
          "-e            Write error messages to stdout not stderr\n"
          "-p            Persevere after errors\n"
          "-s            Silent mode: Suppress warning messages\n"
          "-w <LETTERS>: What to print using following (default: s)\n"
          "                 a: attribute names\n"
          "                 d: dimension names\n"
          "                 f: file names\n"
          "                 r: rank (number of dimensions)\n"
          "                 s: shape (dimension sizes)\n"
          "                 v: variable names\n"
          "\n",
          errorStream);
    fprintf(errorStream, "Example: %s -w fvs abc.nc var1 var2\n", program);
    exit(1);
}

static void putText(const char* text)
{
    if (text) fputs(text, stdout);
}

// Prints the item of one letter; false for a letter that names no item.
static bool printItem(char letter, const nca* section)
{
    switch (letter) {
    case 'a': putText(section->attname); return true;
    case 'f': putText(section->filename); return true;
    case 'v': putText(section->varname); return true;
    case 'r': printf("%d", section->rank); return true;
    case 'd':
        for (const ncaDim* dim = section->dims; dim; dim = dim->next)
            printf(dim == section->dims ? "%s" : " %s", dim->name);
        return true;
    case 's':
        for (const ncaDim* dim = section->dims; dim; dim = dim->next)
            printf(dim == section->dims ? "%ld" : " %ld", dim->count);
        return true;
    default: return false;
    }
}

int main(int argc, char** argv)
{
    ncopts = NC_FATAL | NC_VERBOSE;
    std::string letters = "s";
    for (int c; (c = zel::getopt(argc, argv, "epsw:")) != -1;) {
        if (apply_common_option(c)) continue;
        if (c != 'w') usage(argv[0]);
        letters = zel::optarg;
    }
    if (zel::optind >= argc) usage(argv[0]);
    nca* sections = nasParse(argc - zel::optind, argv + zel::optind);
    if (!sections) fatal_error(__LINE__, kModule, "main: Error parsing <ZELI> specification");
    for (const nca* section = sections; section; section = section->next) {
        for (size_t i = 0; i < letters.size(); ++i) {
            if (!printItem(letters[i], section)) usage(argv[0]);
            putchar(i + 1 < letters.size() ? ' ' : '\n');
        }
    }
    return run_status();
}
