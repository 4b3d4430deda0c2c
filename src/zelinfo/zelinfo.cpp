// zelinfo.cpp: zelinfo, one line of metadata per section of a ZEL specification: file,
// variable, attribute, type and dimension names, rank and shape, chosen and ordered by -w.
// Everything shown comes from the resolved section list; no data values are read. A file
// named alone lists every variable of it, as ncdump -h declares them unless -w is given;
// -a adds the attributes with their values (cdl_listing.cpp).
#include "cdl_listing.h"
#include "zellib.h"

#include <cstdlib>
#include <string>
#include <vector>

static const char* const kModule = "main";

// The usage text, onto out: standard output for --help, else the error stream.
static void printUsage(FILE* out, const char* program)
{
    fprintf(out, "Usage: %s [-aeps] [-w <LETTERS>] <ZELI>\n", program);
    fputs("<ZELI> netCDF ZEL specification for input\n"
          "-a            Attributes and their values, as ncdump -h (of a file, or a variable)\n"
          "-e            Write error messages to stdout not stderr\n"
          "-p            Persevere after errors\n"
          "-s            Silent mode: Suppress warning messages\n"
          "-w <LETTERS>: What to print using following (default: s; a file alone:\n"
          "              each variable's type, name and dimensions)\n"
          "                 a: attribute names\n"
          "                 d: dimension names\n"
          "                 f: file names\n"
          "                 r: rank (number of dimensions)\n"
          "                 s: shape (dimension sizes)\n"
          "                 t: type names\n"
          "                 v: variable names\n"
          "\n",
          out);
    fprintf(out, "Example: %s -w fvs abc.nc var1 var2\n", program);
}

[[noreturn]] static void usage(const char* program)
{
    printUsage(errorStream, program);
    raise_failure();
}

static void putText(const char* text)
{
    if (text) fputs(text, stdout);
}

// The variable's name as a specification names it: in a group, after the groups of its
// path, each followed by "::" ("forecast::member1::t2").
static void putVariableName(const nca* section)
{
    if (section->group) {
        for (const char* p = section->group + 1; *p; ++p) {
            if (*p == '/') fputs("::", stdout);
            else putchar(*p);
        }
        fputs("::", stdout);
    }
    putText(section->varname);
}

// Prints the item of one letter; false for a letter that names no item.
static bool printItem(char letter, const nca* section)
{
    switch (letter) {
    case 'a': putText(section->attname); return true;
    case 'f': putText(section->filename); return true;
    case 'v': putVariableName(section); return true;
    case 'r': printf("%d", section->rank); return true;
    case 't': fputs(section_type_name(section).c_str(), stdout); return true;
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

// One line: the items of the letters, separated by blanks. A letter that names no item gets
// the usage text.
static void printLine(const std::string& letters, const nca* section, const char* program)
{
    for (size_t i = 0; i < letters.size(); ++i) {
        if (!printItem(letters[i], section)) usage(program);
        putchar(i + 1 < letters.size() ? ' ' : '\n');
    }
}

// The file named when the specification is a file and nothing else, else null.
static const char* fileAlone(int count, char** words)
{
    const PN* first = parseWordsQuietly(count, words);
    if (first && !first->next && first->name && !first->ref) return first->name;
    return nullptr;
}

// The record of one variable as the file declares it, whole: no subscripts, coordinate
// variables or conventions are resolved, so that every variable can be listed.
static nca declaredVariable(int ncid, const char* path, int varid)
{
    nca variable{};
    char name[NC_MAX_NAME + 1] = "";
    int dimids[NC_MAX_VAR_DIMS];
    nc_inq_var(ncid, varid, name, &variable.type, &variable.rank, dimids, nullptr);
    variable.filename = const_cast<char*>(path);
    variable.varname = copy_text(name);
    variable.group = group_path(ncid);
    ncaDim* last = nullptr;
    for (int d = 0; d < variable.rank; ++d) {
        size_t length = 0;
        nc_inq_dim(ncid, dimids[d], name, &length);
        ncaDim* dim = newNcaDim(name, dimids[d], static_cast<long>(length), d, nullptr, 0,
                                nullptr);
        (last ? last->next : variable.dims) = dim;
        last = dim;
    }
    return variable;
}

// Lists the variables of group ncid and then, in order, those of each of its subgroups.
static void listGroup(int ncid, const char* path, const std::string& letters,
                      const char* program)
{
    int variables = 0;
    nc_inq_nvars(ncid, &variables);
    for (int varid = 0; varid < variables; ++varid) {
        const nca variable = declaredVariable(ncid, path, varid);
        printLine(letters, &variable, program);
    }
    int groups = 0;
    nc_inq_grps(ncid, &groups, nullptr);
    std::vector<int> ids(static_cast<size_t>(groups));
    nc_inq_grps(ncid, nullptr, ids.data());
    for (int group : ids) listGroup(group, path, letters, program);
}

// Lists every variable of the file at path, one line each, in every group. A file that
// cannot be opened is left to the parse driver, which says so at its word; returns false then.
static bool listFile(const char* path, const std::string& letters, const char* program)
{
    int ncid;
    if (nc_open(path, NC_NOWRITE, &ncid) != NC_NOERR) return false;
    listGroup(ncid, path, letters, program);
    nc_close(ncid);
    return true;
}

// The listing in ncdump -h's form of a file alone, or with -a of a file and one variable
// (attributes then included); false, printing nothing, when the words are none of these or
// the file or variable is not there (the parse driver then says so).
static bool listDeclarations(int count, char** words, bool attributes)
{
    const PN* first = parseWordsQuietly(count, words);
    if (!first || first->next || !first->name) return false;
    ListingRequest request{nullptr, attributes};
    if (first->ref) {
        if (!attributes || first->sub || first->ref->class_ != PNname) return false;
        request.variable = first->ref->name;
    }
    int ncid;
    if (nc_open(first->name, NC_NOWRITE, &ncid) != NC_NOERR) return false;
    const bool listed = print_cdl_listing(ncid, request, stdout);
    nc_close(ncid);
    return listed;
}

// The run: options, then one line per section (or the listing of a file named alone).
static int listSections(int argc, char** argv)
{
    if (answers_help_or_version(argc, argv, printUsage)) return 0;
    ncopts = NC_FATAL | NC_VERBOSE;
    std::string letters = "s";
    bool lettersGiven = false, attributes = false;
    for (int c; (c = zel::getopt(argc, argv, "aepsw:")) != -1;) {
        if (apply_common_option(c)) continue;
        if (c == 'a') {
            attributes = true;
            continue;
        }
        if (c != 'w') usage(argv[0]);
        letters = zel::optarg;
        lettersGiven = true;
    }
    if (zel::optind >= argc) usage(argv[0]);
    const int count = argc - zel::optind;
    char** words = argv + zel::optind;
    if ((attributes || !lettersGiven) && listDeclarations(count, words, attributes))
        return run_status();
    const char* file = fileAlone(count, words);
    if (file && listFile(file, letters, argv[0])) return run_status();
    // A file alone that cannot be opened fails as the first variable of it would.
    char* firstVariable[] = {const_cast<char*>(file), const_cast<char*>("0")};
    nca* sections = file ? nasParse(2, firstVariable) : nasParse(count, words);
    if (!sections) fatal_error(__LINE__, kModule, "main: Error parsing <ZELI> specification");
    for (const nca* section = sections; section; section = section->next)
        printLine(letters, section, argv[0]);
    return run_status();
}

int main(int argc, char** argv)
{
    return run_tool([&] { return listSections(argc, argv); });
}
