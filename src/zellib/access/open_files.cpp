// open_files.cpp: the files a run reads, each opened once and kept open for the sections
// that name it. Opening a netCDF-4 file reads its whole header, which for a file of
// thousands of variables costs far more than the few values a section needs; readers ask
// here instead of opening the file themselves. At most a bounded number stay open, from the
// process's limit on open files: past it the file used least recently is closed, and opened
// again when a reader next asks for it. Writers open their own id for writing and first
// release a file kept open for reading, so that no file is open twice at once. Files are
// opened for reads larger than the library's default. Also the reason of a failed open, and
// the probe of whether a file can be opened for writing.
#include "access/open_files.h"

#include "zellib.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

struct OpenFile {
    int ncid;
    unsigned long opening;  // which opening of the run this is
    unsigned long lastUse;
    bool hdf5;              // a netCDF-4 file
};

std::unordered_map<std::string, OpenFile>& openForReading()
{
    static std::unordered_map<std::string, OpenFile> files;
    return files;
}

unsigned long openings = 0;
unsigned long uses = 0;

// Files kept open at most: half the process's limit on open descriptors, the other half left
// to the output, the library's own files (units database, Zarr chunks, HDF5), MPI and the
// standard streams; and never so many that the library's own table of open files fills.
constexpr rlim_t kMostKeptOpen = 4096;

size_t keptOpenBound()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMostKeptOpen;
    return std::clamp<rlim_t>(limit.rlim_cur / 2, 1, kMostKeptOpen);
}

// netCDF-4 files kept open at most, whatever the descriptors allow: each holds its HDF5
// metadata cache and the library's records of its variables, 0.85 MB for a file of one 3-D
// variable and its coordinates (1.2 MB once its time coordinate is read), which the
// allocator keeps after the close, so that a run over 20 such files peaked 19 MB above one
// over a single file (4 kept open: 10 MB; 1: 6 MB at 8 threads). The stages of a run take
// the files in turn, and opening one again costs 0.56 ms. A classic file holds its header
// and two 48 KiB buffers.
constexpr size_t kMostHdf5KeptOpen = 1;

// Closes the file used least recently (among the netCDF-4 ones, with onlyHdf5).
void closeLeastRecentlyUsed(bool onlyHdf5 = false)
{
    auto& files = openForReading();
    auto oldest = files.end();
    for (auto f = files.begin(); f != files.end(); ++f)
        if ((!onlyHdf5 || f->second.hdf5) &&
            (oldest == files.end() || f->second.lastUse < oldest->second.lastUse))
            oldest = f;
    if (oldest == files.end()) return;
    nc_close(oldest->second.ncid);
    files.erase(oldest);
}

bool isHdf5(int ncid)
{
    int format = 0;
    return nc_inq_format(ncid, &format) == NC_NOERR &&
           (format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC);
}

size_t hdf5KeptOpen()
{
    const auto& files = openForReading();
    return static_cast<size_t>(std::count_if(files.begin(), files.end(),
                                             [](const auto& f) { return f.second.hdf5; }));
}

// Bytes the library moves per system call when it reads a classic or 64-bit-offset file.
// Its default, the file system's block size (8 KiB here), makes a large read cost one read
// and one seek per 8 KiB: 0.127 s for the 280 MB of a float field, against 0.074 s at
// 48 KiB. From 64 KiB on it was slower than either (0.25 s), as the library's two buffers
// of that size then go back to the system and return, page by page, on every read. Files in
// HDF5 format ignore it.
constexpr size_t kReadChunkBytes = 48 << 10;

// ncopen with the library's read size at kReadChunkBytes: the same id, or -1 after the same
// report under the same policy (nc_advise is what ncopen reports through).
int openWithLargeReads(const char* path)
{
    size_t chunk = kReadChunkBytes;
    int ncid = -1;
    const int status = nc__open(run_path(path).c_str(), NC_NOWRITE, &chunk, &ncid);
    if (status == NC_NOERR) return ncid;
    nc_advise("ncopen", status, "filename \"%s\"", path);
    return -1;
}

}  // namespace

int open_for_reading(const char* path, unsigned long* opening)
{
    auto& files = openForReading();
    auto found = files.find(path);
    if (found == files.end()) {
        if (files.size() >= keptOpenBound()) closeLeastRecentlyUsed();
        const int ncid = openWithLargeReads(path);
        if (ncid < 0) return -1;
        const bool hdf5 = isHdf5(ncid);
        if (hdf5 && hdf5KeptOpen() >= kMostHdf5KeptOpen) closeLeastRecentlyUsed(true);
        found = files.emplace(path, OpenFile{ncid, ++openings, 0, hdf5}).first;
    }
    found->second.lastUse = ++uses;
    if (opening) *opening = found->second.opening;
    return found->second.ncid;
}

void release_file(const char* path)
{
    auto& files = openForReading();
    const auto found = files.find(path);
    if (found == files.end()) return;
    ncclose(found->second.ncid);
    files.erase(found);
}

std::string failure_reason(int status)
{
    std::string reason = nc_strerror(status);
    // HDF5 reports a failed open, lock or allocation as one status; errno keeps the cause.
    // Other statuses say it all (a positive one is errno itself), and errno may then hold a
    // probe's leftover (a missing side file), which would mislead.
    if (status == NC_EHDFERR && errno != 0) reason += std::string(": ") + std::strerror(errno);
    return reason;
}

std::string write_refusal(const char* path)
{
    release_file(path);
    int ncid = -1;
    errno = 0;
    const int status = nc_open(run_path(path).c_str(), NC_WRITE, &ncid);
    if (status != NC_NOERR) return failure_reason(status);
    nc_close(ncid);
    return "";
}
