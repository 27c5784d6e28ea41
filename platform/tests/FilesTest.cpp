/*
 * Tests the file helpers, each against a fresh ScratchDirectory: existence and attribute queries,
 * directory creation, removal, moves with and without replacement, copies, whole-file reads and
 * atomic writes, and the path, temporary-directory, home-directory and unique-name helpers. Most
 * tests build a small tree of real files, symbolic links or FIFOs, call one helper, and then check
 * both the returned result or POSIX error and the state left on disk. Concurrency tests run
 * threads against shared paths, count failures in atomics, and join every thread before asserting.
 */
#include "vemo/platform/Files.h"

#include "TestSupport.h"
#include "vemo/platform/InputStream.h"
#include "vemo/platform/PosixError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <errno.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vemo;
using vemo::testing::ScopedEnvironment;
using vemo::testing::ScratchDirectory;
using vemo::testing::textOf;

namespace {

void writeText(const std::string& path, std::string_view text)
{
    // Fails the test when the setup write fails. Because ASSERT_TRUE returns only from this
    // helper, the caller keeps running, and later checks may then report follow-on failures.
    ASSERT_TRUE(writeFileAtomically(path, text)) << path;
}

std::string readText(const std::string& path)
{
    auto bytes = readFile(path);
    // A failed read becomes the error description in angle brackets. A comparison with expected
    // content then fails with a readable message instead of dereferencing an empty result.
    if (!bytes)
        return "<" + bytes.error().localizedDescription() + ">";
    return textOf(*bytes);
}

std::vector<std::string> directoryEntries(const std::string& path)
{
    // On failure this returns a one-element list holding the bracketed description, which never
    // equals a list of real names.
    auto names = contentsOfDirectory(path);
    if (!names)
        return {"<" + names.error().localizedDescription() + ">"};
    // The listing order of contentsOfDirectory is not relied on, so the names are sorted before
    // tests compare whole lists.
    std::sort(names->begin(), names->end());
    return *names;
}

void expectPosixError(const Error& error, int code, const std::string& description)
{
    // Each expected description has the form "reason: path", for example "File exists: <dir>/a".
    // The path part therefore checks which path the error names.
    EXPECT_EQ(error.domain(), kPOSIXErrorDomain);
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.localizedDescription(), description);
}

} // namespace

TEST(Files, ExistenceFollowsSymbolicLinks)
{
    ScratchDirectory dir;
    writeText(dir / "file", "x");
    ASSERT_TRUE(createDirectory(dir / "folder"));
    // Absolute link target, so the link resolves no matter what the current directory is.
    ASSERT_EQ(::symlink((dir / "folder").c_str(), (dir / "link-to-folder").c_str()), 0);
    // Nothing named "gone" is ever created, so this link dangles.
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);

    // Each row gives an expected existence and directory flag. The table shows that both queries
    // follow links: a link to a folder counts as a directory, while a dangling link counts as
    // missing, just like a path never created.
    struct Row {
        const char* name;
        bool exists;
        bool directory;
    } rows[] = {
        {"file", true, false},
        {"folder", true, true},
        {"link-to-folder", true, true},
        {"dangling", false, false},
        {"missing", false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fileExists(dir / row.name), row.exists) << row.name;
        EXPECT_EQ(isDirectory(dir / row.name), row.directory) << row.name;
    }
}

