// output_creation.cpp: zelfold's output stage. createOut completes the output specification
// and defines what it names (file, dimensions, coordinate variables, variable, attributes)
// after the input; cpAtts copies a variable's attributes; writeResults hands the results to
// put_var or prints them. Probing netCDF calls are quiet: their failures are answers here.
#include "output_creation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const char* const kModule = "createOut";

namespace {

// One netCDF call with ncopts at 0, so that the library neither prints nor exits.
template <class Call>
auto quietly(Call call)
{
    QuietCalls quiet;
    return call();
}

// The output dimensions: the input's dimensions without the r - k leading ones; for
// broadcast the leading ones merge into the first kept one (name joined with "_", counts
// multiplied), so that the output holds exactly as many values as the input.
ncaDim* outputDims(const nca* input, int k, bool broadcast)
{
    ncaDim* kept = input->dims;
    long product = 1;
    std::string joined;
    const int reduced = input->rank - k;
    for (int n = 0; n < reduced && kept; ++n, kept = kept->next) {
        product *= kept->count;
        joined += kept->name;
        joined += '_';
    }
    if (!broadcast || !kept) return kept;
    const std::string name = joined + kept->name;
    ncaDim* merged = newNcaDim(name.c_str(), kept->dimid, kept->count * product, kept->vardim,
                               kept->dim, kept->coord, kept->coord_nca);
    merged->next = kept->next;
    return merged;
}

// Puts word in front of the argument words.
void insertWord(int* argc, char*** argv, char* word)
{
    char** longer = static_cast<char**>(
        calloc_or_exit(static_cast<size_t>(*argc) + 2, sizeof(char*), __LINE__, kModule));
    longer[0] = word;
    std::copy(*argv, *argv + *argc, longer + 1);
    *argv = longer;
    ++*argc;
}

// The first section of the output words, parsed quietly and not resolved; null when they do
// not parse (a syntax error, or an abort of a node maker: no recovery point is set here).
PN* parseOutput(int argc, char** argv)
{
    try {
        QuietCalls quiet;
        return parseWords(argc, argv);
    } catch (const RecoveryAbort&) {
        return nullptr;
    }
}

// The output file open for writing; created when it cannot be opened, but never over an
// existing file.
int openOutput(const char* path)
{
    int ncid = quietly([&] { return ncopen(path, NC_WRITE); });
    if (ncid >= 0) return ncid;
    ncid = quietly([&] { return nccreate(path, NC_NOCLOBBER); });
    if (ncid < 0) fatal_error(__LINE__, kModule, "createOut: error creating output file");
    if (quietly([&] { return ncendef(ncid); }) == -1)
        fatal_error(__LINE__, kModule, "createOut: error calling ncendef");
    return ncid;
}

// Stops the run before anything is written when type (of -t) is one of netCDF-4 alone and
// the output file cannot hold it: an existing file that is not netCDF-4, or a new file,
// which is created classic.
void refuseClassicOutput(const char* path, nc_type type)
{
    if (!is_netcdf4_type(type)) return;
    const int ncid = quietly([&] { return ncopen(path, NC_NOWRITE); });
    std::string refusal = "a new output file is classic and cannot hold type " + type_name(type) +
                          ": create " + path + " as a netCDF-4 file first";
    if (ncid >= 0) {
        refusal = classic_file_refusal(ncid, path, type);
        quietly([&] { return ncclose(ncid); });
    }
    if (!refusal.empty()) fatal_error(__LINE__, kModule, ("createOut: " + refusal).c_str());
}

// Whether the variable the output names exists: by name when there is one; otherwise the
// designator (a number, an attribute's variable) must give an id of the file, since a
// variable cannot be defined without a name.
bool outputExists(int ncid, PN* node, const char* name)
{
    if (name) return quietly([&] { return ncvarid(ncid, name); }) >= 0;
    const int varid = varID(ncid, node);
    int nvars = 0;
    quietly([&] { return ncinquire(ncid, nullptr, &nvars, nullptr, nullptr); });
    if (varid >= 0 && varid < nvars) return true;
    fatal_error(__LINE__, kModule, "createOut: output specification names no variable to create");
}

// Copies the selected values of a coordinate section, as stored, into the new variable
// varid, which has the section's dimensions in section order.
void copyCoordinateValues(int ncidI, int ncidO, int varid, const nca* coord)
{
    const long length = quietly([&] { return nctypelen(coord->type); });
    auto* buffer = static_cast<unsigned char*>(calloc_or_exit(
        static_cast<size_t>(std::max(length * coord->size, 1L)), 1, __LINE__, kModule));
    for (const slab* s = coord->slabs; s; s = s->next) {
        const int status = quietly([&] {
            return read_slab(ncidI, coord->varid, coord->rank, s, length, buffer + s->offset);
        });
        if (status != 0) fatal_error(__LINE__, kModule, "createOut: error calling ncvargetg");
    }
    long start[MAX_NC_DIMS] = {};
    long count[MAX_NC_DIMS];
    int d = 0;
    for (const ncaDim* dim = coord->dims; dim; dim = dim->next) count[d++] = dim->count;
    if (quietly([&] { return ncvarput(ncidO, varid, start, count, buffer); }) == -1)
        fatal_error(__LINE__, kModule, "createOut: error calling ncvarput");
    free(buffer);
}

// Defines each dimension of the list; one of that name that exists keeps its length.
void defineDims(int ncid, const ncaDim* dims)
{
    for (const ncaDim* d = dims; d; d = d->next)
        quietly([&] { return ncdimdef(ncid, d->name, d->count); });
}

// The ids of the list's dimensions, looked up by name; returns how many.
int dimIds(int ncid, const ncaDim* dims, int* dimids)
{
    int n = 0;
    for (const ncaDim* d = dims; d; d = d->next)
        dimids[n++] = quietly([&] { return ncdimid(ncid, d->name); });
    return n;
}

// A coordinate variable of the output, defined like the input's with its attributes and
// values; one that cannot be defined (it exists already) is left alone. The file is in
// define mode before and after.
void copyCoordinate(int ncidI, int ncidO, const nca* coord)
{
    int dimids[MAX_NC_DIMS];
    defineDims(ncidO, coord->dims);
    const int rank = dimIds(ncidO, coord->dims, dimids);
    const int varid =
        quietly([&] { return ncvardef(ncidO, coord->varname, coord->type, rank, dimids); });
    if (varid < 0) return;
    cpAtts(ncidI, coord->varid, ncidO, varid);
    if (quietly([&] { return ncendef(ncidO); }) == -1)
        fatal_error(__LINE__, kModule, "createOut: error calling ncendef");
    copyCoordinateValues(ncidI, ncidO, varid, coord);
    if (quietly([&] { return ncredef(ncidO); }) == -1)
        fatal_error(__LINE__, kModule, "createOut: error calling ncredef");
}

// The output variable, shaped by dims, with the input variable's attributes but not its
// "units": the writer gives it the result's unit.
void defineOutput(int ncidI, int ncidO, const char* name, nc_type type, const nca* input,
                  const ncaDim* dims)
{
    if (quietly([&] { return ncredef(ncidO); }) == -1)
        fatal_error(__LINE__, kModule, "createOut: error calling ncredef");
    defineDims(ncidO, dims);
    for (const ncaDim* d = dims; d; d = d->next)
        if (d->coord_nca) copyCoordinate(ncidI, ncidO, d->coord_nca);
    int dimids[MAX_NC_DIMS];
    const int rank = dimIds(ncidO, dims, dimids);
    const int varid = quietly([&] { return ncvardef(ncidO, name, type, rank, dimids); });
    cpAtts(ncidI, input->varid, ncidO, varid);
    quietly([&] { return ncattdel(ncidO, varid, "units"); });
}

// Copies attribute name as ncattcopy does, except a "_FillValue" whose type is not the output
// variable's (after -t): netCDF refuses such a fill value when it leaves define mode, so it
// is converted to the variable's type, a default fill value to the new type's default; one
// that the new type cannot hold is left out, and the variable keeps its type's default.
// Returns the result of the library call, -1 on a failure.
int copyAttribute(int ncidI, int varidI, const char* name, int ncidO, int varidO)
{
    nc_type from = 0, to = 0;
    int length = 0;
    auto inquire = [&] {
        return ncattinq(ncidI, varidI, name, &from, &length) != -1 &&
               ncvarinq(ncidO, varidO, nullptr, &to, nullptr, nullptr, nullptr) != -1;
    };
    const bool fill = std::strcmp(name, _FillValue) == 0 && quietly(inquire);
    if (!fill || from == to || length < 1)
        return quietly([&] { return ncattcopy(ncidI, varidI, name, ncidO, varidO); });
    std::vector<unsigned char> stored(static_cast<size_t>(length) * 8);
    if (quietly([&] { return ncattget(ncidI, varidI, name, stored.data()); }) == -1) return -1;
    unsigned char converted[8];
    if (d2nc(to, nc2d(from, stored.data()), converted) != 0) return 0;
    return quietly([&] { return ncattput(ncidO, varidO, name, to, 1, converted); });
}

// The format of standard output when -f gives none: the input variable's "C_format", else
// %c for characters, else none, for print_var's own default.
const char* defaultFormat(const nca* input)
{
    char* format = nullptr;
    if (!input->attname) {
        const int ncid = ncopen(input->filename, NC_NOWRITE);
        format = get_str_att(ncid, input->varid, "C_format");
        ncclose(ncid);
    }
    if (format) return format;
    return input->type == NC_CHAR ? "%c" : nullptr;
}

}  // namespace

