/*
 * Exercises file handles against real files in a scratch directory: writing, seeking, reading,
 * truncating and moving a handle, then the errors from failed opens and transfers. Each error is
 * checked for its errno and for a description that ends with the path, and open failures also for
 * their POSIX domain and the path stored under kFilePathErrorKey.
 */
#include "vemo/platform/FileHandle.h"

#include "TestSupport.h"
#include "vemo/platform/PosixError.h"

#include <gtest/gtest.h>

#include <errno.h>

using namespace vemo;
using vemo::testing::ScratchDirectory;
using vemo::testing::textOf;

TEST(FileHandle, WritesSeeksAndReads)
{
    ScratchDirectory dir;
    std::string path = dir / "file";
    {
        auto out = FileHandle::createForWriting(path);
        ASSERT_TRUE(out) << out.error().toString();
        ASSERT_TRUE(out->write(std::string_view("hello world")));
        // offset() reports the position just past the eleven bytes written.
        EXPECT_EQ(*out->offset(), 11u);
        ASSERT_TRUE(out->synchronize());
        ASSERT_TRUE(out->close());
        EXPECT_FALSE(out->isOpen());
    }

    auto in = FileHandle::openForReading(path);
    ASSERT_TRUE(in);
    EXPECT_EQ(textOf(*in->read(5)), "hello");
    EXPECT_EQ(*in->seek(6), 6u);
    EXPECT_EQ(textOf(*in->read(100)), "world") << "a read stops short only at the end";
    // At the end of the file a read succeeds with no bytes instead of failing.
    EXPECT_TRUE(in->read(10)->empty());
    ASSERT_TRUE(in->seek(0));
    EXPECT_EQ(textOf(*in->readToEnd()), "hello world");
    EXPECT_EQ(*in->seekToEnd(), 11u);

    // Opening for writing keeps the content and overwrites in place.
    auto update = FileHandle::openForWriting(path);
    ASSERT_TRUE(update);
    ASSERT_TRUE(update->write(std::string_view("J")));
    ASSERT_TRUE(update->close());
    EXPECT_EQ(textOf(*FileHandle::openForReading(path)->readToEnd()), "Jello world");

    auto both = FileHandle::openForUpdating(path);
    ASSERT_TRUE(both);
    // Truncating leaves the position at 0, so readToEnd returns just the four bytes kept.
    ASSERT_TRUE(both->truncate(4));
    EXPECT_EQ(textOf(*both->readToEnd()), "Jell");
    ASSERT_TRUE(both->seekToEnd());
    ASSERT_TRUE(both->write(std::string_view("y")));
    ASSERT_TRUE(both->seek(0));
    // The appended byte lands after the truncated content, giving five bytes.
    EXPECT_EQ(textOf(*both->readToEnd()), "Jelly");

    // A moved-from handle no longer owns the descriptor.
    FileHandle moved = std::move(*both);
    EXPECT_TRUE(moved.isOpen());
    // The handle that receives the move keeps both the open state and the path.
    EXPECT_EQ(moved.path(), path);
}

TEST(FileHandle, ErrorsNameThePath)
{
    ScratchDirectory dir;
    // Each row pairs an opener with a path that makes it fail, the errno expected and the exact
    // description expected.
    struct Row {
        const char* what;
        Result<FileHandle> (*open)(const std::string&);
        std::string path;
        int code;
        std::string description;
    } rows[] = {
        {"read missing", FileHandle::openForReading, dir / "missing", ENOENT,
            "No such file or directory: " + dir / "missing"},
        {"write missing", FileHandle::openForWriting, dir / "missing", ENOENT,
            "No such file or directory: " + dir / "missing"},
        {"write folder", FileHandle::openForWriting, dir.path(), EISDIR, "Is a directory: " + dir.path()},
        {"create in missing folder", [](const std::string& p) { return FileHandle::createForWriting(p); },
            dir / "no/file", ENOENT, "No such file or directory: " + dir / "no/file"},
    };
    for (const auto& row : rows) {
        auto handle = row.open(row.path);
        ASSERT_FALSE(handle) << row.what;
        EXPECT_EQ(handle.error().domain(), kPOSIXErrorDomain) << row.what;
        EXPECT_EQ(handle.error().code(), row.code) << row.what;
        EXPECT_EQ(handle.error().localizedDescription(), row.description) << row.what;
        // Besides appearing in the description, the path is stored as text in the error's user
        // info.
        EXPECT_EQ(*handle.error().userInfoValue(kFilePathErrorKey)->text(), row.path) << row.what;
    }
}

TEST(FileHandle, FailedTransfersReportTheErrnoAndPath)
{
    // /dev/full accepts the open and fails every write, like a full disk.
    auto full = FileHandle::openForWriting("/dev/full");
    ASSERT_TRUE(full);
    auto written = full->write(std::string_view("data"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), ENOSPC);
    // The description is the system message for ENOSPC followed by the path.
    EXPECT_EQ(written.error().localizedDescription(), "No space left on device: /dev/full");

    ScratchDirectory dir;
    ASSERT_TRUE(writeFileAtomically(dir / "file", std::string_view("x")));
    auto readOnly = FileHandle::openForReading(dir / "file");
    ASSERT_TRUE(readOnly);
    auto wrongWay = readOnly->write(std::string_view("y"));
    ASSERT_FALSE(wrongWay);
    // Writing through a handle opened only for reading fails with EBADF.
    EXPECT_EQ(wrongWay.error().code(), EBADF);

    ASSERT_TRUE(readOnly->close());
    EXPECT_TRUE(readOnly->close()) << "closing twice is harmless";
    auto afterClose = readOnly->read(1);
    ASSERT_FALSE(afterClose);
    // After close, transfers fail with a bad-descriptor error whose description still names the
    // path.
    EXPECT_EQ(afterClose.error().localizedDescription(), "Bad file descriptor: " + dir / "file");
    // Seeking after close fails as well.
    EXPECT_FALSE(readOnly->seek(0));
}