TEST(Files, AttributesDescribeTheItemItself)
{
    ScratchDirectory dir;
    writeText(dir / "file", "12345");
    // The mode is set explicitly so the 0640 check below does not depend on the process umask.
    ASSERT_EQ(::chmod((dir / "file").c_str(), 0640), 0);
    // A relative target "file" resolves inside dir, so the link works, yet attributesOfItem must
    // report the link itself.
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);

    auto attributes = attributesOfItem(dir / "file");
    ASSERT_TRUE(attributes) << attributes.error().toString();
    EXPECT_EQ(attributes->type, FileType::Regular);
    EXPECT_EQ(attributes->size, 5u);
    EXPECT_EQ(attributes->permissions, 0640u);
    // The file was just written, so its modification time is expected within 60 seconds of now.
    EXPECT_NEAR(attributes->modificationDate.secondsSince1970(), Date::now().secondsSince1970(), 60);

    auto link = attributesOfItem(dir / "link");
    ASSERT_TRUE(link);
    // The link reports SymbolicLink rather than Regular, so attributesOfItem does not follow
    // links, unlike fileExists and isDirectory.
    EXPECT_EQ(link->type, FileType::SymbolicLink);
    EXPECT_EQ(attributesOfItem(dir.path())->type, FileType::Directory);

    auto missing = attributesOfItem(dir / "missing");
    ASSERT_FALSE(missing);
    expectPosixError(missing.error(), ENOENT, "No such file or directory: " + dir / "missing");
    // The failing path is also stored as text in the error's user info under kFilePathErrorKey,
    // separate from the description.
    EXPECT_EQ(*missing.error().userInfoValue(kFilePathErrorKey)->text(), dir / "missing");
}

TEST(Files, CreateDirectoryWithAndWithoutIntermediates)
{
    ScratchDirectory dir;
    // The doubled and trailing slashes check that redundant separators are accepted when
    // intermediates are created.
    std::string deep = dir / "a/b//c/";
    ASSERT_TRUE(createDirectory(deep));
    EXPECT_TRUE(isDirectory(dir / "a/b/c"));
    // With intermediates, which is the default argument, an already existing directory counts as
    // success.
    EXPECT_TRUE(createDirectory(deep)) << "an existing directory is success with intermediates";

    // Without intermediates, the same existing directory is an EEXIST error naming the path.
    auto again = createDirectory(dir / "a", false);
    ASSERT_FALSE(again);
    expectPosixError(again.error(), EEXIST, "File exists: " + dir / "a");

    // A missing parent without intermediates fails with ENOENT, and the check after it confirms
    // that no parent was created as a side effect.
    auto noParent = createDirectory(dir / "x/y", false);
    ASSERT_FALSE(noParent);
    EXPECT_EQ(noParent.error().code(), ENOENT);
    EXPECT_FALSE(fileExists(dir / "x"));

    writeText(dir / "file", "x");
    // A regular file in the way is EEXIST even with intermediates; an existing path only counts as
    // success when it is a directory.
    auto overFile = createDirectory(dir / "file");
    ASSERT_FALSE(overFile);
    EXPECT_EQ(overFile.error().code(), EEXIST);
    // A file in the middle of the path gives ENOTDIR instead of a directory created beside it.
    auto underFile = createDirectory(dir / "file/sub/dir");
    ASSERT_FALSE(underFile);
    EXPECT_EQ(underFile.error().code(), ENOTDIR);
}

TEST(Files, CreateDirectoryRacesWithItself)
{
    // Several creators of overlapping paths must all succeed, as when two processes start at once.
    ScratchDirectory dir;
    std::atomic<int> failures {0};
    std::vector<std::thread> threads;
    // Threads 0 and 2 build ".../r0" and threads 1 and 3 build ".../r1". So for each i, every full
    // path is created by two threads at once, and the shared "pi/q" prefix by all four. Losing a
    // race on any level must still report success.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (!createDirectory(dir / ("p" + std::to_string(i) + "/q/r" + std::to_string(t % 2))))
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
}

TEST(Files, RemoveItemRemovesTreesWithoutFollowingLinks)
{
    ScratchDirectory dir;
    ScratchDirectory outside;
    writeText(outside / "precious", "keep me");
    ASSERT_TRUE(createDirectory(dir / "tree/a/b"));
    writeText(dir / "tree/top", "1");
    writeText(dir / "tree/a/b/leaf", "2");
    // A link inside the tree points at a second scratch directory, so a recursive removal that
    // followed links would delete "precious".
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "tree/a/escape").c_str()), 0);
    ASSERT_TRUE(removeItem(dir / "tree"));
    EXPECT_FALSE(fileExists(dir / "tree"));
    EXPECT_EQ(readText(outside / "precious"), "keep me");

    // A link to a directory is removed as a link.
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "link").c_str()), 0);
    // Removing a link to a directory must unlink only the link; the checks below confirm that the
    // target directory and its file survive.
    ASSERT_TRUE(removeItem(dir / "link"));
    EXPECT_TRUE(isDirectory(outside.path()));
    EXPECT_EQ(readText(outside / "precious"), "keep me");

    auto missing = removeItem(dir / "missing");
    ASSERT_FALSE(missing);
    // Removing a missing item fails with ENOENT rather than counting as success.
    expectPosixError(missing.error(), ENOENT, "No such file or directory: " + dir / "missing");
}

