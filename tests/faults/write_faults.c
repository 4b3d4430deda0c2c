/* write_faults.c: a library preloaded into a tool (LD_PRELOAD) to test what a run leaves
 * behind when its writes fail or it is stopped midway. Only writes into regular files count;
 * the standard streams are never touched. Set by the environment:
 *   ZEL_FAULT_SPACE=N       after N bytes written, every write fails with ENOSPC (a full disk)
 *   ZEL_FAULT_SIGNAL=S      with ZEL_FAULT_AT=N: signal S is raised at the Nth write, before
 *                           it is made (with ZEL_FAULT_READS=1 at the Nth read instead);
 *                           signal 0 fails that read with EIO instead
 *   ZEL_FAULT_PAUSE=PATH    at the first write, PATH is created and the write waits until it
 *                           is removed (a run held midway, for another to meet)
 *   ZEL_FAULT_NO_TMPFILE=1  open with O_TMPFILE fails as on a file system without it */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long long bytesWritten = 0;
static long writes = 0, reads = 0;

static long long setting(const char* name, long long absent)
{
    const char* text = getenv(name);
    return text && *text ? atoll(text) : absent;
}

static int regularFile(int fd)
{
    struct stat st;
    return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

static void pauseOnce(void)
{
    static int paused = 0;
    const char* path = getenv("ZEL_FAULT_PAUSE");
    if (paused || !path || !*path) return;
    paused = 1;
    int fd = open(path, O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) close(fd);
    while (access(path, F_OK) == 0) usleep(10000);
}

/* 0 to let the write of n bytes into fd go on, else -1 with errno set. */
static int beforeWrite(int fd, size_t n)
{
    if (!regularFile(fd)) return 0;
    pauseOnce();
    ++writes;
    if (!setting("ZEL_FAULT_READS", 0) && setting("ZEL_FAULT_AT", 0) == writes)
        raise((int)setting("ZEL_FAULT_SIGNAL", SIGKILL));
    const long long space = setting("ZEL_FAULT_SPACE", -1);
    if (space >= 0 && bytesWritten + (long long)n > space) {
        errno = ENOSPC;
        return -1;
    }
    bytesWritten += (long long)n;
    return 0;
}

/* 0 to let the read from fd go on, else -1 with errno set. */
static int beforeRead(int fd)
{
    if (!regularFile(fd)) return 0;
    ++reads;
    if (!setting("ZEL_FAULT_READS", 0) || setting("ZEL_FAULT_AT", 0) != reads) return 0;
    const int signal = (int)setting("ZEL_FAULT_SIGNAL", SIGKILL);
    if (signal != 0) return raise(signal);
    errno = EIO;
    return -1;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buffer, size_t n)
{
    if (beforeWrite(fd, n) != 0) return -1;
    return NEXT(write)(fd, buffer, n);
}

ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset)
{
    if (beforeWrite(fd, n) != 0) return -1;
    return NEXT(pwrite)(fd, buffer, n, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t offset)
{
    if (beforeWrite(fd, n) != 0) return -1;
    return NEXT(pwrite64)(fd, buffer, n, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    size_t n = 0;
    for (int i = 0; i < count; ++i) n += parts[i].iov_len;
    if (beforeWrite(fd, n) != 0) return -1;
    return NEXT(writev)(fd, parts, count);
}

ssize_t copy_file_range(int from, off_t* fromOffset, int to, off_t* toOffset, size_t n,
                        unsigned flags)
{
    /* A copy counts as a write of what it copies, cut to the space left. */
    if (beforeWrite(to, 0) != 0) return -1;
    const long long space = setting("ZEL_FAULT_SPACE", -1);
    if (space >= 0 && regularFile(to)) {
        const long long left = space - bytesWritten;
        if (left <= 0) {
            errno = ENOSPC;
            return -1;
        }
        if ((long long)n > left) n = (size_t)left;
    }
    const ssize_t moved = NEXT(copy_file_range)(from, fromOffset, to, toOffset, n, flags);
    if (moved > 0 && regularFile(to)) bytesWritten += moved;
    return moved;
}

ssize_t read(int fd, void* buffer, size_t n)
{
    if (beforeRead(fd) != 0) return -1;
    return NEXT(read)(fd, buffer, n);
}

ssize_t pread(int fd, void* buffer, size_t n, off_t offset)
{
    if (beforeRead(fd) != 0) return -1;
    return NEXT(pread)(fd, buffer, n, offset);
}

ssize_t pread64(int fd, void* buffer, size_t n, off_t offset)
{
    if (beforeRead(fd) != 0) return -1;
    return NEXT(pread64)(fd, buffer, n, offset);
}

static int openWith(int (*next)(const char*, int, ...), const char* path, int flags, va_list more)
{
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(more, mode_t) : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE && setting("ZEL_FAULT_NO_TMPFILE", 0)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next(path, flags, mode);
}

/* open and open64 alike: the mode argument passed on as it came. */
#define OPEN_WRAPPER(name)                                            \
    int name(const char* path, int flags, ...)                        \
    {                                                                 \
        va_list more;                                                 \
        va_start(more, flags);                                        \
        const int fd = openWith(NEXT(name), path, flags, more);       \
        va_end(more);                                                 \
        return fd;                                                    \
    }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
