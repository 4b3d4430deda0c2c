// open_files.cpp: the files a run reads, each opened once and kept open for every section
// that names it. Opening a netCDF-4 file reads its whole header, which for a file of
// thousands of variables costs far more than the few values a section needs; readers ask
// here instead of opening the file themselves. Writers open their own id for writing and
// first release a file kept open for reading, so that no file is open twice at once.
#include "zellib.h"

#include <string>
#include <unordered_map>

namespace {

std::unordered_map<std::string, int>& openForReading()
{
    static std::unordered_map<std::string, int> files;
    return files;
}

}  // namespace

int open_for_reading(const char* path)
{
    auto& files = openForReading();
    if (const auto found = files.find(path); found != files.end()) return found->second;
    const int ncid = ncopen(path, NC_NOWRITE);
    if (ncid >= 0) files.emplace(path, ncid);
    return ncid;
}

void release_file(const char* path)
{
    auto& files = openForReading();
    const auto found = files.find(path);
    if (found == files.end()) return;
    ncclose(found->second);
    files.erase(found);
}