TEST(Files, MoveRefusesAnExistingDestination)
{
    ScratchDirectory dir;
    writeText(dir / "new", "new");
    writeText(dir / "old", "old");

    auto refused = moveItem(dir / "new", dir / "old");
    ASSERT_FALSE(refused);
    // The description names both paths as "source -> destination". Neither file is touched, as the
    // two reads below confirm.
    expectPosixError(refused.error(), EEXIST, "File exists: " + dir / "new" + " -> " + dir / "old");
    // The destination is stored in the user info under kDestinationFilePathErrorKey, next to the
    // source path.
    EXPECT_EQ(*refused.error().userInfoValue(kDestinationFilePathErrorKey)->text(), dir / "old");
    EXPECT_EQ(readText(dir / "old"), "old");
    EXPECT_EQ(readText(dir / "new"), "new");

    // Even a dangling link occupies the destination.
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    // The dangling link's target does not exist, yet the move is still refused, so the check is on
    // the name itself and does not resolve the link.
    EXPECT_FALSE(moveItem(dir / "new", dir / "dangling"));

    ASSERT_TRUE(moveItem(dir / "new", dir / "moved"));
    EXPECT_FALSE(fileExists(dir / "new"));
    EXPECT_EQ(readText(dir / "moved"), "new");

    ASSERT_TRUE(createDirectory(dir / "folder/inner"));
    // Directories move with their contents.
    ASSERT_TRUE(moveItem(dir / "folder", dir / "renamed"));
    EXPECT_TRUE(isDirectory(dir / "renamed/inner"));

    auto missing = moveItem(dir / "missing", dir / "anywhere");
    ASSERT_FALSE(missing);
    // A missing source fails with ENOENT.
    EXPECT_EQ(missing.error().code(), ENOENT);
}

TEST(Files, MoveWithoutReplaceLetsExactlyOneOfManyMoversWin)
{
    ScratchDirectory dir;
    // Eight files race to be moved onto one shared name.
    constexpr int kMovers = 8;
    for (int i = 0; i < kMovers; ++i)
        writeText(dir / ("candidate" + std::to_string(i)), std::to_string(i));
    std::atomic<int> winners {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kMovers; ++i) {
        threads.emplace_back([&, i] {
            // Each thread moves its own candidate onto "target". Only a move that did not find an
            // existing destination counts as a win.
            if (moveItem(dir / ("candidate" + std::to_string(i)), dir / "target"))
                ++winners;
        });
    }
    for (auto& thread : threads)
        thread.join();
    // With no replacement, exactly one mover can win.
    EXPECT_EQ(winners, 1);
    // Expected count: the one winner's file now named "target", plus the seven losers' candidates
    // left in place, makes 8 entries.
    EXPECT_EQ(directoryEntries(dir.path()).size(), static_cast<std::size_t>(kMovers));
}

