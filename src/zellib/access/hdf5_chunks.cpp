// hdf5_chunks.cpp: a netCDF-4 variable read chunk by chunk behind the library: the library
// thread asks HDF5 where each chunk lies (by its offset, with no pass over the chunk index,
// which is quadratic in HDF5 1.10), and a worker reads its raw bytes with pread, inflates
// them, undoes the shuffle and the byte order, and places the values. Reading the bytes in
// the workers rather than with H5Dread_chunk in the library thread takes the copy out of the
// one thread: on the archive of 20 deflated years it took 0.29 s of that thread's time. A unit is one row of chunks along the first
// dimension: every chunk that holds a range of its indices. A chunk that was never written
// holds the variable's fill value, as the library reads it.
#include "access/hdf5_chunks.h"

#include <malloc.h>

#include "access/chunk_decoding.h"
#include "access/netcdf_types.h"
#include "access/open_files.h"
#include "access/section_conventions.h"
#include "access/type_dispatch.h"
#include "resolution/section_geometry.h"

#include <fcntl.h>
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A unit (a row of chunks, fetched and decoded) larger than this is left to the library: a
// run holds several in flight.
constexpr long kLargestUnit = 64L << 20;

// HDF5's report of a failed call is not ours to print: a call that fails here means only
// that the section takes the library's path, or raises its own failure.
class QuietHdf5 {
public:
    QuietHdf5()
    {
        H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietHdf5() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }

private:
    H5E_auto2_t function_ = nullptr;
    void* data_ = nullptr;
};

// The files opened through HDF5, one id per path, shared by the sections that name it and
// closed with the last of them. HDF5 finds the file already open by netCDF and shares its
// state: the default close degree takes on netCDF's.
struct Hdf5Files {
    struct Entry {
        hid_t id;
        int users;
    };
    std::map<std::string, Entry> open;
};

Hdf5Files& hdf5Files()
{
    static Hdf5Files files;
    return files;
}

hid_t openHdf5(const std::string& path)
{
    auto& open = hdf5Files().open;
    auto found = open.find(path);
    if (found == open.end()) {
        const hid_t id = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (id < 0) return -1;
        found = open.emplace(path, Hdf5Files::Entry{id, 0}).first;
    }
    ++found->second.users;
    return found->second.id;
}

void closeHdf5(const std::string& path)
{
    auto& open = hdf5Files().open;
    const auto found = open.find(path);
    if (found == open.end() || --found->second.users > 0) return;
    H5Fclose(found->second.id);
    open.erase(found);
    // HDF5 frees a closed file's caches in many small blocks that the allocator would keep:
    // over 20 deflated inputs read in turn the peak grew 3 MB above that of one input.
    malloc_trim(0);
}

// The dataset of the section's variable: netCDF-4 stores a variable under its own name, or
// under a prefixed one when it shares its name with a dimension that it does not index.
hid_t openDataset(hid_t file, const nca* section)
{
    const std::string group = section->group ? section->group : "";
    for (const char* prefix : {"", "_nc4_non_coord_"}) {
        const std::string path = group + "/" + prefix + section->varname;
        if (H5Lexists(file, path.c_str(), H5P_DEFAULT) > 0) {
            const hid_t id = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
            if (id >= 0) return id;
        }
    }
    return -1;
}

// Where in the filter pipeline the decoder finds deflate and shuffle (-1: absent); false for
// any other filter, or a shuffle after the deflation.
bool readFilters(hid_t dataset, int* deflate, int* shuffle)
{
    const hid_t plist = H5Dget_create_plist(dataset);
    if (plist < 0) return false;
    bool known = H5Pget_layout(plist) == H5D_CHUNKED;
    const int n = known ? H5Pget_nfilters(plist) : 0;
    *deflate = *shuffle = -1;
    for (int k = 0; k < n && known; ++k) {
        unsigned flags = 0, config = 0;
        size_t values = 0;
        const H5Z_filter_t id = H5Pget_filter2(plist, static_cast<unsigned>(k), &flags, &values,
                                               nullptr, 0, nullptr, &config);
        if (id == H5Z_FILTER_DEFLATE && *deflate < 0) *deflate = k;
        else if (id == H5Z_FILTER_SHUFFLE && *shuffle < 0 && *deflate < 0) *shuffle = k;
        else known = false;
    }
    H5Pclose(plist);
    return known;
}

