/*
 * Wraps a file descriptor together with the path it was opened from, so that every failure becomes
 * a kPOSIXErrorDomain error naming that path. Calls interrupted by a signal (EINTR) are retried. A
 * closed or moved-from handle holds the descriptor -1, and every operation on it fails with EBADF.
 * close() is idempotent and runs on destruction and before a move assignment.
 */
#include "vemo/platform/FileHandle.h"

#include "vemo/platform/PosixError.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vemo {

Result<FileHandle> FileHandle::open(const std::string& path, int flags, std::uint32_t mode)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return posixError(errno, path);
    return FileHandle(fd, path);
}

Result<FileHandle> FileHandle::openForReading(const std::string& path)
{
    return open(path, O_RDONLY, 0);
}

Result<FileHandle> FileHandle::openForWriting(const std::string& path)
{
    return open(path, O_WRONLY, 0);
}

Result<FileHandle> FileHandle::openForUpdating(const std::string& path)
{
    return open(path, O_RDWR, 0);
}

Result<FileHandle> FileHandle::createForWriting(const std::string& path, std::uint32_t mode)
{
    // Creates the file when it is missing and empties it when it exists.
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , path_(std::move(other.path_))
{
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // The self-move guard matters: without it, close() would release this handle's own descriptor
    // and then take the -1 just stored.
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileHandle::~FileHandle()
{
    (void)close();
}

Error FileHandle::error(int errnum) const
{
    return posixError(errnum, path_);
}

Result<void> FileHandle::checkOpen() const
{
    if (fd_ < 0)
        return error(EBADF);
    return {};
}

// Loops over short reads until `count` bytes arrive or end of file is reached. The result is
// shorter only at end of file; for example, asking for 100 bytes with 40 left gives 40, and the
// next call gives 0.
Result<Data> FileHandle::read(std::size_t count)
{
    if (auto open = checkOpen(); !open)
        return open.error();
    Data bytes(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, bytes.data() + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return error(errno);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

Result<Data> FileHandle::readToEnd()
{
    if (auto open = checkOpen(); !open)
        return open.error();
    Data bytes;
    // Reads in 16 KiB chunks until read() returns 0. An error midway discards the bytes already
    // read.
    std::uint8_t buffer[1 << 14];
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return error(errno);
        }
        if (n == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

Result<void> FileHandle::write(std::span<const std::uint8_t> bytes)
{
    if (auto open = checkOpen(); !open)
        return open;
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    // write() may accept fewer bytes than offered, so the loop continues until all bytes are
    // written or an error occurs.
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return error(errno);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> FileHandle::write(std::string_view text)
{
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::uint64_t> FileHandle::seek(std::uint64_t offset)
{
    if (auto open = checkOpen(); !open)
        return open.error();
    // An offset above INT64_MAX would turn negative as off_t, so it fails with EINVAL instead of
    // reaching lseek.
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return error(EINVAL);
    off_t position = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (position < 0)
        return error(errno);
    return static_cast<std::uint64_t>(position);
}

Result<std::uint64_t> FileHandle::seekToEnd()
{
    if (auto open = checkOpen(); !open)
        return open.error();
    off_t position = ::lseek(fd_, 0, SEEK_END);
    if (position < 0)
        return error(errno);
    return static_cast<std::uint64_t>(position);
}

Result<std::uint64_t> FileHandle::offset() const
{
    if (auto open = checkOpen(); !open)
        return open.error();
    // Seeking by 0 from the current position reports the offset without moving it.
    off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0)
        return error(errno);
    return static_cast<std::uint64_t>(position);
}

Result<void> FileHandle::truncate(std::uint64_t size)
{
    if (auto open = checkOpen(); !open)
        return open;
    if (size > static_cast<std::uint64_t>(INT64_MAX))
        return error(EINVAL);
    int rc;
    do
        rc = ::ftruncate(fd_, static_cast<off_t>(size));
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return error(errno);
    return {};
}

Result<void> FileHandle::synchronize()
{
    if (auto open = checkOpen(); !open)
        return open;
    // Flushes the file's data and metadata to the storage device; this can fail with I/O errors
    // that earlier writes did not report.
    if (::fsync(fd_) != 0)
        return error(errno);
    return {};
}

Result<void> FileHandle::close()
{
    if (fd_ < 0)
        return {};
    // Linux releases the descriptor even when close fails, so it is never retried.
    int fd = std::exchange(fd_, -1);
    // EINTR counts as success here, because the descriptor has already been released.
    if (::close(fd) != 0 && errno != EINTR)
        return error(errno);
    return {};
}

} // namespace vemo
