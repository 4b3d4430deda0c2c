// fixture_file.h: netCDF files for unit tests, made from the CDL fixtures by ncgen.
// Each test process gets one temporary folder (removed when the process that made it ends;
// death-test children never remove it). Every call writes a fresh file, so a test that
// changes its file never affects another one.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zeltest {

// The test process's temporary folder, made on first use.
inline const std::string& temp_dir()
{
    struct Folder {
        std::string path;
        pid_t owner;
        Folder() : owner(getpid())
        {
            const char* base = std::getenv("TMPDIR");
            std::string pattern = std::string(base && *base ? base : "/tmp") + "/zeltest-XXXXXX";
            if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
            path = pattern;
        }
        ~Folder()
        {
            if (getpid() == owner) {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        }
    };
    static const Folder folder;
    return folder.path;
}

// Makes <temp_dir>/<name>.nc from ZEL_FIXTURES/<name>.cdl and returns its path. `options` are
// passed to ncgen before the file names (for example "-k nc4" for netCDF-4 types). Throws
// std::runtime_error when ncgen fails, which the test framework reports as the test's failure.
inline std::string fixture_file(const std::string& name, const std::string& options = "")
{
    const std::string out = temp_dir() + "/" + name + ".nc";
    const std::string cdl = std::string(ZEL_FIXTURES) + "/" + name + ".cdl";
    const std::string command =
        std::string("'") + ZEL_NCGEN + "' -b " + options + " -o '" + out + "' '" + cdl + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

}  // namespace zeltest
