/*
 * Exercises the UserDefaults store over a settings file that sits one folder below a fresh
 * temporary folder for each test. The tests cover registered defaults against stored values, typed
 * reads, every value kind surviving the file, change observers, several processes writing at once,
 * how writes replace the file, and how the store behaves when the file cannot be read or written.
 * Most tests open a second store on the same path to see what actually reached the file, instead
 * of trusting the first store's memory.
 */
#include "vemo/platform/UserDefaults.h"

#include "vemo/core/Log.h"
#include "vemo/core/NotificationCenter.h"
#include "vemo/platform/Files.h"
#include "vemo/testing/FileSizeLimit.h"
#include "vemo/testing/UnprivilegedUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vemo;

namespace {

// Each test gets its own uniquely named folder, so runs never share a settings file; the store has
// to create the folder below it on its first write.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = temporaryDirectory() + "/defaults-test-" + globallyUniqueString();
        path_ = folder_ + "/org.example/settings.json";
    }
    // The result is discarded so that a failed removal never fails the test.
    void TearDown() override { (void)removeItem(folder_); }

    // Reads the raw bytes without a UserDefaults, so tests see exactly what was written; an
    // unreadable or missing file gives an empty string, on which find() returns npos.
    std::string fileText() const
    {
        auto bytes = readFile(path_);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    std::string folder_;
    std::string path_;
};

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerReadsButNeverReachTheFile)
{
    UserDefaults defaults(path_);
    defaults.registerDefaults({{"vemoFolder", "Vemo"}, {"version", 1}});
    EXPECT_EQ(defaults.stringForKey("vemoFolder"), "Vemo");

    defaults.setObject(2, "version");
    EXPECT_EQ(defaults.integerForKey("version"), 2);
    // vemoFolder was only registered, so it never appears in the written text, while the stored
    // version does.
    EXPECT_EQ(fileText().find("vemoFolder"), std::string::npos);
    EXPECT_NE(fileText().find("version"), std::string::npos);

    // Removing the stored value uncovers the registered one again.
    defaults.removeObject("version");
    EXPECT_EQ(defaults.integerForKey("version"), 1);
    // A new store on the same path finds no version at all: the removal reached the file, and the
    // registered 1 lives only in the first store's memory.
    EXPECT_EQ(UserDefaults(path_).objectForKey("version"), std::nullopt);
}

TEST_F(UserDefaultsTest, TypedReadsConvertLikeTheirCallersExpect)
{
    UserDefaults defaults(path_);
    // Decimal::fromText gives exact values; both decimals carry more digits than a double keeps.
    defaults.registerDefaults({{"number", *Decimal::fromText("2.5")}, {"numericText", "7.25"}, {"yes", "YES"},
        {"flag", true}, {"zero", 0}, {"bytes", Data {1, 2}}, {"list", List {1}},
        {"beyondDouble", *Decimal::fromText("9007199254740993")}, {"lowestText", "-9223372036854775808"}});
    // One row holds the expected result of each typed read for one key.
    struct Row {
        const char* key;
        std::optional<std::string> text;
        double number;
        bool boolean;
        std::int64_t integer;
    };
    // Text converts only where it reads as a number or as YES: "7.25" gives 7.25 and, truncated, 7
    // but false, while "YES" gives true and 0. Numbers become text, but true does not. Data, lists
    // and missing keys read as nothing, 0 or false.
    const Row rows[] = {
        {"number", "2.5", 2.5, true, 2},
        {"numericText", "7.25", 7.25, false, 7},
        {"yes", "YES", 0, true, 0},
        {"flag", std::nullopt, 1, true, 1},
        {"zero", "0", 0, false, 0},
        {"bytes", std::nullopt, 0, false, 0},
        {"list", std::nullopt, 0, false, 0},
        {"missing", std::nullopt, 0, false, 0},
        // Whole numbers keep every digit, past what a double holds.
        {"beyondDouble", "9007199254740993", 9007199254740992.0, true, 9007199254740993},
        {"lowestText", "-9223372036854775808", -9223372036854775808.0, false, INT64_MIN},
    };
    for (const Row& row : rows) {
        // Streaming row.key names the failing row in the message.
        EXPECT_EQ(defaults.stringForKey(row.key), row.text) << row.key;
        EXPECT_EQ(defaults.doubleForKey(row.key), row.number) << row.key;
        EXPECT_EQ(defaults.boolForKey(row.key), row.boolean) << row.key;
        EXPECT_EQ(defaults.integerForKey(row.key), row.integer) << row.key;
    }
    // 2.5 is exact in a float, so the comparison is exact.
    EXPECT_EQ(defaults.floatForKey("number"), 2.5f);
    EXPECT_EQ(defaults.dataForKey("bytes"), (Data {1, 2}));
    // A number is never turned into bytes.
    EXPECT_EQ(defaults.dataForKey("number"), std::nullopt);
}