// The stored type as HDF5 holds it, checked against the section's: false unless a number of
// the same length and kind; *swapped when its byte order is not this machine's.
bool readType(hid_t dataset, nc_type type, long typeLength, bool* swapped)
{
    const hid_t t = H5Dget_type(dataset);
    if (t < 0) return false;
    const H5T_class_t kind = H5Tget_class(t);
    const bool real = type == NC_FLOAT || type == NC_DOUBLE;
    const H5T_order_t order = H5Tget_order(t);
    const bool ok = static_cast<long>(H5Tget_size(t)) == typeLength &&
                    kind == (real ? H5T_FLOAT : H5T_INTEGER) &&
                    (order == H5T_ORDER_LE || order == H5T_ORDER_BE || typeLength == 1);
    const bool little = std::endian::native == std::endian::little;
    *swapped = typeLength > 1 && (order == H5T_ORDER_LE) != little;
    H5Tclose(t);
    return ok;
}

// The variable's current extent and its chunk shape, as HDF5 holds them.
bool readShape(hid_t dataset, int rank, std::vector<long>* extent, std::vector<long>* chunk)
{
    std::vector<hsize_t> dims(rank), chunks(rank);
    const hid_t space = H5Dget_space(dataset);
    const bool spaceOk = space >= 0 && H5Sget_simple_extent_ndims(space) == rank &&
                         H5Sget_simple_extent_dims(space, dims.data(), nullptr) == rank;
    if (space >= 0) H5Sclose(space);
    const hid_t plist = H5Dget_create_plist(dataset);
    const bool chunkOk = plist >= 0 && H5Pget_chunk(plist, rank, chunks.data()) == rank;
    if (plist >= 0) H5Pclose(plist);
    extent->assign(dims.begin(), dims.end());
    chunk->assign(chunks.begin(), chunks.end());
    return spaceOk && chunkOk && std::all_of(chunk->begin(), chunk->end(), [](long c) { return c > 0; });
}

// True when the file's addresses are its byte offsets (no user block before the HDF5 data),
// so that a chunk's address is where a worker reads it.
bool withoutUserBlock(hid_t file)
{
    const hid_t plist = H5Fget_create_plist(file);
    hsize_t block = 1;
    if (plist >= 0) {
        if (H5Pget_userblock(plist, &block) < 0) block = 1;
        H5Pclose(plist);
    }
    return block == 0;
}

// netCDF's default fill of a number type into fill.
void defaultFill(nc_type type, unsigned char* fill)
{
    zeltypes::with_number_type(
        type, [&](auto tag) { std::memcpy(fill, &tag.fill, sizeof tag.fill); }, [] {});
}

class Hdf5Chunks final : public DirectSection {
public:
    ~Hdf5Chunks() override
    {
        if (descriptor_ >= 0) close(descriptor_);
        if (dataset_ >= 0) H5Dclose(dataset_);
        if (file_ >= 0) closeHdf5(path_);
    }

    // The reader when section qualifies, null when not.
    static std::unique_ptr<DirectSection> open(const nca* section, const char* unit);

