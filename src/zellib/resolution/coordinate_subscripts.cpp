// coordinate_subscripts.cpp: a subscript bound given by coordinate value (~v, @<v, @<=v, @>v,
// @>=v, optionally with a unit in braces) turned into an index of the dimension, by a scan
// of the variable named like the dimension. Any order of coordinate values is handled.
#include "access/attribute_conventions.h"
#include "access/calendar.h"
#include "access/element_conversion.h"
#include "access/group_navigation.h"
#include "access/netcdf_types.h"
#include "access/unitLib.h"
#include "resolution/resolution.h"

#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

static const char* const kModule = "nasParse";

int coordCompare(double x, int oper, double y)
{
    switch (oper) {
    case '<': return x < y;
    case '>': return x > y;
    case OPER_LE: return x <= y;
    case OPER_GE: return x >= y;
    default:
        return fail(__LINE__, kModule, "Illegal oper", 0);
    }
}

// The coordinate variable of the dimension: a vector over a dimension of the same length,
// in the group ncid or an ancestor, whose id goes to *group.
static int coordinateVariable(const PN* node, int ncid, const char* dimname, long length,
                              nc_type* type, int* group)
{
    int varid = coordinateVariableOf(ncid, dimname, &ncid);
    *group = ncid;
    if (varid < 0) abortAt("No variable corresponding to coordinate", node);
    int rank = 0;
    ncvarinq(ncid, varid, nullptr, type, &rank, nullptr, nullptr);
    if (rank != 1) abortAt("Coordinate variable not vector", node);
    if (!is_number_type(*type)) abortAt("Coordinate variable holds no numbers", node);
    int dimid = -1;
    ncvarinq(ncid, varid, nullptr, nullptr, nullptr, &dimid, nullptr);
    if (dimension_length(ncid, dimid) != length)
        abortAt("Coordinate variable has different dimension", node);
    return varid;
}

// The target in the coordinate variable's own unit: a braced unit is converted from, and a
// date counted in the axis' unit and calendar.
static double targetValue(const PN* node, const char* dimname, int ncid, int varid)
{
    if (node->date) return dateTargetValue(node, dimname, ncid, varid);
    if (!node->name) return node->dval;
    char* units = get_str_att(ncid, varid, "units");
    if (!units) abortAt("Coordinate variable has no unit", node);
    char* calendar = get_str_att(ncid, varid, "calendar");
    double slope = 1.0, intercept = 0.0;
    char owner[NC_MAX_NAME + 20] = "variable ";
    nc_inq_varname(ncid, varid, owner + 9);
    int status = unitCoeffs(node->name, units, &slope, &intercept, calendar, {nullptr, owner});
    free(calendar);
    free(units);
    if (status != 0) abortAt("Error in unit conversion", node);
    return slope * node->dval + intercept;
}

// All L coordinate values as doubles (fill values become the missing marker).
static double* coordinateValues(int ncid, int varid, nc_type type, long length)
{
    long elementBytes = type_length(type);
    char* raw = static_cast<char*>(calloc_or_exit(length, elementBytes, __LINE__, kModule));
    long start = 0;
    ncvarget(ncid, varid, &start, &length, raw);
    double* values = static_cast<double*>(calloc_or_exit(length, sizeof(double), __LINE__, kModule));
    for (long i = 0; i < length; ++i) values[i] = nc2d(type, raw + i * elementBytes);
    free(raw);
    return values;
}

// The index of the nearest value; on equal distances the lowest index.
static long nearestIndex(const double* c, long length, double target)
{
    long result = 0;
    for (long i = 1; i < length; ++i)
        if (fabs(c[i] - target) < fabs(c[result] - target)) result = i;
    return result;
}

// The best value satisfying the relation, or -1 when none does. Ties between equal values
// fall to the lowest index for < and >, to the highest for <= and >=, because the
// replacement test is the relation itself.
static long relationalIndex(const double* c, long length, int oper, double target)
{
    long result = -1;
    for (long i = 0; i < length; ++i)
        if (coordCompare(c[i], oper, target) && (result < 0 || coordCompare(c[result], oper, c[i])))
            result = i;
    return result;
}

// The operator as written: "@<", "@<=", "@>", "@>=".
static const char* operatorText(int oper)
{
    switch (oper) {
    case '<': return "@<";
    case '>': return "@>";
    case OPER_LE: return "@<=";
    default: return "@>=";
    }
}