TEST_F(UserDefaultsTest, EveryKindSurvivesTheFile)
{
    // Dictionaries with keys that start with "$" must come back as plain dictionaries, and the
    // 21-digit decimal must come back with every digit.
    Dictionary nested {{"$data", "looks like a tag"}, {"n", *Decimal::fromText("12345678901234567890.5")}};
    Value everything = List {Value(), true, Data {0, 255}, Date(1234.5), "text", nested, Dictionary {{"$date", 1}}};
    {
        // The writing store is destroyed before the reread, so the result rests on the file alone.
        UserDefaults defaults(path_);
        defaults.setObject(everything, "all");
    }
    UserDefaults reread(path_);
    EXPECT_EQ(reread.objectForKey("all"), everything);
}

TEST_F(UserDefaultsTest, ChangesAreAnnouncedToObserversOfTheKeyAndToTheCentre)
{
    UserDefaults defaults(path_);
    defaults.registerDefaults({{"watched", "registered"}});

    std::vector<std::optional<Value>> seen;
    // initial=true delivers the current value (here the registered one) at once; the callback gets
    // a null pointer when there is no value.
    auto token = defaults.addObserver(
        "watched", [&](const Value* value) { seen.push_back(value ? std::optional(*value) : std::nullopt); },
        /*initial=*/true);
    int posts = 0;
    auto centreToken = NotificationCenter::defaultCenter().addObserver(
        UserDefaults::kDidChangeNotification, &defaults, [&](const Notification&) { ++posts; });

    defaults.setObject("stored", "watched");
    defaults.setObject("stored", "watched"); // same value: no call
    defaults.setObject(1, "other"); // another key: no call, but a post
    defaults.removeObject("watched"); // back to the registered value
    // Ends the key observer; the centre observer keeps counting.
    token.reset();
    defaults.setObject("unheard", "watched");

    // Trace: initial "registered", the first store "stored", then the removal back to
    // "registered"; the repeated set and the other key add nothing, and the last set goes unheard.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], Value("registered")); // the initial delivery
    EXPECT_EQ(seen[1], Value("stored"));
    EXPECT_EQ(seen[2], Value("registered"));
    // Four posts: first set, other key, removal, last set; the same-value set posts nothing, even
    // to the centre.
    EXPECT_EQ(posts, 4);
}

TEST_F(UserDefaultsTest, AnObserverEndedDuringADeliveryIsNotCalled)
{
    UserDefaults defaults(path_);
    std::vector<std::string> calls;
    // Declared before the first observer so that its lambda can end the second by reference.
    vemo::Subscription second;
    auto first = defaults.addObserver("key", [&](const Value*) {
        calls.push_back("first");
        // Observers are called in the order they were added, and one ended during the delivery is
        // skipped.
        second.reset();
    });
    second = defaults.addObserver("key", [&](const Value*) { calls.push_back("second"); });
    defaults.setObject("changed", "key");
    EXPECT_EQ(calls, (std::vector<std::string> {"first"}));
}

