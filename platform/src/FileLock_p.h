#pragma once

#include "vemo/platform/PosixError.h"
#include "vemo/platform/Result.h"

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace vemo {

// An exclusive advisory lock on "<path>.lock", held for the object's lifetime. Stores that several
// processes read-modify-write (settings, the file keychain) take it around each change so that no
// process's write is lost to another's.
class FileLock {
public:
    static Result<FileLock> acquire(const std::string& path, mode_t mode = 0600)
    {
        std::string lockPath = path + ".lock";
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
        if (fd < 0)
            return posixError(errno, lockPath);
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                int saved = errno;
                ::close(fd);
                return posixError(saved, lockPath);
            }
        }
        return FileLock(fd);
    }

    FileLock(FileLock&& other) noexcept
        : fd_(other.fd_)
    {
        other.fd_ = -1;
    }
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }

private:
    explicit FileLock(int fd)
        : fd_(fd)
    {
    }
    int fd_;
};

} // namespace vemo
