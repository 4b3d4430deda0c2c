// output_format.cpp: the create mode of zelfold's new output files and the storage of its
// new netCDF-4 variables. Formats follow the input, so that a netCDF-4 workflow stays
// netCDF-4 and a classic one stays readable by classic tools.
#include "output_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// netCDF's own default chunk size target: large enough that a chunk is one read, small
// enough that reading one value does not decompress a large block.
constexpr long kChunkBytes = 4L * 1024 * 1024;

// The create mode of the format of the file at path; classic when it cannot be inquired.
int modeOfInput(const char* path)
{
    QuietCalls quiet;
    int ncid = 0, format = 0;
    if (nc_open(path, NC_NOWRITE, &ncid) != NC_NOERR) return 0;
    if (nc_inq_format(ncid, &format) != NC_NOERR) format = NC_FORMAT_CLASSIC;
    nc_close(ncid);
    switch (format) {
    case NC_FORMAT_64BIT_OFFSET: return NC_64BIT_OFFSET;
    case NC_FORMAT_CDF5: return NC_64BIT_DATA;
    case NC_FORMAT_NETCDF4: return NC_NETCDF4;
    case NC_FORMAT_NETCDF4_CLASSIC: return NC_NETCDF4 | NC_CLASSIC_MODEL;
    default: return 0;
    }
}

// The lengths of the variable's dimensions; sets records when its leading one is unlimited.
std::vector<size_t> dimensionLengths(int ncid, int varid, bool* records)
{
    int rank = 0;
    nc_inq_varndims(ncid, varid, &rank);
    std::vector<int> dimids(static_cast<size_t>(rank));
    std::vector<size_t> lengths(static_cast<size_t>(rank));
    nc_inq_vardimid(ncid, varid, dimids.data());
    for (int d = 0; d < rank; ++d) nc_inq_dimlen(ncid, dimids[d], &lengths[d]);
    *records = rank > 0 && isUnlimited(ncid, dimids[0]);
    return lengths;
}

}  // namespace

int createMode(const FormatRequest& request)
{
    const int input = modeOfInput(request.inputFile);
    const int inputFormat = input == NC_64BIT_DATA ? NC_FORMAT_CDF5 : NC_FORMAT_CLASSIC;
    const bool needs4 = (request.type && !format_holds_type(inputFormat, request.type)) ||
                        request.grouped || isUrl(request.path);
    return (needs4 ? NC_NETCDF4 : input) | NC_NOCLOBBER;
}

std::vector<size_t> chunkLengths(std::vector<size_t> lengths, bool records, size_t size)
{
    if (records && !lengths.empty()) lengths[0] = 1;
    for (size_t d = 0; d < lengths.size(); ++d) {
        size_t inner = size;
        for (size_t e = d + 1; e < lengths.size(); ++e) inner *= std::max<size_t>(lengths[e], 1);
        const size_t fit = std::max<size_t>(static_cast<size_t>(kChunkBytes) / inner, 1);
        lengths[d] = std::max<size_t>(std::min(lengths[d], fit), 1);
    }
    return lengths;
}

bool isUnlimited(int ncid, int dimid)
{
    QuietCalls quiet;
    for (int group = ncid;;) {
        int count = 0;
        if (nc_inq_unlimdims(group, &count, nullptr) != NC_NOERR) return false;
        std::vector<int> ids(static_cast<size_t>(count));
        nc_inq_unlimdims(group, &count, ids.data());
        if (std::find(ids.begin(), ids.end(), dimid) != ids.end()) return true;
        if (nc_inq_grp_parent(group, &group) != NC_NOERR) return false;
    }
}

bool isUrl(const char* path)
{
    return std::strstr(path, "://") != nullptr;
}

bool isZarr(int ncid)
{
    int format = 0, mode = 0;
    return nc_inq_format_extended(ncid, &format, &mode) == NC_NOERR && format == NC_FORMATX_NCZARR;
}

bool isNetcdf4(int ncid)
{
    int format = 0;
    if (nc_inq_format(ncid, &format) != NC_NOERR) return false;
    return format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC;
}

void defineStorage(int ncidO, int varidO, int ncidI, int varidI)
{
    QuietCalls quiet;
    if (!isNetcdf4(ncidO)) return;
    bool records = false;
    const std::vector<size_t> lengths = dimensionLengths(ncidO, varidO, &records);
    if (lengths.empty()) return;
    nc_type type = 0;
    size_t size = 1;
    nc_inq_vartype(ncidO, varidO, &type);
    nc_inq_type(ncidO, type, nullptr, &size);
    std::vector<size_t> chunks = chunkLengths(lengths, records, size);
    nc_def_var_chunking(ncidO, varidO, NC_CHUNKED, chunks.data());
    int shuffle = 0, deflate = 0, level = 0;
    if (nc_inq_var_deflate(ncidI, varidI, &shuffle, &deflate, &level) == NC_NOERR &&
        (deflate || shuffle))
        nc_def_var_deflate(ncidO, varidO, shuffle, deflate, level);
}
