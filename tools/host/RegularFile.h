// Opening a file that the user named for reading, on POSIX systems: only a
// regular file is taken. A FIFO, a device or a directory could block the open
// or the reads, never end, or fail with an obscure message, so it is refused
// by what it is.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace testhost {

// "a directory", "a FIFO"...: what a file that is not a regular one is.
inline const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISREG(mode)) return "a regular file";
    return "not a regular file";
}

// A descriptor of a regular file opened for reading, blocking reads, and its
// size; -1 with `why` set to a plain reason otherwise. The file is opened
// without blocking, so that a FIFO with no writer cannot hold the open up,
// and what was opened is then checked, so no other file can take its place
// between a check and the open.
inline int OpenRegularFile(const std::string& path, std::uint64_t& size, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        why = std::string("it is ") + FileKind(info.st_mode) + ", not a regular file";
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

// Reads exactly `count` bytes at `offset`; false at the end of the file or on
// an error (errno then says which; 0 at the end).
inline bool ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
    auto* at = static_cast<char*>(buffer);
    while (count > 0) {
        const ssize_t got = pread(fd, at, count, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) {
            errno = 0;
            return false;
        }
        at += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace testhost

#endif  // _WIN32
