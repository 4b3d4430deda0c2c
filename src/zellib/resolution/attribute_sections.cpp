// attribute_sections.cpp: sections that name an attribute (v:att, :att) and the
// standard-output section (a specification without file and variable). Both are ordinary
// nca records so that readers and writers treat every kind of section alike.
#include "access/section_conventions.h"
#include "core/text_routines.h"
#include "resolution/name_failures.h"
#include "resolution/resolution.h"
#include "zel_config.h"

#include <climits>
#include <cstring>
#include <string>

static const char* const kModule = "nasParse";

ncaDim* stdoutDims = nullptr;

// Number of attributes of variable varid; the file's own for NC_GLOBAL, which ncvarinq
// does not know.
static int attributeCount(int ncid, int varid)
{
    int count = 0;
    if (varid == NC_GLOBAL)
        ncinquire(ncid, nullptr, nullptr, &count, nullptr);
    else
        ncvarinq(ncid, varid, nullptr, nullptr, nullptr, nullptr, &count);
    return count;
}

// "temp in resolve.nc", or "resolve.nc" itself for its global attributes.
static std::string owner(int ncid, int varid)
{
    if (varid == NC_GLOBAL) return place_of(ncid);
    char name[NC_MAX_NAME + 1] = "";
    {
        QuietCalls quiet;
        nc_inq_varname(ncid, varid, name);
    }
    return std::string(name) + " in " + place_of(ncid);
}

// The attribute name a node designates: a PNname's own text, or a copy of the name of the
// attribute numbered by a PNnum (negative numbers count back from the last); null when
// there is no such attribute.
char* attNAME(int ncid, int varid, PN* node)
{
    if (!node) parseFailure(__LINE__, "Assertion failed: node");
    switch (node->class_) {
    case PNnas: return attNAME(ncid, varid, node->ref);
    case PNatt: return attNAME(ncid, varid, node->sub);
    case PNname: return node->name;
    case PNnum: {
        if (node->ival < 0) node->ival += attributeCount(ncid, varid);
        char name[MAX_NC_NAME + 1] = "";
        const long count = attributeCount(ncid, varid);
        if (node->ival >= 0 && node->ival < count &&
            nc_inq_attname(ncid, varid, static_cast<int>(node->ival), name) == NC_NOERR)
            return copy_text(name);
        name_failure("ncattname: No attribute number " + std::to_string(node->ival) + " of " +
                         owner(ncid, varid) + " (its attributes: " +
                         attribute_names(ncid, varid) + ")",
                     node);
        return nullptr;
    }
    default:
        return fail<char*>(__LINE__, kModule, "attNAME: Illegal class", nullptr);
    }
}

// The section of attribute nas->ref; an attribute that does not exist yet is no failure:
// it gives size 1 and type 0, so that a writer can create it.
nca* ncaAtt(int ncid, PN* nas)
{
    if (!nas) parseFailure(__LINE__, "Assertion failed: nas");
    if (!nas->name) parseFailure(__LINE__, "Assertion failed: filename");
    int varid = varID(ncid, nas);
    char varname[MAX_NC_NAME + 1] = "";
    if (varid != NC_GLOBAL) {
        if (varid < 0) parseFailure(__LINE__, "Assertion failed: varid >= 0");
        ncvarinq(ncid, varid, varname, nullptr, nullptr, nullptr, nullptr);
    }
    char* attname = attNAME(ncid, varid, nas);
    if (!attname) raise_failure(true);  // reported by attNAME
    nc_type type = NC_NAT;
    int length = 1;
    {
        QuietCalls quiet;
        if (ncattinq(ncid, varid, attname, &type, &length) < 0) {
            type = NC_NAT;
            length = 1;
        }
    }
    ncaDim* pseudo = newNcaDim("", 0, length, -1, nas, 0, nullptr);
    return newNca({.filename = nas->name,
                   .varname = varname,
                   .varid = varid,
                   .attname = attname,
                   .rank = 1,
                   .size = length,
                   .type = type,
                   .group = group_path(ncid),
                   .conventions = attribute_section_conventions(ncid, varid, attname),
                   .nas = nas,
                   .dims = pseudo});
}

// The standard-output section, shaped by stdoutDims (empty outside zelfold: rank 0, size 1).
nca* ncaStdout(PN* nas)
{
    if (!nas) parseFailure(__LINE__, "Assertion failed: nas");
    Pword = nas->word;
    Pcolumn = nas->column;
    int rank = 0;
    long size = 1;
    for (ncaDim* dim = stdoutDims; dim; dim = dim->next) {
        if (++rank > MAX_NC_DIMS) parseFailure(__LINE__, "Assertion failed: rank <= MAX_NC_DIMS");
        size *= dim->count;
    }
    return newNca({.varid = -1,
                   .rank = rank,
                   .size = size,
                   .type = NC_DOUBLE,
                   .conventions = stdout_conventions(),
                   .nas = nas,
                   .dims = stdoutDims});
}
