// whole_file.cpp: the plan of a run that reduces every variable of a file named alone as the
// input, as ncra and cdo timmean do: the reduced dimension, each variable's part in the run
// and the warnings for those left out. zelfold's main runs the plan one variable at a time.
#include "whole_file.h"

#include "zellib.h"

#include <netcdf.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

static const char* const kModule = "main";

namespace fold {

namespace {

constexpr int kNoDimension = -1;

struct DeclaredVariable {
    std::string name;
    nc_type type = NC_NAT;
    std::vector<int> dimids;
};

DeclaredVariable declared(int ncid, int varid)
{
    char name[NC_MAX_NAME + 1] = "";
    int rank = 0;
    nc_inq_varndims(ncid, varid, &rank);
    DeclaredVariable variable;
    variable.dimids.resize(static_cast<size_t>(rank));
    nc_inq_var(ncid, varid, name, &variable.type, nullptr, variable.dimids.data(), nullptr);
    variable.name = name;
    return variable;
}

// A text attribute of the variable (char or string), or "" when it is absent.
std::string textAttribute(int ncid, int varid, const char* name)
{
    char* text = get_str_att(ncid, varid, name);
    const std::string copy = text ? text : "";
    free(text);
    return copy;
}

// Whether a units text is a time unit, "<unit> since <date>".
bool countsTime(const std::string& units)
{
    const char* since = strcasestr(units.c_str(), " since ");
    return since && since != units.c_str();
}

// A coordinate variable (a vector named like its dimension) comes into the output with the
// variables over its dimension, whatever its type.
bool isCoordinate(int ncid, const DeclaredVariable& v)
{
    char dimname[NC_MAX_NAME + 1] = "";
    return v.dimids.size() == 1 && nc_inq_dimname(ncid, v.dimids[0], dimname) == NC_NOERR &&
           v.name == dimname;
}

// The time coordinate's dimension: a vector named like its own dimension, counting time.
int timeDimension(int ncid, const std::vector<DeclaredVariable>& variables)
{
    for (size_t varid = 0; varid < variables.size(); ++varid) {
        const DeclaredVariable& v = variables[varid];
        if (isCoordinate(ncid, v) &&
            countsTime(textAttribute(ncid, static_cast<int>(varid), "units")))
            return v.dimids[0];
    }
    return kNoDimension;
}

int reducedDimension(int ncid, const std::vector<DeclaredVariable>& variables)
{
    int unlimited = kNoDimension;
    nc_inq_unlimdim(ncid, &unlimited);
    return unlimited >= 0 ? unlimited : timeDimension(ncid, variables);
}

bool isNumberType(nc_type type)
{
    return type >= NC_BYTE && type <= NC_UINT64 && type != NC_CHAR;
}

// The coordinate variable of the reduced dimension and its bounds (its "bounds" attribute):
// the reduction's own time coordinate and bounds stand for them in the output.
std::vector<std::string> reducedCoordinate(int ncid, int dimid)
{
    char dimname[NC_MAX_NAME + 1] = "";
    int varid = -1;
    if (nc_inq_dimname(ncid, dimid, dimname) != NC_NOERR ||
        nc_inq_varid(ncid, dimname, &varid) != NC_NOERR)
        return {};
    return {dimname, textAttribute(ncid, varid, "bounds")};
}

// The variable's section with the reduced dimension first: "v", or "v[time,lat,lon]".
std::string reducedSection(int ncid, const DeclaredVariable& v, int dimid)
{
    if (v.dimids.front() == dimid) return v.name;
    std::vector<int> order{dimid};
    for (int d : v.dimids)
        if (d != dimid) order.push_back(d);
    std::string section = v.name + "[";
    for (size_t i = 0; i < order.size(); ++i) {
        char dimname[NC_MAX_NAME + 1] = "";
        nc_inq_dimname(ncid, order[i], dimname);
        if (i) section += ',';
        section += dimname;
    }
    return section + "]";
}

void leaveOut(const DeclaredVariable& v, const char* why)
{
    report_warning("main: variable " + v.name + " " + why + ": left out");
}

std::vector<FileVariable> planOf(int ncid)
{
    int count = 0;
    nc_inq_nvars(ncid, &count);
    std::vector<DeclaredVariable> variables;
    for (int varid = 0; varid < count; ++varid) variables.push_back(declared(ncid, varid));
    const int dimid = reducedDimension(ncid, variables);
    if (dimid == kNoDimension)
        fatal_error(__LINE__, kModule,
                    "main: the input file has neither a record dimension nor a time coordinate "
                    "to reduce over");
    const std::vector<std::string> coordinate = reducedCoordinate(ncid, dimid);
    std::vector<FileVariable> plan;
    for (const DeclaredVariable& v : variables) {
        const bool over = std::find(v.dimids.begin(), v.dimids.end(), dimid) != v.dimids.end();
        if (over && std::find(coordinate.begin(), coordinate.end(), v.name) != coordinate.end())
            continue;
        if (over && (v.type == NC_CHAR || v.type == NC_STRING)) leaveOut(v, "holds text");
        else if (isNumberType(v.type) || v.type == NC_CHAR)
            plan.push_back({v.name, over, over ? reducedSection(ncid, v, dimid) : v.name});
        else if (over || !isCoordinate(ncid, v)) leaveOut(v, "holds no numbers");
    }
    return plan;
}

}  // namespace

const char* fileAlone(int count, char** words)
{
    const PN* first = parseWordsQuietly(count, words);
    if (first && !first->next && first->name && !first->ref) return first->name;
    return nullptr;
}

std::vector<FileVariable> wholeFilePlan(const char* path)
{
    int ncid = -1;
    if (nc_open(path, NC_NOWRITE, &ncid) != NC_NOERR) {
        char* firstVariable[] = {const_cast<char*>(path), const_cast<char*>("0")};
        nasParse(2, firstVariable);
        fatal_error(__LINE__, kModule, "main: error in ZELI specification");
    }
    struct Closer {
        int id;
        ~Closer() { nc_close(id); }
    } closer{ncid};
    return planOf(ncid);
}

}  // namespace fold