TEST_F(UserDefaultsTest, WritersInSeveralProcessesLoseNothing)
{
    // 4 processes of 25 keys each give 100 keys, plus the one written first.
    constexpr int kProcesses = 4, kKeysEach = 25;
    {
        // A key stored before forking means every child starts from an existing file that it must
        // merge into.
        UserDefaults(path_).setObject("start", "before");
    }
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without running the rest of the test binary or its exit handlers.
        if (child == 0) {
            UserDefaults defaults(path_);
            for (int k = 0; k < kKeysEach; ++k)
                defaults.setObject(k, "p" + std::to_string(p) + "k" + std::to_string(k));
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // Each child must have exited normally with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A fresh store must see every child's 100 keys and the first key, so no write overwrote
    // another.
    UserDefaults merged(path_);
    EXPECT_EQ(merged.stringForKey("before"), "start");
    for (int p = 0; p < kProcesses; ++p)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(merged.integerForKey("p" + std::to_string(p) + "k" + std::to_string(k)), k);

    // A store that has not re-read still keeps the others' keys when it writes.
    UserDefaults stale(path_);
    // Written while stale is already open; stale then writes without re-reading, so each write
    // must merge with the file as it stands at that moment.
    UserDefaults(path_).setObject("other process", "late");
    stale.setObject("stale store", "mine");
    UserDefaults after(path_);
    EXPECT_EQ(after.stringForKey("late"), "other process");
    EXPECT_EQ(after.stringForKey("mine"), "stale store");
    // The optional is empty for a key no one stored.
    EXPECT_FALSE(stale.objectForKey("nothing"));
}

TEST_F(UserDefaultsTest, WritesReplaceTheFileWholeAndPrivately)
{
    UserDefaults defaults(path_);
    // Twenty writes of about 1 KB each, so each replaces a file of growing size.
    for (int i = 0; i < 20; ++i)
        defaults.setObject(std::string(1000, 'x'), "k" + std::to_string(i));
    std::vector<std::string> names;
    // Lists the settings folder itself, where temporary files would appear.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path_).parent_path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the file and its lock: no temporary files left behind.
    EXPECT_EQ(names, (std::vector<std::string> {"settings.json", "settings.json.lock"}));
    struct stat info { };
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UserDefaultsTest, AnUnparsableFileIsMovedAsideNotOverwritten)
{
    ASSERT_TRUE(createDirectory(std::filesystem::path(path_).parent_path().string()));
    // A file whose text ends before its closing brace, so it cannot be parsed.
    ASSERT_TRUE(writeFileAtomically(path_, std::string_view("{\"dropboxPath\": \"/home/u/Dropbox\""), 0600));
    std::vector<std::string> lines;
    // Catches the log lines written while the store is made, then puts the old sink back.
    LogSink previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    UserDefaults defaults(path_);
    setLogSink(previous);

    EXPECT_EQ(defaults.objectForKey("dropboxPath"), std::nullopt);
    ASSERT_EQ(lines.size(), 1u);
    // The log line names the place the file was moved to: the path, ".unreadable-" and a suffix
    // that ends at a space.
    auto start = lines[0].find(path_ + ".unreadable-");
    ASSERT_NE(start, std::string::npos) << lines[0];
    // If no space follows, find gives npos and substr takes the rest of the line.
    std::string aside = lines[0].substr(start, lines[0].find(' ', start) - start);
    auto kept = readFile(aside);
    ASSERT_TRUE(kept) << aside;
    // The moved file keeps the original bytes unchanged.
    EXPECT_EQ(std::string(kept->begin(), kept->end()), "{\"dropboxPath\": \"/home/u/Dropbox\"");

    // With the bad file gone, writes go to a new file as usual.
    defaults.setObject("fresh", "key");
    EXPECT_EQ(UserDefaults(path_).stringForKey("key"), "fresh");
}

// What a test can see of the item at a path, to tell that nothing has touched it.
std::string snapshot(const std::string& path)
{
    struct stat info { };
    // lstat describes a link itself instead of following it, so a link to itself can still be
    // described; a missing item gives "missing".
    if (::lstat(path.c_str(), &info) != 0)
        return "missing";
    // Mode, inode and modification time to the nanosecond: a replacement changes the inode, and a
    // write in place changes the time.
    std::string text = std::to_string(info.st_mode) + " " + std::to_string(info.st_ino) + " "
        + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    // The folder's names are added, so even a lock, temporary or moved-aside file created next to
    // the path would change the snapshot.
    std::vector<std::string> siblings;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        siblings.push_back(entry.path().filename().string());
    std::sort(siblings.begin(), siblings.end());
    for (const std::string& name : siblings)
        text += " " + name;
    return text;
}

// A store over a file that exists but cannot be read runs from memory: it says so once, keeps
// every change, and leaves the file and its folder exactly as they were.
void expectRunsFromMemoryAndLeavesTheFileAlone(const std::string& path, int code)
{
    const std::string before = snapshot(path);
    std::vector<std::string> lines;
    LogSink previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });

    UserDefaults defaults(path);
    // The reason the read failed is kept at construction, with its errno as the code.
    ASSERT_TRUE(defaults.readError());
    EXPECT_EQ(defaults.readError()->code(), code);
    // Sets, a removal and a set again: each must stick in memory while nothing reaches the disk.
    defaults.setObject("/home/u/Dropbox", "dropboxPathKey");
    defaults.setObject(2, "versionKey");
    defaults.removeObject("versionKey");
    defaults.setObject(3, "versionKey");
    // Nothing can be written, so synchronize reports failure.
    EXPECT_FALSE(defaults.synchronize());

    setLogSink(previous);
    EXPECT_EQ(defaults.stringForKey("dropboxPathKey"), "/home/u/Dropbox");
    EXPECT_EQ(defaults.integerForKey("versionKey"), 3);
    // Writes are refused for the same reason the read failed.
    EXPECT_EQ(defaults.lastWriteError(), defaults.readError());
    // One line in all, despite four changes and a synchronize.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
        "Could not read the settings file (" + defaults.readError()->localizedDescription()
            + "): changes to the settings are kept in memory only, and the file is left as it is");
    EXPECT_EQ(snapshot(path), before);
}

