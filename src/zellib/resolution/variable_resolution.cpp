// variable_resolution.cpp: a section that names a variable, resolved against its open file.
// Matches the written subscripts to the variable's dimensions, normalises their progressions,
// attaches coordinate variables (resolved over the same subscripts), counts the values, plans
// the slabs and reads the variable's conventions (section_conventions.cpp).
#include "access/group_navigation.h"
#include "access/section_conventions.h"
#include "core/text_routines.h"
#include "resolution/name_failures.h"
#include "resolution/resolution.h"
#include "zel_config.h"

#include <climits>
#include <cstring>

static const char* const kModule = "nasParse";

// The variables whose coordinate sections are being resolved, innermost first (the section
// the user named is not among them). Two variables named like each other's dimensions
// would otherwise resolve each other without end; the named variable itself may still be
// resolved once as a coordinate section, which ends by itself.
struct CoordinateChain {
    int group;
    int varid;
    const CoordinateChain* outer;
};

// Working vectors of one resolution, indexed by the variable's dimension position d.
struct Resolution {
    int ncid;
    int varid;
    int rank;
    int dimids[MAX_NC_DIMS];
    int newdn[MAX_NC_DIMS];  // section position that claimed d, -1 while unclaimed
    long start[MAX_NC_DIMS];
    long count[MAX_NC_DIMS];
    long stride[MAX_NC_DIMS];
};

static nca* resolveVariable(int ncid, PN* nas, const CoordinateChain* chain);

static int variableCount(int ncid)
{
    int count = 0;
    ncinquire(ncid, nullptr, &count, nullptr, nullptr);
    return count;
}

// The id of the variable called name; -1 after reporting that the file has none.
static int namedVariable(int ncid, const char* name, const PN* node)
{
    int varid = -1;
    if (nc_inq_varid(ncid, name, &varid) == NC_NOERR) return varid;
    name_failure(std::string("ncvarid: No variable ") + name + " in " + place_of(ncid), node);
    return -1;
}

// The id of variable number (negative: counted back from the last); -1 after reporting a
// number outside the file's variables.
static int numberedVariable(int ncid, long number, const PN* node)
{
    const long count = variableCount(ncid);
    const long varid = number < 0 ? number + count : number;
    if (varid >= 0 && varid < count) return static_cast<int>(varid);
    const std::string range = count ? " (" + std::to_string(-count) + " to " +
                                          std::to_string(count - 1) + ")"
                                    : "";
    name_failure("ncvarinq: No variable number " + std::to_string(number) + " in " +
                     place_of(ncid) + ", which has " + std::to_string(count) + " variables" +
                     range,
                 node);
    return -1;
}

// The variable id a node designates; -1 (NC_GLOBAL) for an attribute without variable.
int varID(int ncid, PN* node)
{
    if (node) {
        switch (node->class_) {
        case PNnas: return varID(ncid, node->ref);
        case PNatt: return node->ref ? varID(ncid, node->ref) : NC_GLOBAL;
        case PNname: {
            const char* slash = strrchr(node->name, '/');
            if (slash && !slash[1]) return NC_GLOBAL;  // "forecast/": the group itself
            return namedVariable(ncid, slash ? slash + 1 : node->name, node);
        }
        case PNnum: return numberedVariable(ncid, node->ival, node);
        default: break;
        }
    }
    return fail(__LINE__, kModule, "varID: Illegal class", variableCount(ncid));
}

// Appends whole-dimension subscripts until the list holds rank of them.
static void completeSubscripts(PN* nas, int rank)
{
    int written = 0;
    for (PN* dim = nas->sub; dim; dim = dim->next) ++written;
    for (; written < rank; ++written) nas->sub = appendNode(nas->sub, newPNdim(nullptr, nullptr));
}

// The variable dimension a subscript applies to: the one of its name (a dimension number is a
// dimension id of the file), else the first one no subscript has claimed yet.
static int matchDimension(const Resolution& r, PN* dim, int fileDims)
{
    if (dim->ref && dim->ref->class_ == PNnum) {
        if (dim->ref->ival < 0) dim->ref->ival += fileDims;
        char name[MAX_NC_NAME + 1] = "";
        ncdiminq(r.ncid, clamp_to_int(dim->ref->ival), name, nullptr);
        dim->name = copy_text(name);
    }
    if (dim->name) {
        int dimid = -1;
        if (nc_inq_dimid(r.ncid, dim->name, &dimid) == NC_NOERR)
            for (int d = 0; d < r.rank; ++d)
                if (r.dimids[d] == dimid) return d;
        char varname[NC_MAX_NAME + 1] = "";
        nc_inq_varname(r.ncid, r.varid, varname);
        name_failure(std::string("ncdimid: Variable ") + varname + " of " + place_of(r.ncid) +
                         " has no dimension " + dim->name + " (its dimensions: " +
                         dimension_names(r.ncid, r.varid) + ")",
                     dim->ref ? dim->ref : dim);
        raise_failure(true);
    }
    for (int d = 0; d < r.rank; ++d)
        if (r.newdn[d] == -1) return d;
    parseFailure(__LINE__, "Assertion failed: d < rank");
}

