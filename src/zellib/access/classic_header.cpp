// classic_header.cpp: the header of a classic, 64-bit offset or CDF-5 file, read field by
// field from the file (big-endian words; counts of 4 bytes, or 8 in CDF-5; offsets of 4
// bytes in classic files, else 8), and the size such a header takes for the metadata that
// the library holds for an open dataset. Nothing here judges the data after the header; the
// readers that use the layout check the file's length themselves.
#include "access/classic_header.h"

#include "access/netcdf_types.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zelclassic {
namespace {

// Byte counts are held below 2^62; anything larger is a claim no file can meet anyway.
constexpr int64_t kHuge = int64_t(1) << 62;
constexpr int64_t kReadBlock = 64 * 1024;
constexpr uint64_t kDimensionTag = 0x0A, kVariableTag = 0x0B, kAttributeTag = 0x0C;

int64_t product(int64_t a, int64_t b) { return b != 0 && a > kHuge / b ? kHuge : a * b; }
int64_t padded(int64_t n) { return (n + 3) / 4 * 4; }

// The header's fields in order, read through a buffer that pread fills block by block. The
// first fault (a short read, an impossible value) is kept; every later read then gives 0.
class HeaderCursor {
public:
    HeaderCursor(int fd, int64_t fileBytes, int version)
        : fd_(fd), fileBytes_(fileBytes), version_(version)
    {
    }
    bool failed() const { return why_ != nullptr; }
    const char* why() const { return why_; }
    void fail(const char* why)
    {
        if (!why_) why_ = why;
    }
    int64_t position() const { return pos_; }
    int version() const { return version_; }

    // The next n bytes, or null once failed.
    const unsigned char* take(int64_t n)
    {
        if (failed()) return nullptr;
        if (n > fileBytes_ - pos_) {
            fail("the header runs past the end of the file");
            return nullptr;
        }
        if (pos_ < bufferStart_ || pos_ + n > bufferStart_ + static_cast<int64_t>(buffer_.size()))
            if (!refill(n)) return nullptr;
        const unsigned char* at = buffer_.data() + (pos_ - bufferStart_);
        pos_ += n;
        return at;
    }
    uint64_t word(int bytes)
    {
        const unsigned char* at = take(bytes);
        uint64_t v = 0;
        for (int i = 0; at && i < bytes; ++i) v = v << 8 | at[i];
        return v;
    }
    // A count or length: 4 bytes, 8 in CDF-5.
    int64_t count()
    {
        const uint64_t v = word(version_ == 5 ? 8 : 4);
        if (v >= static_cast<uint64_t>(kHuge)) fail("a count is out of range");
        return failed() ? 0 : static_cast<int64_t>(v);
    }
    int64_t offset() { return static_cast<int64_t>(word(version_ == 1 ? 4 : 8) & (kHuge - 1)); }
    std::string name()
    {
        const int64_t n = count();
        if (n > NC_MAX_NAME) fail("a name is longer than NC_MAX_NAME");
        const unsigned char* at = failed() ? nullptr : take(padded(n));
        return at ? std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(n)) : "";
    }
    // A list's element count after its tag; an absent list has tag 0 and count 0.
    int64_t list(uint64_t tag)
    {
        const uint64_t t = word(4);
        const int64_t n = count();
        if (t != tag && (t != 0 || n != 0)) fail("a list has the wrong tag");
        return n;
    }

private:
    bool refill(int64_t n)
    {
        const int64_t want = std::min(std::max(n, kReadBlock), fileBytes_ - pos_);
        buffer_.resize(static_cast<size_t>(want));
        if (pread(fd_, buffer_.data(), static_cast<size_t>(want), pos_) != want) {
            fail("the header cannot be read");
            return false;
        }
        bufferStart_ = pos_;
        return true;
    }

    int fd_;
    int64_t fileBytes_;
    int version_;
    int64_t pos_ = 0;
    std::vector<unsigned char> buffer_;
    int64_t bufferStart_ = 0;
    const char* why_ = nullptr;
};

// Bytes of one value of a type that a header of the version may hold; 0 for any other.
int64_t valueBytes(uint64_t type, int version)
{
    const bool known = type >= NC_BYTE && type <= (version == 5 ? NC_UINT64 : NC_DOUBLE);
    return known ? type_length(static_cast<nc_type>(type)) : 0;
}

