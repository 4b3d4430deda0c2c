// latitude_weights.cpp: zelfold's -w coslat. Finds the latitude and longitude
// among the reduced dimensions by their coordinate variables (CF's units or
// standard_name), and turns each selected latitude into the area weight of its
// cell: from its bounds when the coordinate has them, else cos(lat), which is
// the same for cells of equal spacing.
#include "latitude_weights.h"

#include <cmath>
#include <numbers>
#include <string>

static const char* const kModule = "main";

namespace fold {

std::string textAttributeOf(int ncid, int varid, const char* name)
{
    size_t length = 0;
    nc_type type = 0;
    if (nc_inq_att(ncid, varid, name, &type, &length) != NC_NOERR || type != NC_CHAR) return "";
    std::string text(length, '\0');
    nc_get_att_text(ncid, varid, name, text.data());
    return text.substr(0, text.find('\0'));
}

namespace {

enum class Axis { Other, Latitude, Longitude };

// The coordinate variable of dimension name, in group ncid or the nearest
// ancestor; -1 for none.
int coordinateOf(int ncid, const char* name, int* group)
{
    for (int g = ncid;;) {
        int varid = -1, rank = 0;
        if (nc_inq_varid(g, name, &varid) == NC_NOERR &&
            nc_inq_varndims(g, varid, &rank) == NC_NOERR && rank == 1) {
            *group = g;
            return varid;
        }
        if (nc_inq_grp_parent(g, &g) != NC_NOERR) return -1;
    }
}

// CF's spellings of the units of latitude and longitude, and their standard
// names.
Axis axisOf(int ncid, int varid)
{
    const std::string units = textAttributeOf(ncid, varid, "units");
    const std::string standard = textAttributeOf(ncid, varid, "standard_name");
    for (const char* u :
         {"degrees_north", "degree_north", "degree_N", "degrees_N", "degreeN", "degreesN"})
        if (units == u) return Axis::Latitude;
    for (const char* u :
         {"degrees_east", "degree_east", "degree_E", "degrees_E", "degreeE", "degreesE"})
        if (units == u) return Axis::Longitude;
    if (standard == "latitude") return Axis::Latitude;
    if (standard == "longitude") return Axis::Longitude;
    return Axis::Other;
}

// The cell weight of every index of latitude variable varid of length n.
std::vector<double> cellWeights(int ncid, int varid, size_t n)
{
    constexpr double radian = std::numbers::pi / 180;
    std::vector<double> lat(n), weights(n);
    nc_get_var_double(ncid, varid, lat.data());
    const std::string boundsName = textAttributeOf(ncid, varid, "bounds");
    int boundsId = -1;
    std::vector<double> bounds(2 * n);
    const bool bounded = !boundsName.empty() &&
                         nc_inq_varid(ncid, boundsName.c_str(), &boundsId) == NC_NOERR &&
                         nc_get_var_double(ncid, boundsId, bounds.data()) == NC_NOERR;
    for (size_t i = 0; i < n; ++i)
        weights[i] =
            bounded
                ? std::fabs(std::sin(bounds[2 * i + 1] * radian) - std::sin(bounds[2 * i] * radian))
                : std::cos(lat[i] * radian);
    return weights;
}

// The latitude weights of the indices that section dimension dim selects.
std::vector<double> selectedWeights(const nca* section, const ncaDim* dim)
{
    QuietCalls quiet;
    int ncid = -1, group = -1;
    nc_open(section->filename, NC_NOWRITE, &ncid);
    const int sectionGroup = group_id(ncid, section);
    const int varid = coordinateOf(sectionGroup, dim->name, &group);
    size_t length = 0;
    nc_inq_dimlen(sectionGroup, dim->dimid, &length);
    const std::vector<double> cells = cellWeights(group, varid, length);
    std::vector<double> weights;
    for (long index : selected_indices(sectionGroup, dim))
        weights.push_back(cells[static_cast<size_t>(index)]);
    nc_close(ncid);
    return weights;
}

// The reduced dimensions' axes, in section order.
std::vector<Axis> reducedAxes(const nca* input, int reduced)
{
    QuietCalls quiet;
    int ncid = -1;
    std::vector<Axis> axes;
    if (nc_open(input->filename, NC_NOWRITE, &ncid) != NC_NOERR) return axes;
    const int sectionGroup = group_id(ncid, input);
    const ncaDim* d = input->dims;
    for (int n = 0; n < reduced && d; ++n, d = d->next) {
        int group = -1;
        const int varid = coordinateOf(sectionGroup, d->name, &group);
        axes.push_back(varid < 0 ? Axis::Other : axisOf(group, varid));
    }
    nc_close(ncid);
    return axes;
}

const ncaDim* dimAt(const nca* section, int position)
{
    const ncaDim* d = section->dims;
    for (int n = 0; n < position && d; ++n) d = d->next;
    return d;
}

[[noreturn]] void refuseWithoutLatitude(const nca* input, int reduced)
{
    std::string names;
    const ncaDim* d = input->dims;
    for (int n = 0; n < reduced && d; ++n, d = d->next)
        names += (n ? ", " : "") + std::string(d->name);
    const std::string message = "main: -w coslat: no latitude among the reduced dimensions (" +
                                (names.empty() ? std::string("none") : names) + ")";
    fatal_error(__LINE__, kModule, message.c_str());
}

}  // namespace

WeightVector latitudeWeights(nca* input, int reduced)
{
    const std::vector<Axis> axes = reducedAxes(input, reduced);
    int lat = -1, lon = -1;
    for (int n = 0; n < static_cast<int>(axes.size()); ++n) {
        if (axes[n] == Axis::Latitude && lat < 0) lat = n;
        if (axes[n] == Axis::Longitude && lon < 0) lon = n;
    }
    if (lat < 0) refuseWithoutLatitude(input, reduced);
    WeightVector w;
    if (lon >= 0) w.areaDims = {dimAt(input, lat)->name, dimAt(input, lon)->name};
    if (lat == 0) {
        // The stream's first dimension runs through every section's own latitudes.
        for (const nca* s = input; s; s = s->next) {
            const std::vector<double> part = selectedWeights(s, s->dims);
            w.values.insert(w.values.end(), part.begin(), part.end());
        }
        return w;
    }
    const std::vector<double> cells = selectedWeights(input, dimAt(input, lat));
    long slice = 1, leading = 1;
    for (const ncaDim* d = input->dims->next; d; d = d->next) slice *= d->count;
    for (int n = 1; n <= lat; ++n) leading *= dimAt(input, n)->count;
    leading *= slice > 0 ? input->list_size / slice : 0;
    w.values.resize(static_cast<size_t>(leading));
    for (size_t k = 0; k < w.values.size(); ++k) w.values[k] = cells[k % cells.size()];
    return w;
}

}  // namespace fold
