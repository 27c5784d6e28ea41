/*
 * Wraps POSIX calls in Result-returning file operations: existence and attribute queries,
 * directory creation and listing, removal, moving, copying, whole-file reads, atomic writes,
 * standard directory lookups and path joining. A move first tries a rename; on EXDEV it copies the
 * tree to a hidden sibling of the destination, renames that copy into place and only then removes
 * the source. Removal walks each directory through its open descriptor and never follows a link
 * inside it. An atomic write fills a sibling temporary file, syncs it, renames it over the target
 * and syncs the parent directory. Failures come back as POSIX errors naming the path the caller
 * gave.
 */
#include "vemo/platform/Files.h"

#include "vemo/core/FileDescriptor.h"
#include "vemo/platform/PosixError.h"
#include "vemo/platform/UUID.h"

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace vemo {

namespace {

// Trailing slashes are dropped first, so "a/b/" gives "a" and not "a/b". A run of slashes before
// the last name is skipped, so "a//b" gives "a". A bare name gives ".", and "/x" or "/" gives "/".
std::string parentDirectory(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    while (slash > 0 && path[slash - 1] == '/')
        --slash;
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

// Trailing slashes are ignored, so "a/b/" gives "b"; a path without a slash comes back whole.
std::string_view lastComponent(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A name next to `path` for work in progress: hidden, unique, and on the same file system, so
// that renaming it into place is atomic.
std::string siblingTemporaryPath(const std::string& path)
{
    // The result is ".<name>.<unique>.tmp"; the leading dot hides it from plain listings.
    std::string name = ".";
    name += lastComponent(path);
    name += '.';
    name += globallyUniqueString();
    name += ".tmp";
    return appendingPathComponent(parentDirectory(path), name);
}

Date modificationDateOf(const struct stat& st)
{
    // Seconds and nanoseconds are joined into fractional seconds: tv_sec 10 with tv_nsec 500000000
    // gives 10.5.
    return Date(static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

// The entry names of the directory open as `fd`, which stays open, without "." and "..".
Result<std::vector<std::string>> entryNames(int fd, const std::string& shownPath)
{
    // closedir closes the descriptor that fdopendir was given, so the listing reads through a
    // duplicate and the caller's descriptor stays open.
    int listFd = ::dup(fd);
    if (listFd < 0)
        return posixError(errno, shownPath);
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        // Saved first, because close may overwrite errno.
        int errnum = errno;
        ::close(listFd);
        return posixError(errnum, shownPath);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error and sets errno only on an error, so
    // errno is cleared before the loop and checked after it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    int readErrno = errno;
    ::closedir(dir);
    if (readErrno != 0)
        return posixError(readErrno, shownPath);
    return names;
}

// errno of renameat2(RENAME_NOREPLACE), or 0 on success. File systems without the flag answer
// EINVAL; for anything but a directory a hard link gives the same guarantee there.
int renameNoReplace(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the call fail with EEXIST rather than overwrite an existing
    // destination.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int errnum = errno;
    if (errnum != EINVAL)
        return errnum;
    struct stat st;
    // The hard-link fallback applies only to non-directories; lstat keeps a link from being judged
    // by its target. If lstat fails, the original EINVAL is returned.
    if (::lstat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return errnum;
    // link fails with EEXIST when `to` exists, which keeps the no-replace rule. EPERM, from file
    // systems without hard links, is reported as EINVAL, the same answer an unsupported flag
    // gives.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno == EPERM ? EINVAL : errno;
    // If the source cannot be unlinked, the new link is removed so the item does not end up under
    // both names.
    if (::unlink(from.c_str()) != 0) {
        int unlinkErrno = errno;
        ::unlink(to.c_str());
        return unlinkErrno;
    }
    return 0;
}

Result<void> writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path)
{
    // write may accept fewer bytes than offered, so the pointer and count advance by what was
    // written; EINTR is retried.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return posixError(errno, path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> copyFileContents(int in, int out, const std::string& from, const std::string& to)
{
    for (;;) {
        // With null offsets, both descriptors' offsets advance, and up to 1 GiB is asked for per
        // call; 0 means the input is exhausted. On a refusal the buffered loop below carries on
        // from the current offsets.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return {};
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Some file systems and older kernels refuse copy_file_range; copy through a buffer.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
            return posixError(errno, from, to);
        break;
    }
    // A 64 KiB buffer is used for the read/write fallback.
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return posixError(errno, from);
        }
        if (n == 0)
            return {};
        if (auto written = writeAll(out, buffer.data(), static_cast<std::size_t>(n), to); !written)
            return written;
    }
}

Result<void> copyRegularFile(const std::string& from, const std::string& to, const struct stat& st)
{
    // O_NOFOLLOW makes the open fail if `from` has become a symbolic link since the caller's
    // lstat.
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        return posixError(errno, from);
    // O_EXCL never overwrites an existing file; mode 0600 keeps the copy private until the
    // source's mode is applied.
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out)
        return posixError(errno, to);
    auto copied = copyFileContents(in.get(), out.get(), from, to);
    if (copied) {
        // Access and modification times are copied from the source. They and the mode are set
        // after the content, so the writes do not disturb them.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0)
            copied = posixError(errno, to);
    }
    // close can report a deferred write error, so its result counts as well.
    if (copied && ::close(out.release()) != 0)
        copied = posixError(errno, to);
    // On any failure after `to` was created, the partial copy is removed.
    if (!copied)
        ::unlink(to.c_str());
    return copied;
}

// Declared ahead because copyDirectory and copyTree call each other.
Result<void> copyTree(const std::string& from, const std::string& to);

Result<void> copyDirectory(const std::string& from, const std::string& to, const struct stat& st)
{
    // The listing is taken before the destination exists, so a destination inside the source is
    // not among the names copied.
    auto names = contentsOfDirectory(from);
    if (!names)
        return names.error();

    // Owner-writable while it is filled; the source's mode is applied at the end.
    if (::mkdir(to.c_str(), (st.st_mode & 07777) | 0700) != 0)
        return posixError(errno, to);
    // A default Result is success, so an empty directory goes straight on to the final chmod.
    Result<void> result;
    for (const auto& name : *names) {
        result = copyTree(appendingPathComponent(from, name), appendingPathComponent(to, name));
        if (!result)
            break;
    }
    if (result && ::chmod(to.c_str(), st.st_mode & 07777) != 0)
        result = posixError(errno, to);
    // The partial copy is removed on failure. The removal's own error is dropped so the first
    // error is the one reported.
    if (!result)
        (void)removeItem(to);
    return result;
}

Result<void> copyTree(const std::string& from, const std::string& to)
{
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return posixError(errno, from);
    if (S_ISREG(st.st_mode))
        return copyRegularFile(from, to, st);
    if (S_ISDIR(st.st_mode))
        return copyDirectory(from, to, st);
    // A symbolic link is recreated with the same target text, never followed.
    if (S_ISLNK(st.st_mode)) {
        // A link's st_size is its target's length. The extra byte lets a target that grew since
        // lstat be noticed, because readlink then fills the whole buffer.
        std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0)
            return posixError(errno, from);
        if (static_cast<std::size_t>(n) >= target.size())
            return posixError(ENAMETOOLONG, from); // the link changed while it was read
        // readlink does not add a terminator.
        target[static_cast<std::size_t>(n)] = '\0';
        if (::symlink(target.data(), to.c_str()) != 0)
            return posixError(errno, to);
        return {};
    }
    // FIFOs, sockets and devices are not copied.
    return posixError(ENOTSUP, from);
}

// Empties the directory open as `fd` without following any symbolic link inside it, so a link
// planted in the tree can never make the removal reach outside it.
Result<void> removeDirectoryContents(FileDescriptor fd, const std::string& shownPath)
{
    // All names are collected before any entry is removed.
    auto names = entryNames(fd.get(), shownPath);
    if (!names)
        return names.error();

    for (const auto& name : *names) {
        // With flags 0, unlinkat removes any non-directory, a symbolic link included, without
        // touching its target. ENOENT means the entry is already gone. For a directory, Linux
        // answers EISDIR and POSIX allows EPERM, so both lead to the recursive branch.
        if (::unlinkat(fd.get(), name.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        std::string childPath = appendingPathComponent(shownPath, name);
        if (errno != EISDIR && errno != EPERM)
            return posixError(errno, childPath);
        // O_DIRECTORY with O_NOFOLLOW refuses a link or a non-directory put in the entry's place.
        // ENOTDIR here is reported as EPERM.
        FileDescriptor child(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child)
            return posixError(errno == ENOTDIR ? EPERM : errno, childPath);
        // The child descriptor moves into the call and closes when it returns, so open descriptors
        // grow only with depth.
        if (auto emptied = removeDirectoryContents(std::move(child), childPath); !emptied)
            return emptied;
        // AT_REMOVEDIR removes the directory just emptied; ENOENT is tolerated as above.
        if (::unlinkat(fd.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return posixError(errno, childPath);
    }
    return {};
}

enum class Replace { No, Yes };

// A move between file systems: copy next to the destination, rename the copy into place (so
// the destination never holds a partial item), then remove the source.
Result<void> moveAcrossFileSystems(const std::string& from, const std::string& to, Replace replace)
{
    // With Replace::No an existing destination stops the move before any copying. renameNoReplace
    // still guards against one appearing meanwhile.
    if (replace == Replace::No && ::access(to.c_str(), F_OK) == 0)
        return posixError(EEXIST, from, to);
    // Staging next to the destination keeps the final rename within one file system.
    std::string staging = siblingTemporaryPath(to);
    if (auto copied = copyTree(from, staging); !copied)
        return copied;
    int errnum = 0;
    if (replace == Replace::Yes) {
        // rename replaces an existing file or empty directory at `to` in one step.
        if (::rename(staging.c_str(), to.c_str()) != 0)
            errnum = errno;
    } else {
        errnum = renameNoReplace(staging, to);
    }
    if (errnum != 0) {
        (void)removeItem(staging);
        return posixError(errnum, from, to);
    }
    // The source goes only after the destination is in place. If removing it fails, the item
    // exists at both paths and that error is returned.
    return removeItem(from);
}

} // namespace

// stat follows links, so a dangling symbolic link counts as absent.
bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat describes a link itself; for other kinds, type keeps its default. A link's size is its
// target's length.
Result<FileAttributes> attributesOfItem(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return posixError(errno, path);
    FileAttributes attributes;
    if (S_ISREG(st.st_mode))
        attributes.type = FileType::Regular;
    else if (S_ISDIR(st.st_mode))
        attributes.type = FileType::Directory;
    else if (S_ISLNK(st.st_mode))
        attributes.type = FileType::SymbolicLink;
    attributes.size = static_cast<std::uint64_t>(st.st_size);
    attributes.modificationDate = modificationDateOf(st);
    // The low 12 bits: the read/write/execute bits plus setuid, setgid and sticky.
    attributes.permissions = st.st_mode & 07777;
    return attributes;
}

// With intermediates, "a/b/c" with only "a" missing runs: mkdir "a/b/c" gives ENOENT, recurse to
// "a/b" which gives ENOENT, recurse to "a" which succeeds, then "a/b", then "a/b/c". Without
// intermediates, any mkdir error, EEXIST included, is returned.
Result<void> createDirectory(const std::string& path, bool withIntermediates, std::uint32_t mode)
{
    if (path.empty())
        return posixError(ENOENT, path);
    if (::mkdir(path.c_str(), mode) == 0)
        return {};
    int errnum = errno;
    if (!withIntermediates)
        return posixError(errnum, path);
    if (errnum == EEXIST) {
        // Another process may have created it a moment ago; only a non-directory is a failure.
        return isDirectory(path) ? Result<void>() : posixError(EEXIST, path);
    }
    if (errnum != ENOENT)
        return posixError(errnum, path);
    std::string parent = parentDirectory(path);
    // Stop at ".", "/" or the path itself, where there is no parent left to create, and report
    // ENOENT.
    if (parent == path || parent == "." || parent == "/")
        return posixError(errnum, path);
    if (auto created = createDirectory(parent, true, mode); !created)
        return created;
    // EEXIST is accepted here too, since another process may have made it between the calls.
    if (::mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && isDirectory(path)))
        return {};
    return posixError(errno, path);
}

Result<std::vector<std::string>> contentsOfDirectory(const std::string& path)
{
    // Names come in readdir order, unsorted.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return posixError(errno, path);
    return entryNames(fd.get(), path);
}

// lstat makes a symbolic link to a directory be unlinked itself, never emptied.
Result<void> removeItem(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return posixError(errno, path);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0)
            return posixError(errno, path);
        return {};
    }
    // O_NOFOLLOW makes the open fail if the directory was replaced by a link after lstat.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return posixError(errno, path);
    if (auto emptied = removeDirectoryContents(std::move(fd), path); !emptied)
        return emptied;
    // rmdir fails, for example with ENOTEMPTY, if an entry appeared while the contents were being
    // removed.
    if (::rmdir(path.c_str()) != 0)
        return posixError(errno, path);
    return {};
}

// Never overwrites. Errors other than EXDEV, EEXIST included, are returned unchanged.
Result<void> moveItem(const std::string& from, const std::string& to)
{
    int errnum = renameNoReplace(from, to);
    if (errnum == 0)
        return {};
    if (errnum == EXDEV)
        return moveAcrossFileSystems(from, to, Replace::No);
    return posixError(errnum, from, to);
}

// Within one file system, rename replaces the destination atomically.
Result<void> moveItemReplacing(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return {};
    if (errno == EXDEV)
        return moveAcrossFileSystems(from, to, Replace::Yes);
    return posixError(errno, from, to);
}

// lstat counts even a dangling link at `to` as existing. Below this, O_EXCL, mkdir and symlink
// also refuse to overwrite.
Result<void> copyItem(const std::string& from, const std::string& to)
{
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0)
        return posixError(EEXIST, from, to);
    return copyTree(from, to);
}

namespace {

// Everything left to read from `fd`; `sizeHint` bytes are reserved up front.
Result<Data> readToEnd(int fd, std::size_t sizeHint, const std::string& path)
{
    // The reservation avoids regrowth when the size is known. Reading goes on until read returns
    // 0, so a file that changed size since fstat is read as it is now.
    Data bytes;
    bytes.reserve(sizeHint);
    std::uint8_t buffer[1 << 14];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return posixError(errno, path);
        }
        if (n == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

} // namespace

// Any kind of file is read; only a regular file's size is used as the hint, and others get 0.
Result<Data> readFile(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return posixError(errno, path);
    struct stat st;
    bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    return readToEnd(fd.get(), regular ? static_cast<std::size_t>(st.st_size) : 0, path);
}

Result<RegularFile> openRegularFile(const std::string& path)
{
    // Opening a FIFO for reading waits for a writer, and a device may never answer: open without
    // waiting, look at what it is, and only then read (O_NONBLOCK changes nothing for a regular
    // file).
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return posixError(errno, path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return posixError(errno, path);
    // A directory is reported as EISDIR, and any other non-regular kind as EINVAL with the path in
    // userInfo.
    if (S_ISDIR(st.st_mode))
        return posixError(EISDIR, path);
    if (!S_ISREG(st.st_mode)) {
        Dictionary userInfo;
        userInfo.set(kFilePathErrorKey, path);
        return Error(kPOSIXErrorDomain, EINVAL, "Not a regular file: " + path, nullptr, std::move(userInfo));
    }
    // size is taken at open time and is only a hint for later reads.
    return RegularFile {std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// openRegularFile rejects FIFOs and devices before any read can block.
Result<Data> readRegularFile(const std::string& path)
{
    auto file = openRegularFile(path);
    if (!file)
        return file.error();
    return readToEnd(file->fd.get(), static_cast<std::size_t>(file->size), path);
}

// Every error names shownPath, even when a link was resolved to another file.
Result<void> writeFileAtomically(const std::string& shownPath, std::span<const std::uint8_t> bytes, std::uint32_t mode)
{
    if (shownPath.empty())
        return posixError(ENOENT, shownPath);
    // A symbolic link (a settings file kept in a dotfiles folder, say) stays a link: the file it
    // points to is the one replaced.
    std::string path = shownPath;
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // realpath resolves every link in the chain. If it fails, for example on a dangling link,
        // `path` stays the link, and the rename below replaces the link itself.
        if (char* target = ::realpath(path.c_str(), nullptr)) {
            path = target;
            ::free(target);
        }
    }
    std::string staging = siblingTemporaryPath(path);
    // The staging name is unique and O_EXCL never reuses an existing file. `mode` applies, subject
    // to umask, only when no regular file exists yet.
    FileDescriptor fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd)
        return posixError(errno, shownPath);

    auto result = writeAll(fd.get(), bytes.data(), bytes.size(), shownPath);
    struct stat existing;
    // An existing regular file's permission bits carry over to the replacement; fchmod is not
    // subject to umask.
    if (result && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
        && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
        result = posixError(errno, shownPath);
    // The data is synced before the rename, so the new name never points at content not yet on
    // disk.
    if (result && ::fsync(fd.get()) != 0)
        result = posixError(errno, shownPath);
    if (result && ::close(fd.release()) != 0)
        result = posixError(errno, shownPath);
    // rename swaps the file in one step, so readers see either the old content or the new.
    if (result && ::rename(staging.c_str(), path.c_str()) != 0)
        result = posixError(errno, shownPath);
    // On any failure the staging file is removed and the target is left untouched.
    if (!result) {
        ::unlink(staging.c_str());
        return result;
    }

    // The rename itself lives in the directory; flush it too so the new content survives a crash.
    // File systems that cannot sync a directory (EINVAL) have nothing to flush.
    FileDescriptor directory(::open(parentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A directory that cannot be opened is skipped, and EROFS, like EINVAL, is not counted as a
    // failure.
    if (directory && ::fsync(directory.get()) != 0 && errno != EINVAL && errno != EROFS)
        return posixError(errno, shownPath);
    return {};
}

Result<void> writeFileAtomically(const std::string& path, std::string_view text, std::uint32_t mode)
{
    // The text's bytes are written as they are, with no terminator.
    return writeFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

std::string temporaryDirectory()
{
    const char* tmpdir = ::getenv("TMPDIR");
    // TMPDIR is used only if it is set, non-empty and names a directory. Trailing slashes are
    // trimmed but "/" is kept, so "/var/tmp//" gives "/var/tmp".
    if (tmpdir && *tmpdir && isDirectory(tmpdir)) {
        std::string_view dir = tmpdir;
        while (dir.size() > 1 && dir.back() == '/')
            dir.remove_suffix(1);
        return std::string(dir);
    }
    return "/tmp";
}

std::string homeDirectory()
{
    const char* home = ::getenv("HOME");
    if (home && *home)
        return home;
    // HOME is tried first. The password entry follows, with a buffer starting at the sysconf hint
    // or 16384 bytes and doubling while the lookup answers ERANGE.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    // The last resort when neither source gives a home.
    return "/";
}

std::string xdgDirectory(const char* variable, std::string_view fallback)
{
    const char* value = std::getenv(variable);
    // Only an absolute value is used. Otherwise `fallback` goes under the home directory, for
    // example ".config" gives "<home>/.config".
    if (value && *value == '/')
        return value;
    return appendingPathComponent(homeDirectory(), fallback);
}

std::string globallyUniqueString()
{
    // The random part keeps names apart across processes and reboots, the pid and counter make
    // uniqueness within one run certain rather than probable.
    static std::atomic<std::uint64_t> counter {0};
    char suffix[48];
    // The suffix is the pid and counter in hex: pid 255 and counter 1 give "-FF-0000000000000001".
    // Relaxed ordering is enough because only the increment must be atomic.
    std::snprintf(suffix, sizeof suffix, "-%X-%016llX", static_cast<unsigned>(::getpid()),
        static_cast<unsigned long long>(counter.fetch_add(1, std::memory_order_relaxed)));
    return uuidString() + suffix;
}

std::string appendingPathComponent(std::string_view directory, std::string_view component)
{
    // Leading slashes on the component are dropped so it always joins as relative, and trailing
    // slashes on the directory are trimmed. ("a/", "/b") gives "a/b" and ("/", "x") gives "/x"; an
    // empty directory returns the component alone.
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    if (directory.empty())
        return std::string(component);
    while (!directory.empty() && directory.back() == '/')
        directory.remove_suffix(1);
    std::string path(directory);
    path += '/';
    path += component;
    return path;
}

} // namespace vemo