int createOut(int* argc, char*** argv, int k, nc_type type, nca* input, bool broadcast)
{
    const int ncidI = quietly([&] { return ncopen(input->filename, NC_NOWRITE); });
    PN* node = parseOutput(*argc, *argv);
    if (!node) fatal_error(__LINE__, kModule, "createOut: error parsing ZELO");
    ncaDim* dims = outputDims(input, k, broadcast);
    if (!node->name && !node->ref) {
        stdoutDims = dims;
    } else {
        if (!node->name) {
            insertWord(argc, argv, input->filename);
            node->name = input->filename;
        }
        const char* name = input->varname;
        if (!node->ref)
            insertWord(argc, argv, input->varname);
        else
            name = node->ref->class_ == PNname ? node->ref->name : nullptr;
        refuseClassicOutput(node->name, type);
        const int ncidO = openOutput(node->name);
        if (!outputExists(ncidO, node, name))
            defineOutput(ncidI, ncidO, name, type ? type : input->type, input, dims);
        if (quietly([&] { return ncclose(ncidO); }) == -1)
            fatal_error(__LINE__, kModule, "createOut: error calling ncclose");
    }
    if (quietly([&] { return ncclose(ncidI); }) == -1)
        fatal_error(__LINE__, kModule, "createOut: error calling ncclose");
    return 0;
}

