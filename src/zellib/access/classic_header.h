// classic_header.h: the header of a classic netCDF file (CDF-1, 64-bit offset CDF-2 or
// CDF-5) read from the file itself (classic_header.cpp), for the readers that take a classic
// variable's bytes straight from the file, and the size that a dataset's current metadata
// would take as such a header, for writers that must know whether a changed header still
// fits before the first variable's data.
#pragma once

#include <netcdf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelclassic {

struct ClassicDimension {
    std::string name;
    int64_t length;  // 0 for the record dimension
};

// An attribute as stored: its values in the file's big-endian order, without the padding.
struct ClassicAttribute {
    std::string name;
    nc_type type;
    int64_t count;
    std::vector<unsigned char> bytes;
};

struct ClassicVariable {
    std::string name;
    std::vector<int64_t> dimids;
    std::vector<ClassicAttribute> attributes;
    nc_type type;
    int64_t valueBytes;  // bytes of one value
    int64_t vsize;       // as stored; it saturates for variables over 4 GiB, do not trust it
    int64_t begin;       // offset of the first value
    bool record;         // its first dimension is the record dimension
    int64_t bytes;       // bytes of all its values, or of one record's for a record variable,
                         // computed from the shape (no padding)
};

struct ClassicHeader {
    int version = 0;          // 1 (classic), 2 (64-bit offset) or 5 (CDF-5)
    int64_t numrecs = 0;      // as stored; 0 when streaming
    bool streaming = false;   // numrecs is all ones: the writer left the count open
    std::vector<ClassicDimension> dims;
    std::vector<ClassicAttribute> globals;
    std::vector<ClassicVariable> vars;
    int64_t headerBytes = 0;  // bytes of the encoded header, from the magic number on
    int64_t dataStart = -1;   // the smallest begin of any variable; -1 without variables
    int64_t recordSize = 0;   // bytes from one record to the next

    // Bytes between the header's end and the first variable's data, that a rewritten header
    // may take without moving any data; -1 without variables (nothing to move).
    int64_t freeBytes() const { return dataStart < 0 ? -1 : dataStart - headerBytes; }
    // The record dimension's id, -1 when there is none.
    int recordDimension() const;
};

// Reads the header of the classic file at path into header. Returns true when the file is a
// classic, 64-bit offset or CDF-5 file whose header reads through to its end, is consistent
// (dimension ids in range, the record dimension only first, types of the file's version,
// names of at most NC_MAX_NAME bytes) and places each variable at or after the header's end.
// Otherwise returns false and, when why is not null, says why in a few words (also for a file
// that cannot be opened or is not classic); header is then unspecified.
bool read_classic_header(const char* path, ClassicHeader& header, std::string* why = nullptr);

// The bytes that the metadata of the open dataset ncid (in define mode or not) would take as
// a classic header of its format: what the library writes at the next nc_enddef or nc_close,
// without any space it reserves beyond it. -1 when ncid is not a classic, 64-bit offset or
// CDF-5 dataset or an inquiry fails. Makes only nc_inq_* calls.
int64_t classic_header_bytes(int ncid);

}  // namespace zelclassic
