// output_format.h: the file format and storage layout of what zelfold creates: the create
// mode of a new output file, and the chunking and compression of a new netCDF-4 variable.
#pragma once

#include "zellib.h"

#include <vector>

// What decides the format of a new output file.
struct FormatRequest {
    const char* path;       // the output file name, or a URL
    const char* inputFile;  // the first input section's file
    nc_type type;           // -t, or 0: a type the input's format cannot hold needs netCDF-4
    bool grouped;           // the output names a variable in a group
};

// The nc_create mode of a new output file: that of the input file's format (classic, 64-bit
// offset, CDF-5, netCDF-4, netCDF-4 classic model), or NC_NETCDF4 when the request needs a
// netCDF-4 file (a type the input's format cannot hold: a netCDF-4 type, except the integer
// ones from a CDF-5 input; a group; a URL, whose stores the library writes only as netCDF-4). NC_NOCLOBBER is always set. An input that cannot be inquired gives classic.
int createMode(const FormatRequest& request);

// Whether path is a URL (a scheme, then "://"), which the library opens as a store.
bool isUrl(const char* path);

// Whether the open file or group ncid is a Zarr store. netCDF 4.9.0 writes a scalar
// variable into one but crashes when it opens the store again, in zelfold as in ncdump.
bool isZarr(int ncid);

// Whether the open file or group ncid is netCDF-4 (also in the classic model).
bool isNetcdf4(int ncid);

// Chunk lengths for dimensions of the given lengths (the leading one of a record variable
// when records is set) and elements of size bytes: a record variable takes one record per
// chunk; then, outermost first, each dimension takes as many indices as fit in 4 MiB beside
// the inner ones (at least one), so that a chunk is a run of whole rows in the row-major
// order in which zelfold writes.
std::vector<size_t> chunkLengths(std::vector<size_t> lengths, bool records, size_t size);

// Whether dimension dimid is unlimited in group ncid or one of its ancestors.
bool isUnlimited(int ncid, int dimid);

// Gives the new variable varidO of group ncidO, when the file is netCDF-4 and the variable
// has dimensions, the chunks of chunkLengths and the deflate level and shuffle of input
// variable varidI of group ncidI. The file must be in define mode. Settings that the store
// refuses are left out: they change the layout, not the values.
void defineStorage(int ncidO, int varidO, int ncidI, int varidI);
