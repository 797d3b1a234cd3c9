// Preloaded into the program by tests: a disk that is full on demand. While the file named by
// ZORVI_FULL_DISK_FLAG exists, writes and allocations to files under ZORVI_FULL_DISK_DIR fail
// with ENOSPC, as on a full file system; everything else passes through.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

template <class F> F next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool full_for(int fd) {
    const char *dir = std::getenv("ZORVI_FULL_DISK_DIR");
    const char *flag = std::getenv("ZORVI_FULL_DISK_FLAG");
    if (!dir || !flag || !*dir || access(flag, F_OK) != 0)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strncmp(path, dir, std::strlen(dir)) == 0;
}

} // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t count) {
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    if (count > 0 && full_for(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buf, count);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t at) {
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    if (count > 0 && full_for(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buf, count, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t at) {
    static auto real = next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    if (count > 0 && full_for(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buf, count, at);
}

int fallocate(int fd, int mode, off_t at, off_t len) {
    static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
    if (full_for(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, mode, at, len);
}

int fallocate64(int fd, int mode, off64_t at, off64_t len) {
    static auto real = next<int (*)(int, int, off64_t, off64_t)>("fallocate64");
    if (full_for(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, mode, at, len);
}

} // extern "C"