// Kind of coordinate variable of dimension dimname (0 none, 1 the section's own variable,
// 2 another one, then resolved at once over the subscript's own progressions).
static int coordinateOf(const Resolution& r, PN* nas, PN* dim, const char* dimname,
                        const CoordinateChain* chain, nca** coord_nca)
{
    int group;
    const int coordid = coordinateVariableOf(r.ncid, dimname, &group);
    if (coordid < 0) return 0;
    if (coordid == r.varid && group == r.ncid) return 1;
    for (const CoordinateChain* link = chain; link; link = link->outer)
        if (link->varid == coordid && link->group == group)
            abortAt("ncaVar: Coordinate variables refer to each other", dim);
    char* name = copy_text(dimname);
    PN* coordNas = newPNnas(nas->name, newPNname(name), newPNdim(newPNname(name), dim->sub));
    CoordinateChain link{group, coordid, chain};
    *coord_nca = resolveVariable(group, coordNas, &link);
    return 2;
}

// One section dimension: subscript dim (position k) matched, normalised and counted.
static ncaDim* resolveDimension(Resolution& r, PN* nas, PN* dim, int k, int fileDims,
                                const CoordinateChain* chain)
{
    if (!dim) parseFailure(__LINE__, "Assertion failed: dim");
    if (dim->class_ != PNdim) parseFailure(__LINE__, "Assertion failed: dim->class == PNdim");
    Pword = dim->word;
    Pcolumn = dim->column;
    int d = matchDimension(r, dim, fileDims);
    apNormalize(r.ncid, r.dimids[d], dim->sub);
    apMerge(r.ncid, r.dimids[d], dim->sub);
    dim->ival = d;
    r.newdn[d] = k;
    char dimname[MAX_NC_NAME + 1] = "";
    ncdiminq(r.ncid, r.dimids[d], dimname, nullptr);
    nca* coord_nca = nullptr;
    int coord = coordinateOf(r, nas, dim, dimname, chain, &coord_nca);
    long count = apCount(r.ncid, r.dimids[d], dim);
    return newNcaDim(dimname, r.dimids[d], count, d, dim, coord, coord_nca);
}

// Steps before the subscripts: the variable, its type, rank and dimensions; the name goes
// into varname (MAX_NC_NAME + 1 bytes).
static void inquireVariable(int ncid, PN* nas, Resolution& r, char* varname, nc_type* type)
{
    if (!nas) parseFailure(__LINE__, "Assertion failed: nas");
    if (!nas->name) parseFailure(__LINE__, "Assertion failed: filename");
    r.ncid = ncid;
    r.varid = varID(ncid, nas);
    if (r.varid < 0) raise_failure(true);  // reported by varID
    r.rank = 0;
    // A bad variable number has been reported by the library; without NC_FATAL it must
    // still end the resolution rather than yield a section of nothing.
    if (ncvarinq(ncid, r.varid, varname, type, &r.rank, nullptr, nullptr) < 0) raise_failure(true);
    // The rank is checked before the ids are fetched into vectors of MAX_NC_DIMS.
    if (r.rank > MAX_NC_DIMS) parseFailure(__LINE__, "Assertion failed: rank <= MAX_NC_DIMS");
    ncvarinq(ncid, r.varid, nullptr, nullptr, nullptr, r.dimids, nullptr);
    for (int d = 0; d < r.rank; ++d) {
        r.newdn[d] = -1;
        r.start[d] = 0;
        r.count[d] = dimension_length(ncid, r.dimids[d]);
        r.stride[d] = 1;
    }
}

// The section dimensions in subscript order; *size becomes the product of their counts.
static ncaDim* resolveDimensions(Resolution& r, PN* nas, const CoordinateChain* chain, long* size)
{
    int fileDims = 0;
    ncinquire(r.ncid, &fileDims, nullptr, nullptr, nullptr);
    *size = 1;
    ncaDim* dims = nullptr;
    ncaDim* lastDim = nullptr;
    PN* dim = nas->sub;
    for (int k = 0; k < r.rank; ++k, dim = dim->next) {
        ncaDim* added = resolveDimension(r, nas, dim, k, fileDims, chain);
        // Readers size buffers of 8-byte values from this count, so it must stay well inside a long.
        if (__builtin_mul_overflow(*size, added->count, size) || *size > LONG_MAX / 8 ||
            *size < -(LONG_MAX / 8))
            abortAt("ncaVar: Section too large", dim);
        (lastDim ? lastDim->next : dims) = added;
        lastDim = added;
    }
    if (dim) abortAt("ncaVar: Too many subscripts specified", dim);
    return dims;
}

static nca* resolveVariable(int ncid, PN* nas, const CoordinateChain* chain)
{
    Resolution r;
    char varname[MAX_NC_NAME + 1] = "";
    nc_type type = NC_NAT;
    inquireVariable(ncid, nas, r, varname, &type);
    Pword = nas->word;
    Pcolumn = nas->column;
    completeSubscripts(nas, r.rank);
    long size = 1;
    ncaDim* dims = resolveDimensions(r, nas, chain, &size);
    slab* slabs = planSlabs(nullptr, nas->sub, ncid, r.varid, r.rank, r.dimids, r.newdn,
                            r.start, r.count, r.stride);
    const SectionConventions conventions = variable_conventions(ncid, r.varid, varname, type);
    return newNca({.filename = nas->name,
                   .varname = varname,
                   .varid = r.varid,
                   .rank = r.rank,
                   .size = size,
                   .type = type,
                   .group = group_path(ncid),
                   .conventions = conventions,
                   .nas = nas,
                   .slabs = slabs,
                   .dims = dims});
}

// The section of variable nas->ref in the open file ncid. Never null: every failure goes
// back to the parse driver's recovery point.
nca* ncaVar(int ncid, PN* nas) { return resolveVariable(ncid, nas, nullptr); }
