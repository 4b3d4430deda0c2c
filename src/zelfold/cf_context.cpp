// cf_context.cpp: the CF context of zelfold's created outputs: global attributes, the
// cell_methods entry of a reduction and auxiliary coordinate variables. Lookups are quiet:
// an absent attribute or variable is an answer here, and what cannot be kept is left out,
// since the results are written either way.
#include "cf_context.h"

#include "output_creation.h"
#include "output_format.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

static const char* const kModule = "createOut";

namespace {

// Text attribute name of the variable, of type char or string (several strings joined by
// separator); "" when absent or of another type.
std::string textAttribute(int ncid, int varid, const char* name, const char* separator = " ")
{
    nc_type type = 0;
    size_t length = 0;
    if (nc_inq_att(ncid, varid, name, &type, &length) != NC_NOERR) return "";
    if (type == NC_CHAR) {
        std::string text(length, '\0');
        nc_get_att_text(ncid, varid, name, text.data());
        return text.substr(0, text.find('\0'));
    }
    if (type != NC_STRING || length < 1) return "";
    std::vector<char*> texts(length);
    nc_get_att_string(ncid, varid, name, texts.data());
    std::string text;
    for (size_t n = 0; n < length; ++n)
        text += (n ? separator : "") + std::string(texts[n] ? texts[n] : "");
    nc_free_string(length, texts.data());
    return text;
}

// Replaces attribute name of the variable by text as char, or removes it when text is "".
void putText(int ncid, int varid, const char* name, const std::string& text)
{
    nc_del_att(ncid, varid, name);
    if (!text.empty()) nc_put_att_text(ncid, varid, name, text.size(), text.c_str());
}

// The variable name in group ncid or its nearest ancestor that has one; sets *group.
int findVariable(int ncid, const std::string& name, int* group)
{
    for (int g = ncid;;) {
        int varid = -1;
        if (nc_inq_varid(g, name.c_str(), &varid) == NC_NOERR) {
            *group = g;
            return varid;
        }
        if (nc_inq_grp_parent(g, &g) != NC_NOERR) return -1;
    }
}

// Whether dimension dimid of group ncid is an output dimension of the same length that the
// input section takes whole and in order, and that the output group ncidO has with that
// length. Resolution leaves a subscript as progressions that do not wrap, so one of stride
// 1 that counts the whole length is the dimension in order.
bool keptWhole(int ncid, int dimid, const ncaDim* dims, int ncidO)
{
    char name[NC_MAX_NAME + 1];
    size_t length = 0, lengthO = 0;
    int dimidO = -1;
    if (nc_inq_dim(ncid, dimid, name, &length) != NC_NOERR) return false;
    if (nc_inq_dimid(ncidO, name, &dimidO) != NC_NOERR) return false;
    if (nc_inq_dimlen(ncidO, dimidO, &lengthO) != NC_NOERR || lengthO != length) return false;
    for (const ncaDim* d = dims; d; d = d->next)
        if (std::strcmp(d->name, name) == 0)
            return d->dim && d->dim->class_ == PNdim && d->dim->sub && !d->dim->sub->next &&
                   d->dim->sub->ival == 1 && d->count == static_cast<long>(length);
    return false;
}

// Defines variable varid of group ncid in output group ncidO and copies its attributes and
// values; false, with nothing defined, when one of its dimensions is not kept whole, when
// it is a coordinate variable (which netCDF 4.9 cannot add to a netCDF-4 file over a
// dimension in use, see mayAddCoordinate), a string variable, or a scalar in a Zarr store
// (see isZarr).
bool copyVariable(int ncid, int varid, int ncidO, const ncaDim* dims, const std::string& name)
{
    int rank = 0, dimids[NC_MAX_VAR_DIMS], dimidsO[NC_MAX_VAR_DIMS];
    nc_type type = 0;
    if (nc_inq_var(ncid, varid, nullptr, &type, &rank, dimids, nullptr) != NC_NOERR ||
        (rank == 0 && isZarr(ncidO)))
        return false;
    size_t values = 1, size = 0;
    for (int d = 0; d < rank; ++d) {
        char dimname[NC_MAX_NAME + 1];
        size_t length = 0;
        nc_inq_dim(ncid, dimids[d], dimname, &length);
        if (name == dimname || !keptWhole(ncid, dimids[d], dims, ncidO)) return false;
        nc_inq_dimid(ncidO, dimname, &dimidsO[d]);
        values *= length;
    }
    int varidO = -1;
    if (type == NC_STRING || nc_inq_type(ncid, type, nullptr, &size) != NC_NOERR ||
        nc_def_var(ncidO, name.c_str(), type, rank, dimidsO, &varidO) != NC_NOERR)
        return false;
    cpAtts(ncid, varid, ncidO, varidO);
    std::vector<unsigned char> buffer(std::max<size_t>(values * size, 1));
    if (nc_get_var(ncid, varid, buffer.data()) != NC_NOERR || nc_enddef(ncidO) != NC_NOERR ||
        nc_put_var(ncidO, varidO, buffer.data()) != NC_NOERR || nc_redef(ncidO) != NC_NOERR)
        fatal_error(__LINE__, kModule, "createOut: error copying an auxiliary coordinate variable");
    return true;
}

}  // namespace

void copyGlobalAttributes(int ncidI, int ncidO)
{
    QuietCalls quiet;
    int natts = 0;
    nc_inq_natts(ncidI, &natts);
    char name[NC_MAX_NAME + 1];
    for (int n = 0; n < natts; ++n) {
        nc_type type = 0;
        if (nc_inq_attname(ncidI, NC_GLOBAL, n, name) != NC_NOERR) continue;
        // The writer extends a history of text; one of strings becomes that text.
        if (std::strcmp(name, "history") == 0 &&
            nc_inq_atttype(ncidI, NC_GLOBAL, name, &type) == NC_NOERR && type == NC_STRING)
            putText(ncidO, NC_GLOBAL, name, textAttribute(ncidI, NC_GLOBAL, name, "\n"));
        else
            nc_copy_att(ncidI, NC_GLOBAL, name, ncidO, NC_GLOBAL);
    }
}

void appendCellMethod(int ncid, int varid, const char* method, const nca* input, int keptRank)
{
    const int reduced = input->rank - keptRank;
    if (!method || reduced <= 0) return;
    QuietCalls quiet;
    std::string text = textAttribute(ncid, varid, "cell_methods");
    if (!text.empty()) text += ' ';
    const ncaDim* d = input->dims;
    for (int n = 0; n < reduced && d; ++n, d = d->next) text += std::string(d->name) + ": ";
    putText(ncid, varid, "cell_methods", text + method);
}

void copyAuxiliaryCoordinates(int ncidI, int ncidO, int varidO, const ncaDim* dims)
{
    QuietCalls quiet;
    std::istringstream names(textAttribute(ncidO, varidO, "coordinates"));
    if (names.str().empty()) return;
    std::string name, kept;
    while (names >> name) {
        int group = -1, present = -1;
        const int varid = findVariable(ncidI, name, &group);
        if (nc_inq_varid(ncidO, name.c_str(), &present) == NC_NOERR ||
            (varid >= 0 && copyVariable(group, varid, ncidO, dims, name)))
            kept += (kept.empty() ? "" : " ") + name;
    }
    putText(ncidO, varidO, "coordinates", kept);
}
