#pragma once

#include "vemo/core/FileDescriptor.h"
#include "vemo/platform/PosixError.h"
#include "vemo/core/Result.h"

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
        FileDescriptor fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
        if (!fd)
            return posixError(errno, lockPath);
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return posixError(errno, lockPath);
        }
        return FileLock(std::move(fd));
    }

private:
    explicit FileLock(FileDescriptor fd)
        : fd_(std::move(fd))
    {
    }
    FileDescriptor fd_; // closing releases the lock
};

} // namespace vemo
