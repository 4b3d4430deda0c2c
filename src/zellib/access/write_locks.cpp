// write_locks.cpp: a writing run's exclusive lock on each existing file it writes, held until
// the process ends, so that two runs never change one file at once. The lock is an
// open-file-description lock (fcntl F_OFD_SETLKW) on the file itself: unlike flock it never
// meets HDF5's own flock on the same file, which the run may hold open for reading. A file
// that a finished run replaced by a rename is a new file under the old path; a run that
// waited on the old one finds that out after the lock is granted and locks the new one.
#include "zellib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct HeldLock {
    std::string path;
    int fd;
};

std::vector<HeldLock>& heldLocks()
{
    static std::vector<HeldLock> locks;
    return locks;
}

bool lockFile(int fd, bool wait)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &whole) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Whether path still names the file open as fd.
bool stillNamed(const char* path, int fd)
{
    struct stat named {}, locked {};
    return stat(path, &named) == 0 && fstat(fd, &locked) == 0 && named.st_dev == locked.st_dev &&
           named.st_ino == locked.st_ino;
}

}  // namespace

std::string lock_for_writing(const char* path)
{
    for (const HeldLock& lock : heldLocks())
        if (lock.path == path) return "";
    for (;;) {
        const int fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        if (!lockFile(fd, false)) {
            if (errno != EAGAIN && errno != EACCES) {
                const std::string reason = std::strerror(errno);
                close(fd);
                return reason;
            }
            report_warning(std::string("waiting for another run that writes ") + path);
            if (!lockFile(fd, true)) {
                const std::string reason = std::strerror(errno);
                close(fd);
                return reason;
            }
        }
        if (stillNamed(path, fd)) {
            heldLocks().push_back({path, fd});
            return "";
        }
        close(fd);
    }
}
