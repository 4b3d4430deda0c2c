// staged_files.cpp: the files a run changes stay its own until it succeeds. A new file, or a
// copy of an existing file whose change could move data or grow its header, is written
// beside its target as an unnamed file (O_TMPFILE; a hidden named one where the file system
// has none), which every open of the target in this run opens instead; the run's success
// puts each in place by one rename, and a failure, or SIGINT, SIGTERM or SIGHUP, drops it,
// so that every target stays as it was. The registry is process-wide because the signal
// handler must reach it; the handler touches only its fixed table of names.
#include "access/open_files.h"
#include "zellib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// One file of the run beside its target.
struct StagedFile {
    std::string target;    // the path as the run names it
    std::string place;     // the path the rename goes to: the target with its links resolved
    std::string openPath;  // what netCDF opens: /proc/self/fd/N, or the named file
    int fd = -1;
    bool replaces = false;  // the target exists and is replaced (a copy, or -O)
    int name = -1;          // its entry in the handler's table while it has a name there
};

void dropAtExit();

// The run's files. netCDF's own fatal errors end the process inside the library, past every
// scope: an exit handler, set once the list exists (so that it runs before the list goes),
// drops what is still in it.
std::vector<StagedFile>& stagedFiles()
{
    static std::vector<StagedFile> files;
    static const bool handlerSet = std::atexit(dropAtExit) == 0;
    (void)handlerSet;
    return files;
}

// The names that SIGINT, SIGTERM and SIGHUP remove: the run's named files and the stores it
// created. An entry is written whole before the count that makes it visible grows, and
// cleared by its first byte; the handler reads nothing else.
constexpr int kMostNames = 64;
struct RemovedName {
    char path[PATH_MAX];
    bool folder;
};
RemovedName removedNames[kMostNames];
std::atomic<int> namesInUse{0};

void removeFolderFromHandler(const char* path)
{
    // Only async-signal-safe calls here: a child that runs rm, and the wait for it.
    const pid_t child = fork();
    if (child == 0) {
        const char* const argv[] = {"rm", "-rf", "--", path, nullptr};
        execve("/bin/rm", const_cast<char* const*>(argv), nullptr);
        _exit(127);
    }
    if (child > 0) waitpid(child, nullptr, 0);
}

void dropOnSignal(int signal)
{
    const int used = namesInUse.load();
    for (int n = 0; n < used; ++n) {
        if (removedNames[n].path[0] == 0) continue;
        if (removedNames[n].folder) removeFolderFromHandler(removedNames[n].path);
        else unlink(removedNames[n].path);
    }
    // The conventional end: the signal's own, with its default action.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// Catches the signals that end a run, except those it was started to ignore (nohup, a
// shell's background job), which stay ignored.
void catchSignals()
{
    static const bool caught = [] {
        struct sigaction action {};
        action.sa_handler = dropOnSignal;
        sigfillset(&action.sa_mask);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction before {};
            if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
            sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)caught;
}

// Enters path into the handler's table; returns its entry. A free entry is written from its
// second byte on and made visible by its first, so that the handler never reads part of a
// name.
int addRemovedName(const std::string& path, bool folder)
{
    catchSignals();
    if (path.empty() || path.size() >= PATH_MAX)
        fatal_error(__LINE__, "staged_files", ("main: path too long: " + path).c_str());
    int n = 0;
    while (n < namesInUse.load() && removedNames[n].path[0] != 0) ++n;
    if (n == kMostNames) fatal_error(__LINE__, "staged_files", "main: too many files written at once");
    RemovedName& entry = removedNames[n];
    entry.folder = folder;
    std::memcpy(entry.path + 1, path.c_str() + 1, path.size());  // with the terminating zero
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.path[0] = path[0];
    if (n == namesInUse.load()) namesInUse.store(n + 1);
    return n;
}

void clearRemovedName(int& entry)
{
    if (entry < 0) return;
    removedNames[entry].path[0] = 0;
    entry = -1;
}

[[noreturn]] void failWith(const std::string& message, int cause)
{
    fatal_error(__LINE__, "staged_files", (message + ": " + std::strerror(cause)).c_str());
}

// The target with its links resolved, so that a link stays a link to the changed file; the
// path itself when nothing is there yet (its folder resolved).
std::string placeOf(const std::string& target)
{
    std::error_code error;
    const std::filesystem::path path(target);
    const auto canonical = std::filesystem::canonical(path, error);
    if (!error) return canonical.string();
    const auto folder = std::filesystem::canonical(
        path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), error);
    return error ? target : (folder / path.filename()).string();
}

std::string folderOf(const std::string& place)
{
    const std::filesystem::path parent = std::filesystem::path(place).parent_path();
    return parent.empty() ? "." : parent.string();
}

// A name for the run's file beside place that nothing has: ".<name>.zel-<random>".
std::string hiddenNameBeside(const std::string& place)
{
    static std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path path(place);
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%012llx",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    return (path.parent_path() / ("." + path.filename().string() + ".zel-" + suffix)).string();
}