TEST(Files, ReplacingMoveSwapsAtomically)
{
    ScratchDirectory dir;
    const std::string versionA(4096, 'a');
    const std::string versionB(4096, 'b');
    writeText(dir / "current", versionA);

    // A reader must always find the destination, holding one whole version.
    std::atomic<bool> done {false};
    std::atomic<int> bad {0};
    // Any read that is not one whole version counts as bad. That includes the bracketed error text
    // a reader would get if "current" were ever missing.
    std::thread reader([&] {
        while (!done) {
            auto text = readText(dir / "current");
            if (text != versionA && text != versionB)
                ++bad;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Even i stages version B and odd i stages version A, so the destination flips between the
        // two versions 300 times.
        writeText(dir / "staged", i % 2 ? versionA : versionB);
        ASSERT_TRUE(moveItemReplacing(dir / "staged", dir / "current"));
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_FALSE(fileExists(dir / "staged"));
    // Each replacing move consumes "staged", so no file other than "current" may remain.
    EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string> {"current"});
}

TEST(Files, MovesAcrossFileSystems)
{
    ScratchDirectory dir;
    const std::string other = "/dev/shm";
    struct stat a, b;
    // The test needs a second file system for the move to cross devices. It skips when /dev/shm is
    // on the same device or is not writable.
    if (::stat(dir.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev
        || ::access(other.c_str(), W_OK) != 0)
        GTEST_SKIP() << "needs a writable " << other << " on another file system than " << dir.path();

    // A unique name keeps concurrent or leftover runs from colliding in the shared /dev/shm.
    std::string remote = other + "/vemo-move-" + globallyUniqueString();
    ASSERT_TRUE(createDirectory(remote + "/sub"));
    writeText(remote + "/sub/file", "payload");
    ASSERT_EQ(::chmod((remote + "/sub/file").c_str(), 0600), 0);

    writeText(dir / "taken", "x");
    // Across devices the destination check must still refuse an existing file before copying
    // anything.
    auto refused = moveItem(remote, dir / "taken");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), EEXIST);
    EXPECT_TRUE(isDirectory(remote)) << "a refused move keeps the source";

    ASSERT_TRUE(moveItem(remote, dir / "arrived"));
    EXPECT_FALSE(fileExists(remote));
    EXPECT_EQ(readText(dir / "arrived/sub/file"), "payload");
    // A cross-device move copies contents and keeps the file mode, here 0600.
    EXPECT_EQ(attributesOfItem(dir / "arrived/sub/file")->permissions, 0600u);

    // The pid in the staged name keeps parallel test processes from sharing this file in /dev/shm.
    writeText(other + "/vemo-replace-" + std::to_string(::getpid()), "fresh");
    ASSERT_TRUE(moveItemReplacing(other + "/vemo-replace-" + std::to_string(::getpid()), dir / "taken"));
    EXPECT_EQ(readText(dir / "taken"), "fresh");
    // No staging copies are left next to the destination.
    EXPECT_EQ(directoryEntries(dir.path()), (std::vector<std::string> {"arrived", "taken"}));
}

TEST(Files, CopyItemCopiesTreesLinksAndModes)
{
    ScratchDirectory dir;
    ASSERT_TRUE(createDirectory(dir / "src/inner"));
    writeText(dir / "src/inner/secret", "s3cret");
    ASSERT_EQ(::chmod((dir / "src/inner/secret").c_str(), 0600), 0);
    // The link target is relative, so after copying it resolves to the copied file inside dst.
    ASSERT_EQ(::symlink("inner/secret", (dir / "src/link").c_str()), 0);

    ASSERT_TRUE(copyItem(dir / "src", dir / "dst"));
    EXPECT_EQ(readText(dir / "dst/inner/secret"), "s3cret");
    EXPECT_EQ(attributesOfItem(dir / "dst/inner/secret")->permissions, 0600u);
    // The link is copied as a link, not as the file it points to.
    EXPECT_EQ(attributesOfItem(dir / "dst/link")->type, FileType::SymbolicLink);
    // Reading through the copied link reaches the copied secret.
    EXPECT_EQ(readText(dir / "dst/link"), "s3cret");
    // The source is left intact by the copy.
    EXPECT_EQ(readText(dir / "src/inner/secret"), "s3cret");

    auto refused = copyItem(dir / "src/inner/secret", dir / "dst/inner/secret");
    ASSERT_FALSE(refused);
    // copyItem refuses an existing destination with EEXIST, as moveItem does.
    EXPECT_EQ(refused.error().code(), EEXIST);
}

TEST(Files, WholeFileReadAndAtomicWrite)
{
    ScratchDirectory dir;
    // The zero and 0xFF bytes check that binary content round-trips, with no text handling.
    Data binary {0x00, 0xFF, 0x10, 0x00};
    ASSERT_TRUE(writeFileAtomically(dir / "data", binary));
    EXPECT_EQ(*readFile(dir / "data"), binary);

    // Replacing keeps the file's permission bits, so a private file stays private.
    ASSERT_EQ(::chmod((dir / "data").c_str(), 0600), 0);
    ASSERT_TRUE(writeFileAtomically(dir / "data", std::string_view("second")));
    EXPECT_EQ(readText(dir / "data"), "second");
    EXPECT_EQ(attributesOfItem(dir / "data")->permissions, 0600u);

    // A link keeps pointing at the file, which gets the new content.
    ASSERT_EQ(::symlink("data", (dir / "link").c_str()), 0);
    // Writing through a link replaces the file it points at rather than the link itself.
    ASSERT_TRUE(writeFileAtomically(dir / "link", std::string_view("through the link")));
    EXPECT_EQ(attributesOfItem(dir / "link")->type, FileType::SymbolicLink);
    EXPECT_EQ(readText(dir / "data"), "through the link");
    ASSERT_TRUE(removeItem(dir / "link"));

    // An empty payload still creates the file.
    ASSERT_TRUE(writeFileAtomically(dir / "empty", std::string_view()));
    EXPECT_TRUE(readFile(dir / "empty")->empty());
    // No temporary files from the earlier writes are left in the directory.
    EXPECT_EQ(directoryEntries(dir.path()), (std::vector<std::string> {"data", "empty"}));

    auto noFolder = writeFileAtomically(dir / "missing/file", std::string_view("x"));
    ASSERT_FALSE(noFolder);
    // The ENOENT description names the target file, not a temporary name used during the write.
    expectPosixError(noFolder.error(), ENOENT, "No such file or directory: " + dir / "missing/file");

    ASSERT_TRUE(createDirectory(dir / "folder"));
    auto readFolder = readFile(dir / "folder");
    ASSERT_FALSE(readFolder);
    // Reading a directory fails with EISDIR.
    expectPosixError(readFolder.error(), EISDIR, "Is a directory: " + dir / "folder");
    auto writeFolder = writeFileAtomically(dir / "folder", std::string_view("x"));
    ASSERT_FALSE(writeFolder);
    // Writing over a directory is also refused with EISDIR.
    EXPECT_EQ(writeFolder.error().code(), EISDIR);
    EXPECT_EQ(directoryEntries(dir.path()), (std::vector<std::string> {"data", "empty", "folder"}))
        << "a failed write leaves no temporary file behind";
}

// readRegularFile, and the file stream of request bodies, which opens files the same way.
TEST(Files, ReadRegularFileNeverWaitsOnWhatIsNotOne)
{
    // No process ever opens the FIFO for writing, so a plain blocking open of it for reading would
    // wait forever. The rows below expect an immediate error instead.
    ScratchDirectory dir;
    writeText(dir / "file", "content");
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", (dir / "link-to-fifo").c_str()), 0);
    ASSERT_TRUE(createDirectory(dir / "folder"));

    EXPECT_EQ(textOf(*readRegularFile(dir / "file")), "content");
    // A link to a regular file is followed and read like the file.
    EXPECT_EQ(textOf(*readRegularFile(dir / "link")), "content");
    auto stream = InputStream::fromFile(dir / "link");
    ASSERT_TRUE(stream);
    // The stream length of 7 is the byte count of "content", read through the link.
    EXPECT_EQ((*stream)->length(), 7u);
    struct Row {
        std::string path;
        int code;
        std::string description;
    };
    // The FIFO, the link to it and /dev/null are all EINVAL "Not a regular file". A folder is
    // EISDIR and a missing path is ENOENT. Each description carries the path as given, including
    // the link's own path.
    for (const Row& row : {
             Row {dir / "fifo", EINVAL, "Not a regular file: " + dir / "fifo"},
             Row {dir / "link-to-fifo", EINVAL, "Not a regular file: " + dir / "link-to-fifo"},
             Row {"/dev/null", EINVAL, "Not a regular file: /dev/null"},
             Row {dir / "folder", EISDIR, "Is a directory: " + dir / "folder"},
             Row {dir / "missing", ENOENT, "No such file or directory: " + dir / "missing"},
         }) {
        // readRegularFile and InputStream::fromFile must reject each row with the same code and
        // description.
        auto read = readRegularFile(row.path);
        ASSERT_FALSE(read) << row.path;
        expectPosixError(read.error(), row.code, row.description);
        auto opened = InputStream::fromFile(row.path);
        ASSERT_FALSE(opened) << row.path;
        expectPosixError(opened.error(), row.code, row.description);
    }
}

TEST(Files, AtomicWriteNeverShowsAPartialFile)
{
    ScratchDirectory dir;
    const std::string small(10, 's');
    // 1 << 18 gives a 262144-byte version, large enough that a write in several steps could be
    // seen half done.
    const std::string large(1 << 18, 'L');
    writeText(dir / "settings", small);
    std::atomic<bool> done {false};
    std::atomic<int> bad {0};
    std::thread reader([&] {
        while (!done) {
            auto text = readText(dir / "settings");
            if (text != small && text != large)
                ++bad;
        }
    });
    // Even i writes the large version and odd i writes the small one, so the size changes on every
    // one of the 40 writes.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(writeFileAtomically(dir / "settings", i % 2 ? std::string_view(small) : std::string_view(large)));
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0);
}