    long fetch(long pos, long end, StreamUnit& unit) override;
    void decode(StreamUnit& unit) const override;
    long unitBytes() const override { return unitBytes_; }
    long unitValues() const override { return chunk_[0] * sliceValues_; }
    bool decodesAhead() const override { return true; }

private:
    bool takeSection(const nca* section, const char* unit);
    // Number of longs per chunk in a unit's parts: offset, bytes, filter mask, origin.
    long partLength() const { return 3 + rank_; }
    bool beyondExtent(const std::vector<long>& chunk) const
    {
        for (int v = 0; v < rank_; ++v)
            if (chunk[v] * chunk_[v] >= extent_[v]) return true;
        return false;
    }
    // The bytes bytes of a raw chunk at file offset address into buffer; raises on a failure.
    const unsigned char* readChunk(long address, long bytes, std::vector<unsigned char>& buffer) const;
    template <class Place>
    void eachRun(const StreamUnit& unit, const long* origin, Place place) const;

    std::string path_;
    int descriptor_ = -1;  // the file opened for the workers' reads
    hid_t file_ = -1;
    hid_t dataset_ = -1;
    int rank_ = 0;
    std::vector<long> lo_, count_, chunk_, extent_;  // the section's box, in file order
    long sliceValues_ = 1;  // section values per index of the first dimension
    long chunkBytes_ = 0;
    int deflate_ = -1, shuffle_ = -1;  // positions in the filter pipeline
    ChunkLayout layout_{};
    std::vector<unsigned char> fill_;  // one stored fill value, this machine's byte order
    SlabUnpacking unpacking_{};
    long unitBytes_ = 0;
};

// The section's box, type, fill and read rule from netCDF; false when it does not qualify.
bool Hdf5Chunks::takeSection(const nca* section, const char* unit)
{
    if (section->attname || section->rank < 1 || !is_number_type(section->type) ||
        section->type == NC_CHAR || !value_refusal(section).empty())
        return false;
    const int file = open_for_reading(section->filename);
    const int ncid = file < 0 ? -1 : group_id(file, section);
    int format = 0, storage = 0, noFill = 0;
    if (ncid < 0 || nc_inq_format(ncid, &format) != NC_NOERR ||
        (format != NC_FORMAT_NETCDF4 && format != NC_FORMAT_NETCDF4_CLASSIC) ||
        nc_inq_var_chunking(ncid, section->varid, &storage, nullptr) != NC_NOERR ||
        storage != NC_CHUNKED)
        return false;
    rank_ = section->rank;
    unpacking_ = {section->type, type_length(section->type), {}};
    fill_.resize(static_cast<size_t>(unpacking_.typeLength));
    if (nc_inq_var_fill(ncid, section->varid, &noFill, fill_.data()) != NC_NOERR ||
        !reading_rule(section, unit, &unpacking_.rule))
        return false;
    // A variable without fill (_NoFill) leaves in an unwritten chunk whatever the library's
    // memory held, which nothing can reproduce: such a chunk reads as netCDF's default fill.
    if (noFill) defaultFill(section->type, fill_.data());
    int position = 0;
    for (const ncaDim* dim = section->dims; dim; dim = dim->next, ++position) {
        long first = 0, step = 0;
        if (dim->vardim != position || !dimensionProgression(ncid, dim, &first, &step) ||
            (dim->count > 1 && step != 1))
            return false;
        lo_.push_back(first);
        count_.push_back(dim->count);
        if (position > 0) sliceValues_ *= dim->count;
    }
    return position == rank_;
}

