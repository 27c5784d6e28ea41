/*
 * Two stream types sit behind InputStream's factories. One reads a regular file through the
 * descriptor opened by openRegularFile, and the other hands out bytes from an in-memory Data
 * buffer with a moving offset. Each reports a total length, and a read returning 0 marks the end.
 */
#include "vemo/platform/InputStream.h"

#include "vemo/core/FileDescriptor.h"
#include "vemo/platform/Files.h"
#include "vemo/platform/PosixError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vemo {
namespace {

class FileInputStream final : public InputStream {
public:
    FileInputStream(FileDescriptor fd, std::string path, std::uint64_t length)
        : fd_(std::move(fd))
        , path_(std::move(path))
        , length_(length)
    {
    }

    // Returns what one read call gives, possibly fewer bytes than asked and 0 at end of file;
    // EINTR is retried.
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        while (true) {
            ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                return posixError(errno, path_);
        }
    }
    // The size seen when the file was opened, not re-read.
    std::optional<std::uint64_t> length() const override { return length_; }

private:
    FileDescriptor fd_;
    std::string path_;
    std::uint64_t length_;
};

class DataInputStream final : public InputStream {
public:
    explicit DataInputStream(Data data)
        : data_(std::move(data))
    {
    }
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        // offset_ never passes the size, so the subtraction cannot wrap. With 10 bytes, offset 8
        // and a 4-byte buffer, 2 bytes are copied; at the end the count is 0.
        std::size_t count = std::min(buffer.size(), data_.size() - offset_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset_), count, buffer.begin());
        offset_ += count;
        return count;
    }
    std::optional<std::uint64_t> length() const override { return data_.size(); }

private:
    Data data_;
    std::size_t offset_ = 0;
};

} // namespace

Result<std::unique_ptr<InputStream>> InputStream::fromFile(const std::string& path)
{
    auto file = openRegularFile(path);
    if (!file)
        return file.error();
    ::posix_fadvise(file->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<InputStream>(new FileInputStream(std::move(file->fd), path, file->size));
}

std::unique_ptr<InputStream> InputStream::fromData(Data data)
{
    return std::make_unique<DataInputStream>(std::move(data));
}

} // namespace vemo