// A coordinate value as text, followed on a time axis ("<unit> since <date>") by its date in
// the axis' calendar.
static std::string valueText(double value, const char* units, const char* calendarName)
{
    char number[32];
    snprintf(number, sizeof number, "%.10g", value);
    std::string text = number;
    const std::optional<Calendar> calendar = calendar_named(calendarName);
    TimeUnit time;
    char date[kTimeTextBytes];
    if (units && calendar && parse_time_unit(units, *calendar, &time) &&
        format_time_value(value, time, date) > 0)
        text += std::string(" (") + date + ")";
    return text;
}

// Why a one-sided term finds nothing: no coordinate value lies on its side of the target,
// and the nearest end of the axis would be an answer nobody asked for. Names the dimension,
// the term as written (the target in the user's unit) and the axis' first and last values
// in the file's unit.
static std::string noValueOnItsSide(const PN* node, const char* dimname, int ncid, int varid,
                                    double first, double last)
{
    char* units = get_str_att(ncid, varid, "units");
    char* calendar = get_str_att(ncid, varid, "calendar");
    char target[32];
    snprintf(target, sizeof target, "%.10g", node->dval);
    std::string message = std::string("coordIndexValue: no value of ") + dimname + " is " +
                          operatorText(node->oper) + (node->date ? node->date : target);
    if (node->name) message += std::string("{") + node->name + "}";
    message += std::string(": its values run from ") + valueText(first, units, calendar) +
               " to " + valueText(last, units, calendar);
    if (units) message += std::string(" ") + units;
    free(units);
    free(calendar);
    return message;
}

// PNcoord -> index in 0 .. L-1 of dimension dimid. Failures abort at the node.
long coordIndexValue(PN* node, int ncid, int dimid)
{
    if (!node) parseFailure(__LINE__, "Assertion failed: node");
    char dimname[MAX_NC_NAME + 1] = "";
    ncdiminq(ncid, dimid, dimname, nullptr);
    const long length = dimension_length(ncid, dimid);
    if (node->oper == '@') abortAt("'@' (interpolation) not implemented yet", node);
    nc_type type = NC_NAT;
    int group;
    int varid = coordinateVariable(node, ncid, dimname, length, &type, &group);
    double target = targetValue(node, dimname, group, varid);
    // Without values there is neither a match nor an end to fall back on.
    if (length == 0) abortAt("Coordinate variable has no values", node);
    double* c = coordinateValues(group, varid, type, length);
    long result = node->oper == '~' ? nearestIndex(c, length, target)
                                    : relationalIndex(c, length, node->oper, target);
    if (result < 0) {
        const std::string message = noValueOnItsSide(node, dimname, group, varid, c[0],
                                                     c[length - 1]);
        free(c);
        abortAt(message.c_str(), node);
    }
    free(c);
    return result;
}

namespace {

// Whether a units text names degrees east, as CF writes a longitude's.
bool isEastward(const char* units)
{
    std::string text;
    for (const char* p = units; *p; ++p) text += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    for (const char* name : {"degrees_east", "degree_east", "degrees_e", "degree_e", "degreese",
                             "degreee"})
        if (text == name) return true;
    return false;
}

}  // namespace

bool cyclicAxis(int ncid, int dimid)
{
    char dimname[MAX_NC_NAME + 1] = "";
    int group = ncid;
    int varid = -1;
    {
        QuietCalls quiet;
        if (ncdiminq(ncid, dimid, dimname, nullptr) == -1) return false;
        varid = coordinateVariableOf(ncid, dimname, &group);
    }
    if (varid < 0) return false;
    char* units = get_str_att(group, varid, "units");
    if (!units) return false;
    const bool east = isEastward(units);
    const bool degrees = std::strncmp(units, "degree", 6) == 0;
    free(units);
    if (east) return true;
    if (!degrees) return false;
    nc_type type = NC_NAT;
    int rank = 0, coordDim = -1;
    {
        QuietCalls quiet;
        if (ncvarinq(group, varid, nullptr, &type, &rank, &coordDim, nullptr) == -1) return false;
    }
    const long length = dimension_length(group, coordDim);
    if (rank != 1 || !is_number_type(type) || length < 2) return false;
    double* c = coordinateValues(group, varid, type, length);
    // Evenly spaced values span the circle when the first step closes it after the last.
    const double span = std::fabs(c[length - 1] - c[0]) + std::fabs(c[1] - c[0]);
    free(c);
    return span >= 360.0 * (1 - 1e-9);
}
