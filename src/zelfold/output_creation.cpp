// output_creation.cpp: zelfold's output stage. createOut completes the output specification
// and defines what it names (file, dimensions, coordinate variables, variable, attributes)
// after the input, in a type and with conventions that can hold the results (the library's
// created_conventions says which); cpAtts copies a variable's attributes; writeResults hands
// the results to put_var or prints them. Probing netCDF calls are quiet: their failures are
// answers here.
#include "output_creation.h"

#include "cf_context.h"
#include "output_format.h"
#include "zel_config.h"
#include "zellib_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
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

// The local path of a file:// URL (a store is a folder), without the fragment and query
// that the library reads; "" for a URL of another scheme, which is left alone.
std::string localStorePath(const char* url)
{
    constexpr std::string_view scheme = "file://";
    const std::string_view text(url);
    if (text.substr(0, scheme.size()) != scheme) return "";
    const std::string_view path = text.substr(scheme.size());
    return std::string(path.substr(0, path.find_first_of("#?")));
}

void removeOutput(const std::string& created)
{
    if (!isUrl(created.c_str())) std::remove(created.c_str());
    else if (const std::string path = localStorePath(created.c_str()); !path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

struct OpenedOutput {
    int ncid;
    bool created;  // by this run, in define mode
};

// Whether anything (a file, a folder, a link, even a dangling one) is at the local path of
// output path; false for a URL of another scheme, which cannot be looked at here.
bool somethingAt(const char* path)
{
    const std::string local = isUrl(path) ? localStorePath(path) : path;
    std::error_code error;
    return !local.empty() && std::filesystem::exists(std::filesystem::symlink_status(local, error));
}

// Stops the run when the existing output file at path cannot be opened for writing and
// locked against other runs.
void lockOutput(const char* path)
{
    const std::string refusal = lock_for_writing(path);
    if (!refusal.empty())
        fatal_error(__LINE__, kModule,
                    ("createOut: error opening output file " + std::string(path) + ": " + refusal)
                        .c_str());
}

// A new output file created at path: on a file of the run's own beside a local path (put in
// place when the run succeeds; replacing one there under -O), in place for a URL (recorded
// in created). The library may leave what it began at a URL (an empty store when the first
// write fails); nothing was there before, so it is the run's own.
int createFile(const FormatRequest& request, bool replace, CreatedOutput& created)
{
    const char* path = request.path;
    const bool local = !isUrl(path);
    int mode = createMode(request);
    if (local) mode = (mode & ~NC_NOCLOBBER) | NC_CLOBBER;  // the run's own empty file
    errno = 0;
    const std::string opened = local ? stage_new_file(path, replace, !(mode & NC_NETCDF4)) : path;
    int ncid = -1;
    const int status = opened.empty()
                           ? errno
                           : quietly([&] { return nc_create(opened.c_str(), mode, &ncid); });
    if (status != NC_NOERR) {
        const int cause = errno;
        if (!local && somethingAt(path)) removeOutput(path);
        errno = cause;
        fatal_error(__LINE__, kModule, ("createOut: error creating output file " +
                                        std::string(path) + ": " + failure_reason(status))
                                           .c_str());
    }
    if (!local) created.record(path);
    return ncid;
}

// The output file open for writing; created in the format that request asks for when
// nothing is at its path, or under -O (replace) when it is a local file. Something there
// that cannot be opened is refused rather than created over: the library would create a
// store inside an existing folder, and the failing run would then remove the folder as its
// own. An existing local file is locked against other runs first.
OpenedOutput openOutput(const FormatRequest& request, bool replace, CreatedOutput& created)
{
    const char* path = request.path;
    release_file(path);  // a file kept open for reading is never opened twice at once
    int ncid = -1;
    errno = 0;
    // A file this run made or copied already (an earlier variable of the run) is reopened.
    if (is_staged(path)) {
        const int status =
            quietly([&] { return nc_open(run_path(path).c_str(), NC_WRITE, &ncid); });
        if (status != NC_NOERR)
            fatal_error(__LINE__, kModule, ("createOut: error opening output file " +
                                            std::string(path) + ": " + failure_reason(status))
                                               .c_str());
        return {ncid, false};
    }
    const bool existed = somethingAt(path);
    if (existed && replace && isUrl(path))
        fatal_error(__LINE__, kModule,
                    ("main: -O replaces local files only, not " + std::string(path)).c_str());
    if (existed && replace) {
        lockOutput(path);
        return {createFile(request, true, created), true};
    }
    const int status = quietly([&] { return nc_open(path, NC_WRITE, &ncid); });
    if (status == NC_NOERR) {
        if (!isUrl(path)) lockOutput(path);
        return {ncid, false};
    }
    if (existed)
        fatal_error(__LINE__, kModule,
                    ("createOut: error opening output file " + std::string(path) + ": " +
                     failure_reason(status) + " (an existing file is never overwritten)")
                        .c_str());
    return {createFile(request, false, created), true};
}

// The path that file ncid was opened by, or "" when netCDF cannot say.
std::string pathOf(int ncid)
{
    size_t length = 0;
    std::string path;
    if (nc_inq_path(ncid, &length, nullptr) == NC_NOERR) {
        path.resize(length);
        nc_inq_path(ncid, nullptr, path.data());
    }
    return named_path(path);
}

// Makes call (a netCDF call on file ncid that returns its status) quietly; a failure stops
// the run with "createOut: error calling <name> on <path>: <reason>".
template <class Call>
void require(const char* name, int ncid, Call call)
{
    const std::string path = pathOf(ncid);
    errno = 0;
    if (const int status = quietly(call); status != NC_NOERR)
        fatal_error(__LINE__, kModule, (std::string("createOut: error calling ") + name + " on " +
                                        path + ": " + failure_reason(status))
                                           .c_str());
}

// Leaves define mode, with room in the header for later history lines and attributes (see
// end_define_with_room); the one failure stops the run. Only files of the run's own (new
// files and copies) are defined here.
void endDefine(int ncid)
{
    require("ncendef", ncid, [&] { return end_define_with_room(ncid); });
}

// The group of output file ncid that the name to create ("forecast/member1/t2") lies in,
// made when the file lacks it; the file itself for a name without groups. Groups need a
// netCDF-4 file (not of the classic model).
int outputGroup(int ncid, const char* name)
{
    const char* slash = name ? std::strrchr(name, '/') : nullptr;
    if (!slash) return ncid;
    int group = ncid, format = 0;
    std::string path = "/";
    path.append(name, static_cast<size_t>(slash - name));
    if (quietly([&] { return nc_inq_grp_full_ncid(ncid, path.c_str(), &group); }) == NC_NOERR)
        return group;
    if (nc_inq_format(ncid, &format) != NC_NOERR || format != NC_FORMAT_NETCDF4)
        fatal_error(__LINE__, kModule,
                    "createOut: a variable in a group needs a netCDF-4 output file: name a new "
                    "file or a netCDF-4 one");
    quietly([&] { return ncredef(ncid); });
    size_t from = 1;
    for (size_t to; from < path.size(); from = to + 1) {
        to = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, to - from);
        int next = -1;
        if (quietly([&] { return nc_inq_grp_ncid(group, part.c_str(), &next); }) != NC_NOERR &&
            quietly([&] { return nc_def_grp(group, part.c_str(), &next); }) != NC_NOERR)
            fatal_error(__LINE__, kModule, "createOut: error defining a group");
        group = next;
    }
    endDefine(ncid);
    return group;
}

// Stops the run before anything is written when type (of -t) is one of netCDF-4 alone and
// the output file is an existing file that is not netCDF-4 (a new file is created netCDF-4
// for such a type, see output_format).
void refuseClassicOutput(const char* path, nc_type type)
{
    if (!is_netcdf4_type(type)) return;
    const int ncid = quietly([&] { return ncopen(path, NC_NOWRITE); });
    if (ncid < 0) return;  // a new file is created as netCDF-4 for such a type
    const std::string refusal = classic_file_refusal(ncid, path, type);
    quietly([&] { return ncclose(ncid); });
    if (!refusal.empty()) fatal_error(__LINE__, kModule, ("createOut: " + refusal).c_str());
}

// Whether the variable the output names exists: by name when there is one; otherwise the
// designator (a number, an attribute's variable) must give an id of the file, since a
// variable cannot be defined without a name.
bool outputExists(int ncid, PN* node, const char* name)
{
    if (name) return quietly([&] { return ncvarid(ncid, name); }) >= 0;
    const int varid = quietly([&] { return varID(ncid, node); });
    int nvars = 0;
    quietly([&] { return ncinquire(ncid, nullptr, &nvars, nullptr, nullptr); });
    if (varid >= 0 && varid < nvars) return true;
    fatal_error(__LINE__, kModule, "createOut: output specification names no variable to create");
}

// Whether the variable that the output names (name, with its groups, or by the designator
// of node when name is null) exists in file ncid already; nothing is made.
bool outputFound(int ncid, PN* node, const char* name)
{
    const char* slash = name ? std::strrchr(name, '/') : nullptr;
    int group = ncid;
    if (slash) {
        const std::string path = "/" + std::string(name, static_cast<size_t>(slash - name));
        if (quietly([&] { return nc_inq_grp_full_ncid(ncid, path.c_str(), &group); }) != NC_NOERR)
            return false;
    }
    return outputExists(group, node, slash ? slash + 1 : name);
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
    size_t start[MAX_NC_DIMS] = {};
    size_t count[MAX_NC_DIMS];
    int d = 0;
    for (const ncaDim* dim = coord->dims; dim; dim = dim->next)
        count[d++] = static_cast<size_t>(dim->count);
    require("ncvarput", ncidO, [&] { return nc_put_vara(ncidO, varid, start, count, buffer); });
    free(buffer);
}

// Stops the run before the output is touched when a fixed dimension of the output group (or
// an ancestor) has the name of one of the new variable's dimensions but another length:
// the variable would take the file's length and its values would be laid out wrongly (ten
// rows tiled over ninety). An unlimited one grows with the records written.
void refuseOtherLengths(int ncid, const char* name, const ncaDim* dims)
{
    for (const ncaDim* d = dims; d; d = d->next) {
        const int dimid = quietly([&] { return ncdimid(ncid, d->name); });
        if (dimid < 0 || isUnlimited(ncid, dimid)) continue;
        size_t length = 0;
        if (nc_inq_dimlen(ncid, dimid, &length) != NC_NOERR) continue;
        if (static_cast<long>(length) == d->count) continue;
        const std::string message = std::string("createOut: dimension ") + d->name +
                                    " of the output file has length " + std::to_string(length) +
                                    "; the new variable " + name + " needs " +
                                    std::to_string(d->count);
        fatal_error(__LINE__, kModule, message.c_str());
    }
}

// Defines each dimension of the list; one of that name that the group or an ancestor has
// keeps its length. The first one is unlimited when records says so and the file can hold
// another unlimited dimension.
void defineDims(int ncid, const ncaDim* dims, bool records = false)
{
    for (const ncaDim* d = dims; d; d = d->next) {
        if (quietly([&] { return ncdimid(ncid, d->name); }) >= 0) continue;
        if (records && d == dims &&
            quietly([&] { return ncdimdef(ncid, d->name, NC_UNLIMITED); }) >= 0)
            continue;
        quietly([&] { return ncdimdef(ncid, d->name, d->count); });
    }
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
    const int groupI = group_id(ncidI, coord);
    int dimids[MAX_NC_DIMS];
    defineDims(ncidO, coord->dims);
    const int rank = dimIds(ncidO, coord->dims, dimids);
    const int varid =
        quietly([&] { return ncvardef(ncidO, coord->varname, coord->type, rank, dimids); });
    if (varid < 0) return;
    cpAtts(groupI, coord->varid, ncidO, varid);
    endDefine(ncidO);
    copyCoordinateValues(groupI, ncidO, varid, coord);
    require("ncredef", ncidO, [&] { return nc_redef(ncidO); });
}

// Removes from the new variable the copied attributes that would misstate its values: see
// dropped_conventions.
void dropConventions(int ncid, int varid, const CreatedConventions& created)
{
    for (const char* name : dropped_conventions(created))
        quietly([&] { return ncattdel(ncid, varid, name); });
}

// Whether a coordinate variable for coord may be added to the output file. netCDF 4.9 over
// HDF5 1.10 leaves a netCDF-4 file unreadable ("HDF error") when a coordinate variable is
// added for a dimension that several of its variables already use, so in such a file only
// a dimension that is new gets one.
bool mayAddCoordinate(int ncid, const nca* coord)
{
    if (!isNetcdf4(ncid)) return true;
    for (const ncaDim* d = coord->dims; d; d = d->next)
        if (quietly([&] { return ncdimid(ncid, d->name); }) >= 0) return false;
    return true;
}

// Whether the output's leading dimension is the input's own (not one that broadcast merged)
// and unlimited in the input's group ncidI.
bool keepsRecords(int ncidI, const ncaDim* dims)
{
    char name[NC_MAX_NAME + 1];
    if (!dims || dims->vardim < 0 ||
        quietly([&] { return nc_inq_dimname(ncidI, dims->dimid, name); }) != NC_NOERR)
        return false;
    return std::strcmp(name, dims->name) == 0 && isUnlimited(ncidI, dims->dimid);
}

// The output dimensions and the coordinate variables that the output file may get.
void defineDimensions(int ncidI, int ncidO, const ncaDim* dims, bool records)
{
    std::vector<const nca*> coordinates;
    for (const ncaDim* d = dims; d; d = d->next)
        if (d->coord_nca && mayAddCoordinate(ncidO, d->coord_nca))
            coordinates.push_back(d->coord_nca);
    defineDims(ncidO, dims, records);
    for (const nca* coord : coordinates) copyCoordinate(ncidI, ncidO, coord);
}

// Gives a new variable on an unlimited dimension its records, so that the output section
// resolves to all of them, by writing its last element as its fill value (every element is
// written later). A leading dimension that the file had already, fixed, keeps its length.
// The file is in data mode.
void extendRecords(int ncid, int varid, const ncaDim* dims)
{
    size_t index[MAX_NC_DIMS] = {}, length = 0;
    int dimid = -1, nofill = 0;
    for (const ncaDim* dim = dims; dim; dim = dim->next)
        if (dim->count < 1) return;
    index[0] = static_cast<size_t>(dims->count) - 1;
    unsigned char fill[16] = {};
    quietly([&] { return nc_inq_vardimid(ncid, varid, &dimid); });
    if (!isUnlimited(ncid, dimid) ||
        quietly([&] { return nc_inq_dimlen(ncid, dimid, &length); }) != NC_NOERR ||
        length >= static_cast<size_t>(dims->count))
        return;
    quietly([&] { return nc_inq_var_fill(ncid, varid, &nofill, fill); });
    if (quietly([&] { return nc_put_var1(ncid, varid, index, fill); }) != NC_NOERR)
        fatal_error(__LINE__, kModule, "createOut: error extending the records");
}

// The output variable, shaped by dims, with those of the input variable's attributes that
// hold for the results, its CF context and the coordinate variables of its dimensions, in
// group ncidO of file fileO; the input variable lies in group ncidI of file fileI. Ends in
// data mode.
void defineOutput(int fileI, int ncidI, int ncidO, const char* name,
                  const OutputDefinition& definition, const nca* input, const ncaDim* dims)
{
    refuseOtherLengths(ncidO, name, dims);
    require("ncredef", ncidO, [&] { return nc_redef(ncidO); });
    const bool records = keepsRecords(ncidI, dims);
    defineDimensions(fileI, ncidO, dims, records);
    const OutputTime* time = definition.time;
    const bool timeDefined = time && time->coordinate && defineOutputTime(fileI, ncidO, *time);
    int dimids[MAX_NC_DIMS];
    const int rank = dimIds(ncidO, dims, dimids);
    if (rank == 0 && isZarr(ncidO))
        fatal_error(__LINE__, kModule,
                    "createOut: a store cannot hold a scalar result: keep a dimension (-c)");
    const CreatedConventions created = created_conventions(
        ncidI, input->varid, input->type, definition.type, definition.withinInput);
    const int varid = quietly([&] { return ncvardef(ncidO, name, created.type, rank, dimids); });
    if (varid >= 0) defineStorage(ncidO, varid, ncidI, input->varid);
    cpAtts(ncidI, input->varid, ncidO, varid);
    dropConventions(ncidO, varid, created);
    if (time && time->climatology)
        appendClimatologyMethod(ncidO, varid, definition.cellMethod, input, definition.rank);
    else
        appendCellMethod(ncidO, varid, definition.cellMethod, input, definition.rank,
                         definition.areaDims);
    appendStatisticComment(ncidO, varid, definition.statistic, input, definition.rank);
    copyAuxiliaryCoordinates(ncidI, ncidO, varid, dims);
    dropDanglingCellMeasures(ncidO, varid);
    // A time this run defined for an earlier variable (of a file named alone) is theirs too.
    if (timeDefined || (time && time->coordinate && definition.timeMadeEarlier))
        nameScalarTime(ncidO, varid, *time);
    endDefine(ncidO);
    if (records) extendRecords(ncidO, varid, dims);
}

// The numbers of attribute name stored one after another in type, leaving out those that the
// type cannot hold; returns how many were kept.
int convertValues(int ncid, int varid, const char* name, int length, nc_type type,
                  unsigned char* converted)
{
    std::vector<double> values(static_cast<size_t>(length));
    if (quietly([&] { return nc_get_att_double(ncid, varid, name, values.data()); }) != NC_NOERR)
        return -1;
    const long size = quietly([&] { return nctypelen(type); });
    int kept = 0;
    for (const double value : values)
        if (d2nc(type, value, converted + kept * size) == 0) ++kept;
    return kept;
}

// An attribute of a type that the output cannot hold: a type defined in the input file alone
// (compound, enum, vlen, opaque), or a type of netCDF-4 alone when the output is not
// netCDF-4. Strings go into such an output as text (several joined by newlines); anything
// else is left out with a warning. Returns 1 when the attribute is of none of these types
// (for the caller to copy), else 0, or -1 after a failed write.
int copyUnheldType(int ncidI, int varidI, const char* name, int ncidO, int varidO)
{
    nc_type type = 0;
    int format = 0;
    if (!quietly([&] { return nc_inq_atttype(ncidI, varidI, name, &type) == NC_NOERR; }))
        return 1;
    if (nc_inq_format(ncidO, &format) != NC_NOERR) format = NC_FORMAT_CLASSIC;
    if (type <= NC_STRING && format_holds_type(format, type)) return 1;
    if (type == NC_STRING) {
        char* text = get_str_att(ncidI, varidI, name);
        const int written = quietly([&] {
            return ncattput(ncidO, varidO, name, NC_CHAR, static_cast<int>(std::strlen(text)), text);
        });
        free(text);
        return written == -1 ? -1 : 0;
    }
    char variable[NC_MAX_NAME + 1] = "";
    if (varidI != NC_GLOBAL) nc_inq_varname(ncidI, varidI, variable);
    report_warning(std::string("attribute ") + name + (varidI == NC_GLOBAL ? "" : " of variable ") +
                   variable + " is of type " + type_name(type, ncidI) +
                   ", which the output file cannot hold: not copied");
    return 0;
}

// Copies attribute name as ncattcopy does, except a "_FillValue" or "missing_value" whose
// type is not the output variable's: netCDF refuses a fill value of another type when it
// leaves define mode, and a missing value should compare with stored values of the
// variable's own type. Their numbers are converted to the variable's type; one that the
// type cannot hold is left out, and an attribute left empty is not written (the variable
// then keeps its type's default). Returns the result of the library call, -1 on a failure.
int copyAttribute(int ncidI, int varidI, const char* name, int ncidO, int varidO)
{
    nc_type from = 0, to = 0;
    int length = 0;
    auto inquire = [&] {
        return ncattinq(ncidI, varidI, name, &from, &length) != -1 &&
               ncvarinq(ncidO, varidO, nullptr, &to, nullptr, nullptr, nullptr) != -1;
    };
    if (const int held = copyUnheldType(ncidI, varidI, name, ncidO, varidO); held != 1)
        return held;
    const bool marker = marks_missing_values(name) && quietly(inquire);
    if (!marker || from == to || from == NC_CHAR || length < 1)
        return quietly([&] { return ncattcopy(ncidI, varidI, name, ncidO, varidO); });
    std::vector<unsigned char> converted(static_cast<size_t>(length) * 8);
    const int kept = convertValues(ncidI, varidI, name, length, to, converted.data());
    if (kept <= 0) return kept;
    return quietly([&] { return ncattput(ncidO, varidO, name, to, kept, converted.data()); });
}

// The format of standard output when -f gives none: the input variable's "C_format", else
// %c for characters, else none, for the printer's own default.
const char* defaultFormat(const nca* input)
{
    const char* format = input->attname ? nullptr : section_C_format(input);
    if (format) return format;
    return input->type == NC_CHAR ? "%c" : nullptr;
}

// Completes the words of a section that names a file or a variable (see createOut), opens
// its file, and defines the variable when it does not exist. The output is opened for
// writing before the input is opened for reading: netCDF-4 files (HDF5) cannot be opened for
// writing while they are open read-only, as the input's own file would be.
void createVariable(int* argc, char*** argv, PN* node, const OutputDefinition& definition,
                    nca* input, const ncaDim* dims, CreatedOutput& created)
{
    if (!node->name) {
        insertWord(argc, argv, input->filename);
        node->name = input->filename;
    }
    const char* name = input->varname;
    if (!node->ref)
        insertWord(argc, argv, input->varname);
    else
        name = node->ref->class_ == PNname ? node->ref->name : nullptr;
    const bool grouped = name && std::strchr(name, '/');
    refuseClassicOutput(node->name, definition.type);
    OpenedOutput out = openOutput({node->name, input->filename, definition.type, grouped},
                                  definition.replace, created);
    if (!out.created && !isUrl(node->name) && !outputFound(out.ncid, node, name)) {
        // A new variable in an existing file moves its data or grows its header: on a copy.
        require("ncclose", out.ncid, [&] { return nc_close(out.ncid); });
        stage_copy(node->name);
        errno = 0;
        if (const int status = quietly([&] {
                return nc_open(run_path(node->name).c_str(), NC_WRITE, &out.ncid);
            });
            status != NC_NOERR)
            fatal_error(__LINE__, kModule, ("createOut: error opening the copy of output file " +
                                            std::string(node->name) + ": " + failure_reason(status))
                                               .c_str());
    }
    const int fileI = quietly([&] { return ncopen(input->filename, NC_NOWRITE); });
    if (out.created) {
        copyGlobalAttributes(fileI, out.ncid);
        endDefine(out.ncid);
    }
    const int ncidO = outputGroup(out.ncid, name);
    const char* leaf = grouped ? std::strrchr(name, '/') + 1 : name;
    if (!outputExists(ncidO, node, leaf))
        defineOutput(fileI, group_id(fileI, input), ncidO, leaf, definition, input, dims);
    keep_store_attributes(out.ncid);
    require("ncclose", out.ncid, [&] { return nc_close(out.ncid); });
    require("ncclose", fileI, [&] { return nc_close(fileI); });
}

// Whether two paths name the same file: the same text, or the same file reached another way
// (./a.nc, a link).
bool sameFile(const char* a, const char* b)
{
    std::error_code error;
    return std::strcmp(a, b) == 0 || std::filesystem::equivalent(a, b, error);
}

// Stops the run before anything is made when -O has no file to replace (the output goes to
// standard output or into the input's file) or would replace a file that the run reads.
void refuseReplacing(const PN* node, const nca* input)
{
    if (!node->name)
        fatal_error(__LINE__, kModule, "main: -O needs an output file named after the /");
    for (const nca* section = input; section; section = section->next)
        if (section->filename && sameFile(node->name, section->filename))
            fatal_error(__LINE__, kModule, ("main: -O cannot replace " + std::string(node->name) +
                                            ", which the run reads")
                                               .c_str());
}

}  // namespace