std::vector<ClassicAttribute> readAttributes(HeaderCursor& in)
{
    std::vector<ClassicAttribute> attributes;
    for (int64_t i = 0, n = in.list(kAttributeTag); i < n && !in.failed(); ++i) {
        ClassicAttribute a;
        a.name = in.name();
        const uint64_t type = in.word(4);
        const int64_t size = valueBytes(type, in.version());
        if (size == 0) in.fail("an attribute has an unknown type");
        a.type = static_cast<nc_type>(type);
        a.count = in.count();
        const int64_t bytes = product(a.count, size);
        const unsigned char* at = in.failed() ? nullptr : in.take(padded(bytes));
        if (at) a.bytes.assign(at, at + bytes);
        attributes.push_back(std::move(a));
    }
    return attributes;
}

// Dimension ids in range, the record dimension first only; the shape's bytes in v.bytes.
void readShape(HeaderCursor& in, const std::vector<ClassicDimension>& dims, ClassicVariable& v)
{
    const int64_t rank = in.count();
    if (rank > NC_MAX_VAR_DIMS) in.fail("a variable has too many dimensions");
    v.bytes = 1;
    for (int64_t d = 0; d < rank && !in.failed(); ++d) {
        const int64_t id = in.count();
        if (id >= static_cast<int64_t>(dims.size())) {
            in.fail("a variable names a dimension that does not exist");
            break;
        }
        const int64_t length = dims[static_cast<size_t>(id)].length;
        if (length == 0 && d > 0) in.fail("the record dimension is not a variable's first");
        if (length == 0 && d == 0) v.record = true;
        else v.bytes = product(v.bytes, length);
        v.dimids.push_back(id);
    }
}

ClassicVariable readVariable(HeaderCursor& in, const std::vector<ClassicDimension>& dims)
{
    ClassicVariable v{};
    v.name = in.name();
    readShape(in, dims, v);
    v.attributes = readAttributes(in);
    const uint64_t type = in.word(4);
    v.valueBytes = valueBytes(type, in.version());
    if (v.valueBytes == 0) in.fail("a variable has an unknown type");
    v.type = static_cast<nc_type>(type);
    v.bytes = product(v.bytes, v.valueBytes);
    v.vsize = in.count();
    v.begin = in.offset();
    return v;
}

// Each record variable's record padded to 4 bytes, but a single record variable's not: the
// records then follow one another without gaps.
int64_t recordSize(const std::vector<ClassicVariable>& vars)
{
    int64_t size = 0, recordVars = 0, single = 0;
    for (const ClassicVariable& v : vars)
        if (v.record) size = std::min(kHuge, size + padded(v.bytes)), ++recordVars, single = v.bytes;
    return recordVars == 1 ? single : size;
}

void readLists(HeaderCursor& in, ClassicHeader& header)
{
    for (int64_t i = 0, n = in.list(kDimensionTag); i < n && !in.failed(); ++i) {
        ClassicDimension d;
        d.name = in.name();
        d.length = in.count();
        header.dims.push_back(std::move(d));
    }
    header.globals = readAttributes(in);
    for (int64_t i = 0, n = in.list(kVariableTag); i < n && !in.failed(); ++i)
        header.vars.push_back(readVariable(in, header.dims));
}

// The layout that follows from the fields: the header's end, the first data, the record size.
void placeData(HeaderCursor& in, ClassicHeader& header)
{
    header.headerBytes = in.position();
    if (std::count_if(header.dims.begin(), header.dims.end(),
                      [](const ClassicDimension& d) { return d.length == 0; }) > 1)
        in.fail("two dimensions are unlimited");
    for (const ClassicVariable& v : header.vars) {
        if (v.begin < header.headerBytes) in.fail("a variable's data lies inside the header");
        if (header.dataStart < 0 || v.begin < header.dataStart) header.dataStart = v.begin;
    }
    header.recordSize = recordSize(header.vars);
}

int magicVersion(const unsigned char* magic)
{
    const bool cdf = magic[0] == 'C' && magic[1] == 'D' && magic[2] == 'F';
    return cdf && (magic[3] == 1 || magic[3] == 2 || magic[3] == 5) ? magic[3] : 0;
}