void cpAtts(int ncidI, int varidI, int ncidO, int varidO)
{
    const char* const module = "cpAtts";
    if (ncidI < 0) fatal_error(__LINE__, module, "cpAtts: ncidI < 0");
    if (varidI < 0) fatal_error(__LINE__, module, "cpAtts: varidI < 0");
    if (ncidO < 0) fatal_error(__LINE__, module, "cpAtts: ncidO < 0");
    if (varidO < 0) fatal_error(__LINE__, module, "cpAtts: varidO < 0");
    int natts = 0;
    const int status = quietly(
        [&] { return ncvarinq(ncidI, varidI, nullptr, nullptr, nullptr, nullptr, &natts); });
    if (status == -1)
        fatal_error(__LINE__, module, "cpAtts: error calling ncvarinq");
    char name[MAX_NC_NAME + 1];
    for (int n = 0; n < natts; ++n) {
        if (quietly([&] { return ncattname(ncidI, varidI, n, name); }) == -1)
            fatal_error(__LINE__, module, "cpAtts: error calling ncattname");
        if (copyAttribute(ncidI, varidI, name, ncidO, varidO) == -1)
            fatal_error(__LINE__, module, "cpAtts: error calling ncattcopy");
    }
}

void writeResults(nca* input, nca* output, const double* values, const char* resultUnit,
                  const OutputOptions& options)
{
    const char* const module = "main";
    const char* format = options.format;
    long offset = 0;
    for (nca* section = output; section; section = section->next) {
        if (section->filename) {
            if (section->attname && section->type == 0)
                section->type = options.newType ? options.newType : input->type;
            if (put_var(values + offset, section, options.history, options.argv, resultUnit) != 0)
                fatal_error(__LINE__, module, "main: error calling put_var");
        } else {
            section->units = const_cast<char*>(options.unit);
            if (put_var_stdout(values + offset, section, resultUnit) != 0)
                fatal_error(__LINE__, module, "main: error calling put_var_stdout");
            if (!format) format = defaultFormat(input);
            // Sums, extremes and copies of stored integers are integers, which a user wants
            // to see whole, as zeldump shows the input: print_var's default does that for a
            // section of the input's type (put_var_stdout, which wants NC_DOUBLE, is done).
            if (!format && shows_whole_numbers(input)) section->type = input->type;
            if (print_var(section, options.unit, format, options.missingText,
                          options.defaultFields, options.fieldsPerLine) != 0)
                fatal_error(__LINE__, module, "main: Error calling print_var");
        }
        offset += section->size;
    }
}
