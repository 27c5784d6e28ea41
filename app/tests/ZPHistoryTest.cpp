/*
 * Tests the capture history kept as a JSON file under the temporary home. It covers the standard
 * path, and entries that persist across instances in insertion order, capped at kLimit with the
 * oldest dropped. The written file must carry no group or other read permission. recent() lists
 * entries newest first and skips missing files, and removal works by file. A file that cannot be
 * parsed is moved aside with its bytes intact, and a fresh history starts in its place. A path
 * that cannot be read at all is never replaced: changes stay in memory and a removal that cannot
 * be saved is logged.
 */
#include "ZPHistory.h"

#include "AppTestSupport.h"
#include "vemo/platform/Bundle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

namespace {

class ZPHistoryTest : public SettingsTest {
protected:
    // The fixture's history lives in home()/data rather than at the standard path, so each test
    // creates and inspects it directly.
    QString historyPath() const { return home() + QStringLiteral("/data/history.json"); }

    // An entry for a file in the home directory, created when `exists`.
    ZPHistory::Entry entry(int number, bool exists = true) const
    {
        // Files are named by number, so two calls of entry(n) give equal entries, and tests can
        // compare against freshly built expected values.
        QString file = home() + QStringLiteral("/shot-%1.png").arg(number);
        if (exists) {
            QFile out(file);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        }
        // Each time is a fixed base plus the number, in UTC, so higher numbers are later times and
        // equality holds after a reread.
        return {QDateTime::fromSecsSinceEpoch(1'700'000'000 + number, QTimeZone::utc()), file,
            QStringLiteral("https://example.org/%1").arg(number)};
    }

    void writeHistory(const QByteArray& bytes) const
    {
        // The data folder may not exist yet, for instance after the removeRecursively in the parse
        // test's loop.
        QDir().mkpath(home() + QStringLiteral("/data"));
        QFile out(historyPath());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
};

TEST_F(ZPHistoryTest, StandardPathIsUnderTheDataHome)
{
    EXPECT_EQ(QString::fromStdString(ZPHistory::standardPath()),
        home() + QStringLiteral("/.local/share/") + QString::fromStdString(vemo::mainBundle().identifier)
            + QStringLiteral("/history.json"));
}

TEST_F(ZPHistoryTest, EntriesSurviveARestartInOrderAndAreBounded)
{
    {
        ZPHistory history(historyPath().toStdString());
        EXPECT_TRUE(history.entries().empty());
        // nullopt from add means the write succeeded. A value is returned when the file could not
        // be written, as the directory test below shows.
        for (int i = 0; i < ZPHistory::kLimit + 5; ++i)
            EXPECT_EQ(history.add(entry(i, false)), std::nullopt);
    }
    QFile file(historyPath());
    ASSERT_TRUE(file.exists());
    // Neither the group nor the other read bit may be set on the written file.
    EXPECT_EQ(file.permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    ZPHistory reread(historyPath().toStdString());
    // With kLimit + 5 added, entries 0 to 4 are dropped, so the reread list runs from entry 5 to
    // entry kLimit + 4.
    ASSERT_EQ(reread.entries().size(), ZPHistory::kLimit);
    EXPECT_EQ(reread.entries().front(), entry(5, false));
    EXPECT_EQ(reread.entries().back(), entry(ZPHistory::kLimit + 4, false));
}

TEST_F(ZPHistoryTest, RecentIsNewestFirstAndLeavesOutFilesThatAreGone)
{
    ZPHistory history(historyPath().toStdString());
    history.add(entry(1));
    history.add(entry(2, false));
    history.add(entry(3));
    history.add(entry(4));
    // Entry 2 was never created on disk, so recent() leaves it out. The count then caps how many
    // of the remaining entries are listed, newest first.
    EXPECT_EQ(history.recent(10), (std::vector {entry(4), entry(3), entry(1)}));
    EXPECT_EQ(history.recent(2), (std::vector {entry(4), entry(3)}));
    EXPECT_TRUE(history.recent(0).empty());
}

TEST_F(ZPHistoryTest, RemovingAFileRemovesItsEntriesFromTheFile)
{
    ZPHistory history(historyPath().toStdString());
    history.add(entry(1));
    history.add(entry(2));
    // The second removal finds nothing and returns false. A fresh instance then reads only entry
    // 2.
    EXPECT_TRUE(history.removeFile(entry(1).file));
    EXPECT_FALSE(history.removeFile(entry(1).file));
    EXPECT_EQ(ZPHistory(historyPath().toStdString()).entries(), std::vector {entry(2)});
}

TEST_F(ZPHistoryTest, AFileThatCannotBeParsedIsSetAsideAndANewOneStarted)
{
    // Invalid JSON, a top-level array, entries given as an object, an unparseable time and an
    // empty file name each count as unparseable.
    const QByteArray cases[] = {
        "not json",
        "[]",
        R"({"entries": {}})",
        R"({"entries": [{"time": "yesterday", "file": "/a.png", "link": "https://x/a"}]})",
        R"({"entries": [{"time": "2026-01-01T00:00:00Z", "file": "", "link": "https://x/a"}]})",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        // Clearing the folder leaves exactly one set-aside file to find for each case.
        QDir(home() + QStringLiteral("/data")).removeRecursively();
        writeHistory(bytes);
        LogCapture log;
        ZPHistory history(historyPath().toStdString());
        EXPECT_TRUE(history.entries().empty());
        EXPECT_EQ(
            log.count("The history " + historyPath().toStdString() + " could not be parsed; it was moved to", true), 1);
        QStringList aside
            = QDir(home() + QStringLiteral("/data")).entryList({QStringLiteral("history.json.unreadable-*")});
        ASSERT_EQ(aside.size(), 1);
        QFile kept(home() + QStringLiteral("/data/") + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
        // After recovery the path is writable again: the add succeeds and a new instance reads
        // just that entry.
        EXPECT_EQ(history.add(entry(1)), std::nullopt);
        EXPECT_EQ(ZPHistory(historyPath().toStdString()).entries(), std::vector {entry(1)});
    }
}

TEST_F(ZPHistoryTest, AFileThatCannotBeReadIsNeverWrittenOver)
{
    // A directory stands where the file should be.
    ASSERT_TRUE(QDir().mkpath(historyPath()));
    ZPHistory history(historyPath().toStdString());
    EXPECT_TRUE(history.entries().empty());
    // Writing over a directory fails, so add returns a value, yet the entry is still held in
    // memory.
    EXPECT_NE(history.add(entry(1)), std::nullopt);
    EXPECT_EQ(history.entries(), std::vector {entry(1)});
    EXPECT_TRUE(QFileInfo(historyPath()).isDir());

    // A removal that does not reach the file is logged, not lost in silence.
    LogCapture log;
    EXPECT_TRUE(history.removeFile(entry(1).file));
    EXPECT_TRUE(history.entries().empty());
    EXPECT_EQ(log.count("The history file still lists " + entry(1).file.toStdString() + ": ", true), 1);
    // Neither add nor removeFile replaced the directory.
    EXPECT_TRUE(QFileInfo(historyPath()).isDir());
}

} // namespace