int createOut(int* argc, char*** argv, const OutputDefinition& definition, nca* input,
              CreatedOutput& created)
{
    PN* node = parseWordsQuietly(*argc, *argv);
    if (!node) fatal_error(__LINE__, kModule, "createOut: error parsing ZELO");
    if (definition.replace) refuseReplacing(node, input);
    ncaDim* dims = outputDims(input, definition.rank, definition.broadcast);
    if (definition.time) dims = withGroupDimension(dims, *definition.time);
    if (!node->name && !node->ref) stdoutDims = dims;
    else createVariable(argc, argv, node, definition, input, dims, created);
    return 0;
}

CreatedOutput* CreatedOutput::unfinished_ = nullptr;

void CreatedOutput::record(const char* path)
{
    path_ = path;
    if (const std::string folder = localStorePath(path); !folder.empty())
        signalEntry_ = remember_created_store(folder.c_str());
    static const bool handlerSet = std::atexit(settleAtExit) == 0;
    if (handlerSet) unfinished_ = this;
}

void CreatedOutput::settle()
{
    if (unfinished_ == this) unfinished_ = nullptr;
    if (!path_.empty() && !kept_) removeOutput(path_);
    forget_created_store(signalEntry_);
    signalEntry_ = -1;
    path_.clear();
}

