#pragma once

#include "vemo/core/Date.h"
#include "vemo/core/FileDescriptor.h"
#include "vemo/core/Result.h"
#include "vemo/core/Value.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// File-system services: queries, directories, moves, whole-file reads and atomic writes,
// temporary and home directories, and collision-free names. Every failure comes back as an Error
// in kPOSIXErrorDomain whose code is the errno value and whose description names the path.
namespace vemo {

enum class FileType : std::uint8_t { Regular, Directory, SymbolicLink, Other };

struct FileAttributes {
    FileType type = FileType::Other;
    std::uint64_t size = 0; // in bytes
    Date modificationDate;
    std::uint32_t permissions = 0; // the mode's permission bits, e.g. 0644
};

// Whether something exists at the path, following symbolic links (a dangling link does not count).
bool fileExists(const std::string& path);
// Whether the path names a directory, following symbolic links.
bool isDirectory(const std::string& path);

// Attributes of the item itself: a symbolic link is described, not followed.
Result<FileAttributes> attributesOfItem(const std::string& path);

// Creates the directory. With intermediates, missing parent directories are created too and a
// directory that already exists is success; without, an existing item is an EEXIST error.
Result<void> createDirectory(const std::string& path, bool withIntermediates = true, std::uint32_t mode = 0755);

// The names of the entries of a directory (without "." and ".."), in no particular order.
Result<std::vector<std::string>> contentsOfDirectory(const std::string& path);

// Removes a file, a symbolic link (never what it points to) or a whole directory tree. A missing
// item is an ENOENT error.
Result<void> removeItem(const std::string& path);

// Moves (renames) an item. Fails with EEXIST when something already exists at the destination; the
// check and the rename are one atomic step. Across file systems the item is copied and the
// source removed afterwards.
Result<void> moveItem(const std::string& from, const std::string& to);
// Moves an item over whatever is at the destination in one atomic step: a reader of `to` sees
// either the old item or the new one, never neither.
Result<void> moveItemReplacing(const std::string& from, const std::string& to);

// Copies a file, a symbolic link (as a link) or a directory tree. Fails with EEXIST when the
// destination exists.
Result<void> copyItem(const std::string& from, const std::string& to);

// The whole content of a file.
Result<Data> readFile(const std::string& path);
// The whole content of a regular file, for files a user may have replaced by anything: the file
// is opened without blocking, so a FIFO or a device at the path cannot stall the caller. A
// directory fails with EISDIR; a FIFO, socket or device with EINVAL, described as "Not a regular
// file: <path>". Symbolic links are followed.
Result<Data> readRegularFile(const std::string& path);
// A regular file opened for reading as readRegularFile opens it (with the same failures), and its
// size at that moment, for readers that take it piece by piece.
struct RegularFile {
    FileDescriptor fd;
    std::uint64_t size = 0;
};
Result<RegularFile> openRegularFile(const std::string& path);
// Replaces the file's content so that readers see the old content or the new, never a mix or a
// truncated file, even across a crash: the bytes go to a temporary file in the same directory,
// which is flushed to disk and then renamed over the destination. A new file gets `mode` (less
// the umask); an existing file keeps its permission bits. A symbolic link stays in place and the
// file it points to is replaced.
Result<void> writeFileAtomically(
    const std::string& path, std::span<const std::uint8_t> bytes, std::uint32_t mode = 0644);
Result<void> writeFileAtomically(const std::string& path, std::string_view text, std::uint32_t mode = 0644);

// The directory for temporary files: $TMPDIR when set, else "/tmp"; no trailing slash.
std::string temporaryDirectory();
// The user's home directory: $HOME when set, else the password database's entry.
std::string homeDirectory();

// An XDG base directory: the environment variable's value when it holds an absolute path, else
// the home directory joined with `fallback` ("XDG_CONFIG_HOME", ".config" gives ~/.config).
std::string xdgDirectory(const char* variable, std::string_view fallback);

// A name that no other call in any process on this machine returns: random bits, the process id
// and a per-process counter, made only of upper-case hexadecimal digits and "-", so it can serve
// as a file name.
std::string globallyUniqueString();

// `directory` + "/" + `component`, with exactly one slash between them.
std::string appendingPathComponent(std::string_view directory, std::string_view component);

} // namespace vemo