bool readHeader(int fd, ClassicHeader& header, const char** why)
{
    struct stat st;
    unsigned char magic[4] = {};
    if (fstat(fd, &st) != 0 || pread(fd, magic, 4, 0) != 4 || magicVersion(magic) == 0) {
        *why = "not a classic netCDF file";
        return false;
    }
    header = ClassicHeader{};
    header.version = magicVersion(magic);
    HeaderCursor in(fd, st.st_size, header.version);
    in.take(4);
    const uint64_t numrecs = in.word(header.version == 5 ? 8 : 4);
    header.streaming = numrecs == (header.version == 5 ? ~uint64_t(0) : 0xFFFFFFFFu);
    header.numrecs = header.streaming ? 0 : static_cast<int64_t>(numrecs & (kHuge - 1));
    readLists(in, header);
    if (!in.failed()) placeData(in, header);
    *why = in.why();
    return !in.failed();
}

}  // namespace

int ClassicHeader::recordDimension() const
{
    for (size_t d = 0; d < dims.size(); ++d)
        if (dims[d].length == 0) return static_cast<int>(d);
    return -1;
}

bool read_classic_header(const char* path, ClassicHeader& header, std::string* why)
{
    const char* reason = "cannot be opened";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && readHeader(fd, header, &reason);
    if (fd >= 0) close(fd);
    if (!read && why) *why = reason;
    return read;
}

namespace {

// The sizes of a header's fields in a dataset's format.
struct FieldBytes {
    int64_t count;   // counts, lengths, dimension ids, vsize
    int64_t offset;  // begin
};

int64_t nameBytes(const FieldBytes& f, const char* name)
{
    return f.count + padded(static_cast<int64_t>(std::strlen(name)));
}

// An attribute list's bytes; -1 when an inquiry fails.
int64_t attributeListBytes(int ncid, int varid, int natts, const FieldBytes& f)
{
    int64_t bytes = 4 + f.count;
    for (int i = 0; i < natts; ++i) {
        char name[NC_MAX_NAME + 1];
        nc_type type;
        size_t length;
        if (nc_inq_attname(ncid, varid, i, name) != NC_NOERR ||
            nc_inq_att(ncid, varid, name, &type, &length) != NC_NOERR)
            return -1;
        const int64_t values = product(static_cast<int64_t>(length), type_length(type));
        bytes += nameBytes(f, name) + 4 + f.count + padded(values);
    }
    return bytes;
}

int64_t variableBytes(int ncid, int varid, const FieldBytes& f)
{
    char name[NC_MAX_NAME + 1];
    int rank, natts;
    if (nc_inq_var(ncid, varid, name, nullptr, &rank, nullptr, &natts) != NC_NOERR) return -1;
    const int64_t attributes = attributeListBytes(ncid, varid, natts, f);
    if (attributes < 0) return -1;
    return nameBytes(f, name) + f.count * (1 + rank) + attributes + 4 + f.count + f.offset;
}

}  // namespace

int64_t classic_header_bytes(int ncid)
{
    int format, ndims, nvars, natts;
    if (nc_inq_format(ncid, &format) != NC_NOERR ||
        (format != NC_FORMAT_CLASSIC && format != NC_FORMAT_64BIT_OFFSET &&
         format != NC_FORMAT_CDF5) ||
        nc_inq(ncid, &ndims, &nvars, &natts, nullptr) != NC_NOERR)
        return -1;
    const FieldBytes f{format == NC_FORMAT_CDF5 ? 8 : 4, format == NC_FORMAT_CLASSIC ? 4 : 8};
    int64_t bytes = 4 + f.count + 4 + f.count;  // magic, numrecs, the dimension list's head
    for (int d = 0; d < ndims; ++d) {
        char name[NC_MAX_NAME + 1];
        if (nc_inq_dimname(ncid, d, name) != NC_NOERR) return -1;
        bytes += nameBytes(f, name) + f.count;
    }
    const int64_t globals = attributeListBytes(ncid, NC_GLOBAL, natts, f);
    if (globals < 0) return -1;
    bytes += globals + 4 + f.count;
    for (int v = 0; v < nvars; ++v) {
        const int64_t variable = variableBytes(ncid, v, f);
        if (variable < 0) return -1;
        bytes += variable;
    }
    return bytes;
}

}  // namespace zelclassic
