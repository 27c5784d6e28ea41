#pragma once

#include "vemo/core/Value.h"
#include "vemo/core/Result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vemo {

// An open file: reading, writing and seeking on one descriptor that the handle owns and closes.
// Move-only. Every failure is an Error in kPOSIXErrorDomain (code = errno) whose description ends
// with the path the handle was opened with. Reads and writes retry after signal interruptions and
// short transfers, so a short read means the end of the file.
class FileHandle {
public:
    // An existing file, read-only.
    static Result<FileHandle> openForReading(const std::string& path);
    // An existing file, write-only, positioned at its start; its content is kept until overwritten.
    static Result<FileHandle> openForWriting(const std::string& path);
    // An existing file, for reading and writing.
    static Result<FileHandle> openForUpdating(const std::string& path);
    // A new empty file for writing, replacing the content of any file already there. A new file
    // gets `mode` less the umask.
    static Result<FileHandle> createForWriting(const std::string& path, std::uint32_t mode = 0644);

    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    bool isOpen() const noexcept { return fd_ >= 0; }
    const std::string& path() const noexcept { return path_; }
    // The descriptor, still owned by the handle; -1 once closed.
    int fileDescriptor() const noexcept { return fd_; }

    // Up to `count` bytes from the current offset; fewer only at the end of the file, none there.
    Result<Data> read(std::size_t count);
    // Everything from the current offset to the end of the file.
    Result<Data> readToEnd();

    // Writes all the bytes at the current offset.
    Result<void> write(std::span<const std::uint8_t> bytes);
    Result<void> write(std::string_view text);

    // Moves to the absolute offset and returns it.
    Result<std::uint64_t> seek(std::uint64_t offset);
    // Moves to the end of the file and returns the new offset.
    Result<std::uint64_t> seekToEnd();
    Result<std::uint64_t> offset() const;

    // Cuts (or extends) the file to `size` bytes; the offset does not move.
    Result<void> truncate(std::uint64_t size);
    // Flushes the file's data and metadata to the disk.
    Result<void> synchronize();
    // Closes the descriptor. A failure to close (a delayed write error) is reported; the
    // descriptor is released either way. Closing a closed handle does nothing.
    Result<void> close();

private:
    FileHandle(int fd, std::string path) noexcept
        : fd_(fd)
        , path_(std::move(path))
    {
    }
    static Result<FileHandle> open(const std::string& path, int flags, std::uint32_t mode);
    Error error(int errnum) const;
    Result<void> checkOpen() const;

    int fd_ = -1;
    std::string path_;
};

} // namespace vemo