void CreatedOutput::settleAtExit()
{
    if (unfinished_) unfinished_->settle();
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

namespace {

// The type of an attribute that the write creates: -t's, else the input's.
void typeNewAttribute(const nca* input, nca* section, const OutputOptions& options)
{
    if (section->attname && section->type == 0)
        section->type = options.newType ? options.newType : input->type;
}

// The format of standard output and the type it prints in, after the values' checks: -f, else
// the input's "C_format"; without either, sums, extremes and copies of stored integers are
// integers, which a user wants to see whole, as zeldump shows the input: the printer's default
// does that for a section of the input's type (the conversion, which wants NC_DOUBLE, is
// done by then). *format is the one chosen so far (null: none yet).
void chooseStdoutFormat(const nca* input, nca* section, const char** format)
{
    if (!*format) *format = defaultFormat(input);
    if (!*format && shows_whole_numbers(input)) section->type = input->type;
}

// Prints the values of the standard-output section, pulled from values piece by piece.
void printResults(const nca* input, nca* section, const SectionValues& values,
                  const char* resultUnit, const OutputOptions& options, const char** format)
{
    section->conventions.units = const_cast<char*>(options.print.unit);
    StdoutConversion conversion;
    if (stdout_conversion(section, resultUnit, &conversion) != 0)
        fatal_error(__LINE__, "main", "main: error calling put_var_stdout");
    chooseStdoutFormat(input, section, format);
    print_stdout_section(section, values, conversion, *format, options.print);
}

// Locks each existing local file of the output sections and puts it on a copy unless the
// writes fit in place (writes_fit_in_place): a write whose values stream from the input
// (streamed), which a failed read could leave half done, always goes on a copy.
void stageOutputFiles(const nca* output, bool streamed, const char* resultUnit,
                      const OutputOptions& options)
{
    std::map<std::string, std::vector<const nca*>> byFile;
    for (const nca* section = output; section; section = section->next)
        if (section->filename && !isUrl(section->filename))
            byFile[section->filename].push_back(section);
    const WriteChanges changes{options.history, options.argv, resultUnit};
    for (const auto& [path, sections] : byFile) {
        if (is_staged(path.c_str())) continue;
        lockOutput(path.c_str());
        if (streamed || !writes_fit_in_place(path.c_str(), sections, changes))
            stage_copy(path.c_str());
    }
}

bool writesIntoInput(const nca* input, const nca* output)
{
    for (const nca* section = output; section; section = section->next)
        if (section->filename && sameFile(section->filename, input->filename)) return true;
    return false;
}

}  // namespace

void writeResults(nca* input, nca* output, const SectionValues& values, bool readsInput,
                  const char* resultUnit, const OutputOptions& options)
{
    std::vector<double> held;
    if (readsInput && writesIntoInput(input, output)) {
        held.resize(static_cast<size_t>(std::max(output->list_size, 1L)));
        values(0, output->list_size, held.data());
    }
    const SectionValues results = held.empty() ? values : held_values(held.data());
    for (nca* section = output; section; section = section->next)
        if (section->filename) typeNewAttribute(input, section, options);
    stageOutputFiles(output, readsInput && held.empty(), resultUnit, options);
    const char* format = options.print.format;
    long offset = 0;
    for (nca* section = output; section; section = section->next) {
        const SectionValues part = [&results, offset](long first, long n, double* out) {
            results(offset + first, n, out);
        };
        if (section->filename) {
            if (put_var(part, section, options.history, options.argv, resultUnit) != 0)
                fatal_error(__LINE__, "main", "main: error calling put_var");
        } else {
            printResults(input, section, part, resultUnit, options, &format);
        }
        offset += section->size;
    }
}
