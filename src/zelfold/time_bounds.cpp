// time_bounds.cpp: the input's time axis (values, and bounds from the coordinate's bounds
// variable) and the time that a created output keeps of it: its variable, its bounds and its
// place in the output variable's coordinates and cell_methods. Lookups in the files are
// quiet: an absent attribute or variable is an answer here.
#include "time_bounds.h"

#include "output_creation.h"
#include "output_format.h"
#include "zellib_reading.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

static const char* const kModule = "createOut";

namespace {

// Dimension `position` of section and its coordinate (the section itself when it is one).
const nca* coordinateAt(const nca* section, int position, const ncaDim** dim)
{
    const ncaDim* d = section->dims;
    for (int p = 0; p < position && d; ++p) d = d->next;
    *dim = d;
    if (!d) return nullptr;
    if (d->coord == 2) return d->coord_nca;
    return d->coord == 1 ? section : nullptr;
}

// Whether two "calendar" attributes name one calendar as far as the names go: the same
// name in any case, or the standard calendar by any of its names (none at all too).
bool sameCalendar(const char* a, const char* b)
{
    auto standard = [](const char* name) {
        return !name || strcasecmp(name, "standard") == 0 || strcasecmp(name, "gregorian") == 0;
    };
    if (standard(a) || standard(b)) return standard(a) && standard(b);
    return strcasecmp(a, b) == 0;
}

// The name of the bounds variable of variable varid, "" for none.
std::string boundsName(int ncid, int varid)
{
    size_t length = 0;
    nc_type type = 0;
    if (nc_inq_att(ncid, varid, "bounds", &type, &length) != NC_NOERR || type != NC_CHAR)
        return "";
    std::string name(length, '\0');
    nc_get_att_text(ncid, varid, "bounds", name.data());
    return name.substr(0, name.find('\0'));
}

// The bounds of the times that dimension dim of section takes, from its coordinate's bounds
// variable (of two values per time), converted by slope and intercept; false when there is
// none that fits.
bool readBounds(const nca* section, const ncaDim* dim, const nca* coordinate, double slope,
                double intercept, TimeAxis& axis)
{
    QuietCalls quiet;
    int file = -1;
    if (nc_open(section->filename, NC_NOWRITE, &file) != NC_NOERR) return false;
    const int group = group_id(file, coordinate);
    const std::string name = boundsName(group, coordinate->varid);
    int varid = -1, rank = 0, dimids[2];
    size_t length = 0, pair = 0;
    bool read = !name.empty() && nc_inq_varid(group, name.c_str(), &varid) == NC_NOERR &&
                nc_inq_varndims(group, varid, &rank) == NC_NOERR && rank == 2 &&
                nc_inq_vardimid(group, varid, dimids) == NC_NOERR &&
                nc_inq_dimlen(group, dimids[0], &length) == NC_NOERR &&
                nc_inq_dimlen(group, dimids[1], &pair) == NC_NOERR && pair == 2;
    std::vector<double> stored(2 * length);
    read = read && nc_get_var_double(group, varid, stored.data()) == NC_NOERR;
    if (read) {
        for (const long index : selected_indices(group_id(file, section), dim)) {
            if (index < 0 || static_cast<size_t>(index) >= length) read = false;
            if (!read) break;
            axis.lower.push_back(stored[2 * index] * slope + intercept);
            axis.upper.push_back(stored[2 * index + 1] * slope + intercept);
        }
    }
    nc_close(file);
    return read;
}

// Appends text to attribute name of variable varid (a char attribute, or none), after a
// blank when it holds some already.
void appendText(int ncid, int varid, const char* name, const std::string& text)
{
    QuietCalls quiet;
    size_t length = 0;
    nc_type type = 0;
    std::string value;
    if (nc_inq_att(ncid, varid, name, &type, &length) == NC_NOERR) {
        if (type != NC_CHAR) return;
        value.resize(length);
        nc_get_att_text(ncid, varid, name, value.data());
        value = value.substr(0, value.find('\0'));
    }
    value += (value.empty() ? "" : " ") + text;
    nc_put_att_text(ncid, varid, name, value.size(), value.c_str());
}

// The name of a variable without its group path.
const char* leafName(const char* name)
{
    const char* slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// The dimension "bnds" of two values in group ncid, defined when absent; -1 when the group
// has one of another length.
int boundsDimension(int ncid)
{
    int dimid = -1;
    size_t length = 0;
    if (nc_inq_dimid(ncid, "bnds", &dimid) == NC_NOERR)
        return nc_inq_dimlen(ncid, dimid, &length) == NC_NOERR && length == 2 ? dimid : -1;
    return nc_def_dim(ncid, "bnds", 2, &dimid) == NC_NOERR ? dimid : -1;
}

// The attributes of the input's time that no longer hold for the output's: its bounds, and
// a packing or valid range, since the times are written as doubles of their own.
void dropTimeAttributes(int ncid, int varid)
{
    for (const char* name : {"bounds", "climatology", "scale_factor", "add_offset", "valid_min",
                             "valid_max", "valid_range"})
        nc_del_att(ncid, varid, name);
}

// The double variable of the output's time in group ncidO, over the groups' dimension or
// scalar; -1 when the group has a variable of that name, lacks the dimension, or is a store
// (which cannot hold a scalar, see isZarr).
int defineTimeVariable(int ncidO, const char* name, const OutputTime& time)
{
    QuietCalls quiet;
    int varid = -1, timeDim = -1;
    if (nc_inq_varid(ncidO, name, &varid) == NC_NOERR) return -1;
    if (!time.dimension && isZarr(ncidO)) return -1;
    if (time.dimension && nc_inq_dimid(ncidO, time.dimension->name, &timeDim) != NC_NOERR)
        return -1;
    const int rank = time.dimension ? 1 : 0;
    return nc_def_var(ncidO, name, NC_DOUBLE, rank, &timeDim, &varid) == NC_NOERR ? varid : -1;
}

// The bounds variable of time variable varid (name), which its "bounds" or "climatology"
// attribute then names, after the attributes copied from the input's time that no longer
// hold are dropped; -1 when the group has a variable of the bounds' name or a "bnds" of
// another length.
int defineBoundsVariable(int ncidO, int varid, const char* name, const OutputTime& time)
{
    QuietCalls quiet;
    dropTimeAttributes(ncidO, varid);
    const std::string boundsName =
        time.climatology ? "climatology_bounds" : std::string(name) + "_bnds";
    int dims[2] = {-1, -1}, present = -1, bounds = -1;
    const int bnds = boundsDimension(ncidO);
    if (bnds < 0 || nc_inq_varid(ncidO, boundsName.c_str(), &present) == NC_NOERR) return -1;
    if (time.dimension) nc_inq_vardimid(ncidO, varid, dims);
    dims[time.dimension ? 1 : 0] = bnds;
    if (nc_def_var(ncidO, boundsName.c_str(), NC_DOUBLE, time.dimension ? 2 : 1, dims, &bounds) !=
        NC_NOERR)
        return -1;
    const char* attribute = time.climatology ? "climatology" : "bounds";
    nc_put_att_text(ncidO, varid, attribute, boundsName.size(), boundsName.c_str());
    return bounds;
}

}  // namespace

TimeAxis readTimeAxis(const nca* input, int position, std::string* refusal)
{
    TimeAxis axis;
    for (const nca* section = input; section; section = section->next) {
        const ncaDim* dim = nullptr;
        const nca* coordinate = coordinateAt(section, position, &dim);
        const SectionConventions* own = coordinate ? &coordinate->conventions : nullptr;
        if (section == input && own) {
            axis.coordinate = coordinate;
            axis.position = position;
            axis.unitText = own->units ? own->units : "";
            axis.calendar = own->calendar;
        }
        std::string reason;
        double slope = 1, intercept = 0;
        if (!coordinate)
            reason = "it has no coordinate variable";
        else if (!sameCalendar(own->calendar, axis.calendar))
            reason = "the sections' calendars differ";
        else if (!time_conversion(own->units, axis.unitText.c_str(), axis.calendar, &slope,
                                  &intercept))
            reason = "its units are no \"<unit> since <date>\" in a known calendar";
        if (!reason.empty()) {
            if (refusal) *refusal = (dim ? dim->name : "none") + std::string(": ") + reason;
            return {};
        }
        for (const double t : section_values(coordinate, nullptr)) axis.times.push_back(t * slope + intercept);
        if (!readBounds(section, dim, coordinate, slope, intercept, axis) ||
            axis.lower.size() != axis.times.size()) {
            axis.lower.clear();
            axis.upper.clear();
        }
    }
    if (std::any_of(axis.times.begin(), axis.times.end(), [](double t) { return t == MISSING; })) {
        if (refusal) *refusal = "the time coordinate has missing values";
        return {};
    }
    return axis;
}

OutputTime scalarTime(const nca* input, int reduced)
{
    for (int position = 0; position < reduced; ++position) {
        const TimeAxis axis = readTimeAxis(input, position);
        if (!axis.coordinate || axis.times.empty()) continue;
        const bool bounded = !axis.lower.empty();
        const auto& lows = bounded ? axis.lower : axis.times;
        const auto& highs = bounded ? axis.upper : axis.times;
        const double lo = *std::min_element(lows.begin(), lows.end());
        const double hi = *std::max_element(highs.begin(), highs.end());
        OutputTime time;
        time.coordinate = axis.coordinate;
        time.times = {(lo + hi) / 2};
        time.bounds = {lo, hi};
        return time;
    }
    return {};
}

ncaDim* withGroupDimension(ncaDim* kept, const OutputTime& time)
{
    if (!time.dimension) return kept;
    const ncaDim* d = time.dimension;
    ncaDim* groups = newNcaDim(d->name, d->dimid, static_cast<long>(time.times.size()),
                               d->vardim, d->dim, 0, nullptr);
    groups->next = kept;
    return groups;
}

bool defineOutputTime(int fileI, int ncidO, const OutputTime& time)
{
    const char* name = leafName(time.coordinate->varname);
    const int varid = defineTimeVariable(ncidO, name, time);
    if (varid < 0) return false;
    cpAtts(group_id(fileI, time.coordinate), time.coordinate->varid, ncidO, varid);
    const int bounds = defineBoundsVariable(ncidO, varid, name, time);
    // Counts given, not taken from the file: an unlimited dimension has no records yet.
    const size_t start[2] = {0, 0}, count[2] = {time.times.size(), 2};
    const size_t* boundsCount = time.dimension ? count : count + 1;
    bool written = false;
    {
        QuietCalls quiet;
        written = nc_enddef(ncidO) == NC_NOERR &&
                  nc_put_vara_double(ncidO, varid, start, count, time.times.data()) == NC_NOERR &&
                  (bounds < 0 || nc_put_vara_double(ncidO, bounds, start, boundsCount,
                                                    time.bounds.data()) == NC_NOERR) &&
                  nc_redef(ncidO) == NC_NOERR;
    }
    if (!written)
        fatal_error(__LINE__, kModule, "createOut: error writing the time of the results");
    return true;
}

void nameScalarTime(int ncidO, int varidO, const OutputTime& time)
{
    if (!time.dimension)
        appendText(ncidO, varidO, "coordinates", leafName(time.coordinate->varname));
}

void appendClimatologyMethod(int ncid, int varid, const char* method, const nca* input,
                             int keptRank)
{
    if (!method) return;
    std::string text = std::string("time: ") + method + " within years time: " + method +
                       " over years";
    const ncaDim* d = input->dims ? input->dims->next : nullptr;
    std::string others;
    for (int n = 1; n < input->rank - keptRank && d; ++n, d = d->next)
        others += std::string(d->name) + ": ";
    if (!others.empty()) text += " " + others + method;
    appendText(ncid, varid, "cell_methods", text);
}