TEST(Files, TemporaryDirectoryHonoursTMPDIR)
{
    ScratchDirectory dir;
    // TMPDIR rows: unset and empty both give /tmp, trailing slashes are dropped, and a path that
    // does not exist falls back to /tmp.
    struct Row {
        std::optional<std::string> tmpdir;
        std::string expected;
    } rows[] = {
        {std::nullopt, "/tmp"},
        {"", "/tmp"},
        {dir.path() + "//", dir.path()},
        {dir / "does-not-exist", "/tmp"},
    };
    for (const auto& row : rows) {
        // ScopedEnvironment sets the variable, or unsets it for nullopt, only for this iteration.
        ScopedEnvironment env("TMPDIR", row.tmpdir);
        EXPECT_EQ(temporaryDirectory(), row.expected) << row.tmpdir.value_or("<unset>");
    }
}

TEST(Files, HomeDirectoryFallsBackToThePasswordDatabase)
{
    {
        ScopedEnvironment env("HOME", "/home/someone");
        // A set HOME is returned as is.
        EXPECT_EQ(homeDirectory(), "/home/someone");
    }
    ScopedEnvironment env("HOME", std::nullopt);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // With HOME unset, the result is the current user's home directory from the password database.
    EXPECT_EQ(homeDirectory(), entry->pw_dir);
}