std::unique_ptr<DirectSection> Hdf5Chunks::open(const nca* section, const char* unit)
{
    auto reader = std::make_unique<Hdf5Chunks>();
    if (!reader->takeSection(section, unit)) return nullptr;
    const QuietHdf5 quiet;
    // The file the library opened: this run's copy of it when it has one.
    reader->path_ = run_path(section->filename);
    reader->file_ = openHdf5(reader->path_);
    if (reader->file_ < 0 || !withoutUserBlock(reader->file_)) return nullptr;
    reader->descriptor_ = ::open(reader->path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader->descriptor_ < 0) return nullptr;
    reader->dataset_ = openDataset(reader->file_, section);
    bool swapped = false;
    if (reader->dataset_ < 0 || !readFilters(reader->dataset_, &reader->deflate_, &reader->shuffle_) ||
        !readType(reader->dataset_, section->type, reader->unpacking_.typeLength, &swapped) ||
        !readShape(reader->dataset_, reader->rank_, &reader->extent_, &reader->chunk_))
        return nullptr;
    Hdf5Chunks& r = *reader;
    long chunkValues = 1;
    for (int v = 0; v < r.rank_; ++v) chunkValues *= r.chunk_[v];
    const long typeLength = r.unpacking_.typeLength;
    r.chunkBytes_ = chunkValues * typeLength;
    r.layout_ = {typeLength, chunkValues, false, swapped};
    const long rowValues = std::min(r.chunk_[0], r.count_[0]) * r.sliceValues_;
    // One raw chunk (at most its inflated size, as HDF5 stores a chunk that deflation would
    // grow as it is), one inflated chunk, and the values decoded.
    r.unitBytes_ = 2 * r.chunkBytes_ + rowValues * typeLength;
    if (r.unitBytes_ > kLargestUnit) return nullptr;
    return reader;
}

