// cf_context.cpp: the CF context of zelfold's created outputs: global attributes, the
// cell_methods entry of a reduction and auxiliary coordinate variables. Lookups are quiet:
// an absent attribute or variable is an answer here, and what cannot be kept is left out,
// since the results are written either way.
#include "cf_context.h"

#include "output_creation.h"
#include "output_format.h"
#include "zellib_reading.h"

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

// Whether the input section, resolved in group ncidS, keeps dimension dimid (name) in the
// output group ncidO, with one output index for each index it takes there; those go to
// *indices. A dimension that broadcast merged has another name, or more output
// indices than its own. An unlimited output dimension may still be short of its records,
// which the writing of the results extends.
bool keptIndices(int ncidS, int dimid, const char* name, const ncaDim* dims, int ncidO,
                 std::vector<long>* indices)
{
    size_t lengthO = 0;
    int dimidO = -1, unlimited = -1;
    if (nc_inq_dimid(ncidO, name, &dimidO) != NC_NOERR ||
        nc_inq_dimlen(ncidO, dimidO, &lengthO) != NC_NOERR)
        return false;
    nc_inq_unlimdim(ncidO, &unlimited);
    for (const ncaDim* d = dims; d; d = d->next) {
        if (d->dimid != dimid || std::strcmp(d->name, name) != 0) continue;
        *indices = selected_indices(ncidS, d);
        const size_t n = indices->size();
        return static_cast<long>(n) == d->count &&
               (lengthO == n || (dimidO == unlimited && lengthO < n));
    }
    return false;
}

// The stored values of a variable at the indices chosen along each of its dimensions:
// the smallest block that holds them is read, and they are picked out of it in row-major
// order.
struct Selection {
    explicit Selection(int rank)
        : indices(rank), start(rank), count(rank), picked(rank), step(rank) {}
    size_t size = 0;  // bytes of one element
    std::vector<std::vector<long>> indices;
    std::vector<size_t> start, count;  // the block read
    std::vector<size_t> picked;        // how many indices are picked along each dimension
    std::vector<long> step;            // elements between neighbours in the block
};

// Copies the picked elements of dimension d onwards, from element `at` of the block on, to
// out.
void pick(const Selection& s, size_t d, long at, const unsigned char* block, unsigned char*& out)
{
    for (const long index : s.indices[d]) {
        const long element = at + (index - static_cast<long>(s.start[d])) * s.step[d];
        if (d + 1 < s.indices.size()) {
            pick(s, d + 1, element, block, out);
        } else {
            std::memcpy(out, block + element * static_cast<long>(s.size), s.size);
            out += s.size;
        }
    }
}

// Reads the selection of variable varid of group ncid into values; false when the read
// fails.
bool readSelection(int ncid, int varid, Selection& s, std::vector<unsigned char>& values)
{
    size_t blockValues = 1, pickedValues = 1;
    for (size_t d = s.indices.size(); d-- > 0;) {
        const std::vector<long>& along = s.indices[d];
        if (!along.empty()) {
            const auto [low, high] = std::minmax_element(along.begin(), along.end());
            s.start[d] = static_cast<size_t>(*low);
            s.count[d] = static_cast<size_t>(*high - *low + 1);
        }
        s.picked[d] = along.size();
        s.step[d] = static_cast<long>(blockValues);
        blockValues *= s.count[d];
        pickedValues *= s.picked[d];
    }
    std::vector<unsigned char> block(std::max<size_t>(blockValues * s.size, 1));
    values.assign(std::max<size_t>(pickedValues * s.size, 1), 0);
    SectionReader reader({ncid, varid, static_cast<long>(s.size), s.start, s.count});
    if (reader.readRaw(block.data()) < 0) return false;
    unsigned char* out = values.data();
    if (s.indices.empty()) std::memcpy(out, block.data(), s.size);
    else if (pickedValues > 0) pick(s, 0, 0, block.data(), out);
    return true;
}