// The run's file beside place: its descriptor, and the path under which it is opened.
// Unnamed (nothing is left of it however the process ends) when unnamed is set and the
// file system allows; HDF5 opens a file by the name that its path's links resolve to, which
// an unnamed file lacks, so a netCDF-4 file always gets a hidden name. Returns it with fd
// -1 and errno set when it cannot be made.
StagedFile openBeside(const std::string& target, mode_t mode, bool unnamed)
{
    StagedFile file;
    file.target = target;
    file.place = placeOf(target);
    if (unnamed) file.fd = open(folderOf(file.place).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (file.fd >= 0) {
        file.openPath = "/proc/self/fd/" + std::to_string(file.fd);
        return file;
    }
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        // Entered for the handler only once it is ours: a signal just before leaves it, but
        // never removes a file of another run that had the name.
        file.openPath = hiddenNameBeside(file.place);
        file.fd = open(file.openPath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
        if (file.fd >= 0) file.name = addRemovedName(file.openPath, false);
        if (file.fd < 0 && errno != EEXIST) break;
    }
    return file;
}

// Whether the open file fd is a classic netCDF file, by its first bytes.
bool classicFile(int fd)
{
    char magic[3] = {};
    return pread(fd, magic, 3, 0) == 3 && std::memcmp(magic, "CDF", 3) == 0;
}

// Copies every byte of from into to, both at their start.
void copyBytes(int from, int to, const std::string& target)
{
    for (;;) {
        const ssize_t moved = copy_file_range(from, nullptr, to, nullptr, 1L << 30, 0);
        if (moved == 0) return;
        if (moved > 0) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            failWith("main: error copying " + target, errno);
        break;
    }
    // File systems without copy_file_range: plain reads and writes.
    std::vector<char> buffer(1 << 20);
    for (ssize_t got; (got = read(from, buffer.data(), buffer.size())) != 0;) {
        if (got < 0) failWith("main: error copying " + target, errno);
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = write(to, buffer.data() + put, static_cast<size_t>(got - put));
            if (wrote < 0) failWith("main: error copying " + target, errno);
            put += wrote;
        }
    }
}

// The owner and permissions of the file behind fd given to the run's file, as far as the
// run may give them (a user cannot give a file away).
void takeOwnership(int fd, const struct stat& of)
{
    if (fchown(fd, of.st_uid, of.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), of.st_gid) != 0)
        errno = 0;
    fchmod(fd, of.st_mode & 07777);
}

StagedFile* stagedFor(const std::string& target)
{
    for (StagedFile& file : stagedFiles())
        if (file.target == target) return &file;
    return nullptr;
}

void dropStaged(StagedFile& file)
{
    if (file.name >= 0) unlink(removedNames[file.name].path);
    clearRemovedName(file.name);
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
}

// The first step of putting a file in place, which may fail with no harm: its data on disk
// and a name beside its target (an unnamed file gets one by a link).
void nameStaged(StagedFile& file)
{
    if (fsync(file.fd) != 0) failWith("main: error writing " + file.target, errno);
    if (file.name >= 0) return;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = hiddenNameBeside(file.place);
        if (linkat(AT_FDCWD, file.openPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            file.name = addRemovedName(name, false);
            return;
        }
        if (errno != EEXIST) break;
    }
    failWith("main: error writing " + file.target, errno);
}

// The second step: the rename. A new file never replaces one that appeared at its place
// during the run.
void placeStaged(StagedFile& file)
{
    const char* name = removedNames[file.name].path;
    const int placed = file.replaces
                           ? std::rename(name, file.place.c_str())
                           : renameat2(AT_FDCWD, name, AT_FDCWD, file.place.c_str(), RENAME_NOREPLACE);
    if (placed != 0) {
        const int cause = errno;
        dropStaged(file);
        failWith("main: error putting " + file.target + " in place", cause);
    }
    clearRemovedName(file.name);
    const int folder = open(folderOf(file.place).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);  // the rename itself on disk
        close(folder);
    }
    close(file.fd);
    file.fd = -1;
}

void dropAtExit()
{
    drop_file_changes();
}

}  // namespace

void stage_copy(const char* path)
{
    if (stagedFor(path)) return;
    const int from = open(path, O_RDONLY | O_CLOEXEC);
    struct stat of {};
    if (from < 0 || fstat(from, &of) != 0) failWith(std::string("main: error opening ") + path, errno);
    StagedFile file = openBeside(path, of.st_mode & 07777, classicFile(from));
    if (file.fd < 0) failWith(std::string("main: error writing a copy of ") + path, errno);
    stagedFiles().push_back(file);
    takeOwnership(file.fd, of);
    copyBytes(from, file.fd, path);
    close(from);
    stagedFiles().back().replaces = true;
    release_file(path);  // later reads open the copy
}

std::string stage_new_file(const char* path, bool replace, bool classic)
{
    if (const StagedFile* file = stagedFor(path)) return file->openPath;
    StagedFile file = openBeside(path, 0666, classic);  // less the umask, as any new file
    if (file.fd < 0) return "";
    file.replaces = replace;
    stagedFiles().push_back(file);
    release_file(path);
    return file.openPath;
}

std::string run_path(const char* path)
{
    const StagedFile* file = path ? stagedFor(path) : nullptr;
    return file ? file->openPath : std::string(path ? path : "");
}

std::string named_path(const std::string& opened)
{
    for (const StagedFile& file : stagedFiles())
        if (file.openPath == opened) return file.target;
    return opened;
}

bool is_staged(const char* path)
{
    return path && stagedFor(path) != nullptr;
}

int remember_created_store(const char* folder)
{
    return addRemovedName(folder, true);
}

void forget_created_store(int entry)
{
    clearRemovedName(entry);
}

int end_define_with_room(int ncid)
{
    // Data aligned as nc_enddef aligns it (4 bytes), records likewise, no room after them.
    return nc__enddef(ncid, kHeaderRoomBytes, 4, 0, 4);
}

void commit_file_changes()
{
    for (StagedFile& file : stagedFiles()) nameStaged(file);
    for (StagedFile& file : stagedFiles()) placeStaged(file);
    stagedFiles().clear();
}

void drop_file_changes()
{
    for (StagedFile& file : stagedFiles()) dropStaged(file);
    stagedFiles().clear();
}