const unsigned char* Hdf5Chunks::readChunk(long address, long bytes,
                                           std::vector<unsigned char>& buffer) const
{
    if (buffer.size() < static_cast<size_t>(bytes)) buffer.resize(static_cast<size_t>(bytes));
    for (long done = 0; done < bytes;) {
        const ssize_t n = pread(descriptor_, buffer.data() + done, static_cast<size_t>(bytes - done),
                                address + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw DecodeFailure{"cannot read a chunk of " + path_};
        done += n;
    }
    return buffer.data();
}

long Hdf5Chunks::fetch(long pos, long end, StreamUnit& unit)
{
    const long row = (lo_[0] + pos / sliceValues_) / chunk_[0];
    const long rowLo = std::max(row * chunk_[0], lo_[0]);
    const long rowHi = std::min((row + 1) * chunk_[0], lo_[0] + count_[0]);
    unit.first = (rowLo - lo_[0]) * sliceValues_;
    unit.count = (rowHi - rowLo) * sliceValues_;
    const long last = std::min(end, unit.first + unit.count);
    unit.batch.from = pos - unit.first;
    unit.batch.take = last - pos;
    unit.parts.clear();
    std::vector<long> at(rank_);  // chunk coordinates of the next chunk of the row
    for (int v = 0; v < rank_; ++v) at[v] = v == 0 ? row : lo_[v] / chunk_[v];
    const QuietHdf5 quiet;
    std::vector<hsize_t> offset(rank_);
    for (;;) {
        for (int v = 0; v < rank_; ++v) offset[v] = static_cast<hsize_t>(at[v] * chunk_[v]);
        haddr_t address = HADDR_UNDEF;
        hsize_t bytes = 0;
        unsigned mask = 0;
        // A variable shorter than its record dimension (written for fewer records than
        // another) has no chunks past its own extent: those read as the fill value, as do
        // chunks never written (no address).
        if (!beyondExtent(at) &&
            H5Dget_chunk_info_by_coord(dataset_, offset.data(), &mask, &address, &bytes) < 0)
            fatal_error(__LINE__, "nca_io", ("nca_get_slab: cannot find a chunk of " + path_).c_str());
        if (address == HADDR_UNDEF) bytes = 0;
        unit.parts.insert(unit.parts.end(), {bytes ? static_cast<long>(address) : 0,
                                             static_cast<long>(bytes), static_cast<long>(mask)});
        for (int v = 0; v < rank_; ++v) unit.parts.push_back(at[v] * chunk_[v]);
        int v = rank_ - 1;
        for (; v >= 1; --v) {
            if (++at[v] <= (lo_[v] + count_[v] - 1) / chunk_[v]) break;
            at[v] = lo_[v] / chunk_[v];
        }
        if (v < 1) return last;
    }
}

// Calls place(chunkValue, unitValue, n) for every run of the chunk at origin that lies in the
// unit's box: n values along the last dimension from value chunkValue of the chunk, to land
// at value unitValue of the unit.
template <class Place>
void Hdf5Chunks::eachRun(const StreamUnit& unit, const long* origin, Place place) const
{
    std::vector<long> lo(rank_), hi(rank_), index(rank_);
    for (int v = 0; v < rank_; ++v) {
        const long boxLo = v == 0 ? lo_[0] + unit.first / sliceValues_ : lo_[v];
        const long boxHi = v == 0 ? boxLo + unit.count / sliceValues_ : lo_[v] + count_[v];
        lo[v] = std::max(boxLo, origin[v]);
        hi[v] = std::min(boxHi, origin[v] + chunk_[v]);
        if (lo[v] >= hi[v]) return;
        index[v] = lo[v];
    }
    const long unitLo0 = lo_[0] + unit.first / sliceValues_;
    for (;;) {
        long chunkValue = 0, unitValue = 0, chunkStride = 1, unitStride = 1;
        for (int v = rank_ - 1; v >= 0; --v) {
            chunkValue += (index[v] - origin[v]) * chunkStride;
            unitValue += (index[v] - (v == 0 ? unitLo0 : lo_[v])) * unitStride;
            chunkStride *= chunk_[v];
            unitStride *= v == 0 ? 1 : count_[v];
        }
        place(chunkValue, unitValue, hi[rank_ - 1] - lo[rank_ - 1]);
        int v = rank_ - 2;
        for (; v >= 0; --v) {
            if (++index[v] < hi[v]) break;
            index[v] = lo[v];
        }
        if (v < 0) return;
    }
}

void Hdf5Chunks::decode(StreamUnit& unit) const
{
    const long length = unpacking_.typeLength;
    RawBatch& batch = unit.batch;
    batch.unpacking = unpacking_;
    batch.used = unit.count * length;
    if (batch.bytes.size() < static_cast<size_t>(batch.used)) batch.bytes.resize(static_cast<size_t>(batch.used));
    if (unit.scratch.size() < static_cast<size_t>(chunkBytes_)) unit.scratch.resize(static_cast<size_t>(chunkBytes_));
    unsigned char* out = batch.bytes.data();
    for (size_t p = 0; p < unit.parts.size(); p += static_cast<size_t>(partLength())) {
        const long* part = unit.parts.data() + p;
        const long* origin = part + 3;
        if (part[1] == 0) {
            eachRun(unit, origin, [&](long, long to, long n) {
                for (long j = 0; j < n; ++j) std::copy(fill_.begin(), fill_.end(), out + (to + j) * length);
            });
            continue;
        }
        const auto mask = static_cast<unsigned long>(part[2]);
        const bool inflated = deflate_ >= 0 && !(mask >> deflate_ & 1);
        ChunkLayout layout = layout_;
        layout.shuffled = shuffle_ >= 0 && !(mask >> shuffle_ & 1);
        const unsigned char* chunk = readChunk(part[0], part[1], unit.fetched);
        if (inflated) {
            if (!inflate_chunk(chunk, static_cast<size_t>(part[1]), unit.scratch.data(), static_cast<size_t>(chunkBytes_)))
                throw DecodeFailure{"damaged chunk in " + path_};
            chunk = unit.scratch.data();
        } else if (part[1] != chunkBytes_) {
            throw DecodeFailure{"damaged chunk in " + path_};
        }
        eachRun(unit, origin, [&](long from, long to, long n) {
            copy_chunk_run(layout, chunk, from, n, out + to * length);
        });
    }
}

}  // namespace

std::unique_ptr<DirectSection> hdf5_chunk_section(const nca* section, const char* unit)
{
    return Hdf5Chunks::open(section, unit);
}