TEST(Files, UniqueNamesNeverCollide)
{
    std::set<std::string> names;
    // 20000 names in a row must all be distinct.
    for (int i = 0; i < 20000; ++i)
        names.insert(globallyUniqueString());
    EXPECT_EQ(names.size(), 20000u);
    // Only the first name in sorted order is checked for characters: uppercase hex digits and '-'.
    for (char c : *names.begin())
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << c;

    constexpr int kThreads = 6;
    constexpr int kPerThread = 5000;
    std::vector<std::vector<std::string>> produced(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                produced[t].push_back(globallyUniqueString());
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> all;
    for (const auto& list : produced)
        all.insert(list.begin(), list.end());
    // Six threads each make 5000 names, and all 30000 must be distinct across threads.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(Files, UniqueNamesDifferAcrossProcesses)
{
    // A forked child shares the parent's counter value; the pid and random bits must still differ.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string name = globallyUniqueString();
        (void)!::write(pipeFds[1], name.data(), name.size());
        ::_exit(0);
    }
    std::string mine = globallyUniqueString();
    ::close(pipeFds[1]);
    char buffer[128];
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buffer, static_cast<std::size_t>(n)), mine);
}

TEST(Files, AppendingPathComponent)
{
    struct Row {
        const char* directory;
        const char* component;
        const char* expected;
    } rows[] = {
        {"/tmp", "file", "/tmp/file"},
        {"/tmp/", "file", "/tmp/file"},
        {"/tmp//", "/file", "/tmp/file"},
        {"/", "file", "/file"},
        {"", "file", "file"},
        {"relative", "a/b", "relative/a/b"},
    };
    // Rows: separators at the join collapse to one, the root keeps a single slash, an empty
    // directory yields the component alone, and slashes inside the component stay.
    for (const auto& row : rows)
        EXPECT_EQ(appendingPathComponent(row.directory, row.component), row.expected)
            << row.directory << " + " << row.component;
}
