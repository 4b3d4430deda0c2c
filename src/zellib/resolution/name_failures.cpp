// name_failures.cpp: the reports of variables, dimensions and attributes that a file does not
// hold (name_failures.h). The names are read quietly: a report must not raise a second one.
#include "resolution/name_failures.h"

#include "core/error_report.h"
#include "notation/notation.h"

#include <cstdio>
#include <cstring>
#include <vector>

std::string place_of(int ncid)
{
    QuietCalls quiet;
    size_t length = 0;
    std::string place;
    if (nc_inq_path(ncid, &length, nullptr) == NC_NOERR) {
        std::vector<char> path(length + 1, '\0');
        if (nc_inq_path(ncid, nullptr, path.data()) == NC_NOERR) place = path.data();
    }
    char* group = group_path(ncid);
    if (group && std::strcmp(group, "/") != 0 && *group) place += std::string(", group ") + group;
    return place;
}

std::string dimension_names(int ncid, int varid)
{
    QuietCalls quiet;
    int rank = 0;
    int dimids[NC_MAX_VAR_DIMS];
    if (nc_inq_var(ncid, varid, nullptr, nullptr, &rank, dimids, nullptr) != NC_NOERR) return "";
    std::string names;
    for (int d = 0; d < rank; ++d) {
        char name[NC_MAX_NAME + 1] = "";
        nc_inq_dimname(ncid, dimids[d], name);
        names += (d ? ", " : "") + std::string(name);
    }
    return rank ? names : "none";
}

std::string attribute_names(int ncid, int varid)
{
    QuietCalls quiet;
    int count = 0;
    if (nc_inq_varnatts(ncid, varid, &count) != NC_NOERR) return "";
    std::string names;
    for (int a = 0; a < count; ++a) {
        char name[NC_MAX_NAME + 1] = "";
        nc_inq_attname(ncid, varid, a, name);
        names += (a ? ", " : "") + std::string(name);
    }
    return count ? names : "none";
}

void name_failure(const std::string& message, const PN* node)
{
    if (ncopts & NC_VERBOSE) {
        fprintf(stderr, "%s\n", message.c_str());
        if (node) fprintf(stderr, "%s\n%*s\n", argumentWord(node->word), node->column + 1, "^");
        fflush(stderr);
    }
    // The library's own failures leave their code here; the run's status reads it.
    ncerr = NC_ENOTVAR;
    if (ncopts & NC_FATAL) raise_failure(true);
}