// Defines variable varid of group ncid in output group ncidO with its attributes and the
// stored values at the indices that the input section (dims, resolved in group ncidS)
// takes along its dimensions; false, with nothing defined, when one of its dimensions is
// not kept, when it is a coordinate variable (which netCDF 4.9 cannot add to a netCDF-4
// file over a dimension in use, see mayAddCoordinate), a string variable, a scalar in a
// Zarr store (see isZarr), or when its values cannot be read.
bool copyVariable(int ncid, int varid, int ncidS, int ncidO, const ncaDim* dims,
                  const std::string& name)
{
    int rank = 0, dimids[NC_MAX_VAR_DIMS], dimidsO[NC_MAX_VAR_DIMS];
    nc_type type = 0;
    if (nc_inq_var(ncid, varid, nullptr, &type, &rank, dimids, nullptr) != NC_NOERR ||
        type == NC_STRING || (rank == 0 && isZarr(ncidO)))
        return false;
    Selection s(rank);
    if (nc_inq_type(ncid, type, nullptr, &s.size) != NC_NOERR) return false;
    for (int d = 0; d < rank; ++d) {
        char dimname[NC_MAX_NAME + 1];
        if (nc_inq_dimname(ncid, dimids[d], dimname) != NC_NOERR || name == dimname ||
            !keptIndices(ncidS, dimids[d], dimname, dims, ncidO, &s.indices[d]))
            return false;
        nc_inq_dimid(ncidO, dimname, &dimidsO[d]);
    }
    std::vector<unsigned char> values;
    int varidO = -1;
    if (!readSelection(ncid, varid, s, values) ||
        nc_def_var(ncidO, name.c_str(), type, rank, dimidsO, &varidO) != NC_NOERR)
        return false;
    cpAtts(ncid, varid, ncidO, varidO);
    const std::vector<size_t> origin(static_cast<size_t>(rank), 0);
    if (nc_enddef(ncidO) != NC_NOERR ||
        nc_put_vara(ncidO, varidO, origin.data(), s.picked.data(), values.data()) != NC_NOERR ||
        nc_redef(ncidO) != NC_NOERR)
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

// "dim1: dim2: " for the leading dimensions of input that keptRank leaves out; the names of
// areaDims, when all of them are among those, replaced by one "area: " where the first stands.
static std::string reducedNames(const nca* input, int keptRank,
                                const std::vector<std::string>& areaDims)
{
    std::vector<std::string> reduced;
    const ncaDim* d = input->dims;
    for (int n = 0; n < input->rank - keptRank && d; ++n, d = d->next)
        reduced.emplace_back(d->name);
    auto among = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Cell areas over dimensions that are not all reduced are no area of the results' cells.
    const bool areas = !areaDims.empty() && std::all_of(areaDims.begin(), areaDims.end(),
                                                        [&](const std::string& a) {
                                                            return among(reduced, a);
                                                        });
    std::string text;
    bool area = false;
    for (const std::string& name : reduced) {
        if (!areas || !among(areaDims, name)) {
            text += name + ": ";
        } else if (!area) {
            text += "area: ";
            area = true;
        }
    }
    return text;
}

void appendCellMethod(int ncid, int varid, const char* method, const nca* input, int keptRank,
                      const std::vector<std::string>& areaDims)
{
    const int reduced = input->rank - keptRank;
    if (!method || reduced <= 0) return;
    QuietCalls quiet;
    std::string text = textAttribute(ncid, varid, "cell_methods");
    if (!text.empty()) text += ' ';
    putText(ncid, varid, "cell_methods", text + reducedNames(input, keptRank, areaDims) + method);
}

void appendStatisticComment(int ncid, int varid, const std::string& statistic, const nca* input,
                            int keptRank)
{
    if (statistic.empty() || input->rank - keptRank <= 0) return;
    QuietCalls quiet;
    std::string text = textAttribute(ncid, varid, "comment");
    if (!text.empty()) text += '\n';
    putText(ncid, varid, "comment", text + reducedNames(input, keptRank, {}) + statistic);
}

void dropDanglingCellMeasures(int ncid, int varid)
{
    QuietCalls quiet;
    std::istringstream words(textAttribute(ncid, varid, "cell_measures"));
    if (words.str().empty()) return;
    std::string measure, name, kept;
    while (words >> measure >> name) {
        int present = -1;
        if (nc_inq_varid(ncid, name.c_str(), &present) == NC_NOERR)
            kept += (kept.empty() ? "" : " ") + measure + " " + name;
    }
    putText(ncid, varid, "cell_measures", kept);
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
            (varid >= 0 && copyVariable(group, varid, ncidI, ncidO, dims, name)))
            kept += (kept.empty() ? "" : " ") + name;
    }
    putText(ncidO, varidO, "coordinates", kept);
}