TEST_F(UserDefaultsTest, FilesThatExistButCannotBeReadAreNeverWrittenOver)
{
    struct Row {
        const char* name;
        std::function<void(const std::string&)> make;
        int code;
    };
    // Each row puts something other than a regular file at the path, with the errno the store must
    // report: EISDIR for a folder, EINVAL for a FIFO and ELOOP for a link to itself.
    const Row rows[] = {
        {"a folder", [](const std::string& path) { ASSERT_TRUE(createDirectory(path)); }, EISDIR},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, EINVAL},
        {"a link to itself", [](const std::string& path) { ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0); },
            ELOOP},
    };
    // Each row starts from an emptied folder, since the row before left its folder, FIFO or link
    // at the path.
    for (const Row& row : rows) {
        // Names the row in any failure below.
        SCOPED_TRACE(row.name);
        (void)removeItem(folder_);
        ASSERT_TRUE(createDirectory(std::filesystem::path(path_).parent_path().string()));
        row.make(path_);
        expectRunsFromMemoryAndLeavesTheFileAlone(path_, row.code);
    }
}

TEST_F(UserDefaultsTest, AFileWithoutReadPermissionIsNeverWrittenOver)
{
    std::string whyNot;
    // Permission bits do not stop a privileged process from reading, so the check needs an
    // unprivileged user; whyNot says why the test is skipped.
    auto user = vemo::testing::UnprivilegedUser::find(whyNot);
    if (!user)
        GTEST_SKIP() << whyNot;
    const std::string parent = std::filesystem::path(path_).parent_path().string();
    ASSERT_TRUE(createDirectory(parent));
    const std::string settings = "{\"dropboxPathKey\": \"/data/Dropbox\", \"dropboxUserKey\": \"12345\"}";
    ASSERT_TRUE(writeFileAtomically(path_, std::string_view(settings), 0600));
    // The user owns the folders and the file, so only the missing read permission stands in the
    // way.
    for (const std::string& path : {folder_, parent, path_})
        ASSERT_TRUE(user->own(path));
    ASSERT_EQ(::chmod(path_.c_str(), 0), 0);

    // The checks run as that user, and run() reports whether they passed.
    EXPECT_TRUE(user->run([&] { expectRunsFromMemoryAndLeavesTheFileAlone(path_, EACCES); }));

    // Read permission is given back so the test can check that the bytes are unchanged.
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    EXPECT_EQ(fileText(), settings);
}

TEST_F(UserDefaultsTest, AChangeTheFileDoesNotTakeIsKeptInMemoryAndSaysWhy)
{
    UserDefaults defaults(path_);
    defaults.setObject("/data/Dropbox", "dropboxPathKey");
    ASSERT_EQ(defaults.lastWriteError(), std::nullopt);
    const std::string saved = fileText();
    {
        // While the limit holds, any write of more than 16 bytes fails with EFBIG; leaving the
        // scope lifts it.
        vemo::testing::FileSizeLimit limit(16);
        defaults.setObject(std::string(100, 'x'), "dropboxUserKey");
    }
    ASSERT_TRUE(defaults.lastWriteError());
    EXPECT_EQ(defaults.lastWriteError()->code(), EFBIG);
    // A failed write is not a read failure, so readError stays empty.
    EXPECT_EQ(defaults.readError(), std::nullopt);
    EXPECT_EQ(defaults.stringForKey("dropboxUserKey"), std::string(100, 'x'));
    // The failed write left the file as it was.
    EXPECT_EQ(fileText(), saved);

    defaults.setObject("12345", "dropboxUserKey");
    // A successful write clears the last write error, and the new value replaces the long one in
    // the file.
    EXPECT_EQ(defaults.lastWriteError(), std::nullopt);
    EXPECT_EQ(UserDefaults(path_).stringForKey("dropboxUserKey"), "12345");
}

} // namespace
