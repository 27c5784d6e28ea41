/*
 * Tests ZPVemo's settings accessors and link builders. The SettingsTest fixture supplies a home
 * directory, the settings store and its file; tests write into store() and read back through
 * ZPVemo's static accessors, covering defaults, values of the wrong type, tilde expansion and how
 * paths are joined. The tests without the fixture check the public Dropbox link and the link
 * template: how placeholder values are percent-encoded and which message each unusable template
 * gets.
 */
#include "ZPVemo.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ZPVemoTest = SettingsTest;

// vemoPath is dropboxPath, then /Public/, then vemoFolder: with nothing stored, home +
// /Dropbox/Public/Vemo.
TEST_F(ZPVemoTest, FreshSettingsGiveTheDefaults)
{
    const std::string home = this->home().toStdString();
    EXPECT_EQ(ZPVemo::dropboxPath(), home + "/Dropbox");
    EXPECT_EQ(ZPVemo::dropboxUserId(), "");
    EXPECT_EQ(ZPVemo::vemoFolder(), "Vemo");
    EXPECT_EQ(ZPVemo::vemoPath(), home + "/Dropbox/Public/Vemo");
}

TEST_F(ZPVemoTest, DefaultsAreRegisteredButNeverWritten)
{
    ZPVemo::dropboxPath();
    ZPVemo::dropboxUserId();
    ZPVemo::vemoFolder();

    EXPECT_EQ(store().stringForKey(ZPVemo::kDropboxPathKey), home().toStdString() + "/Dropbox");
    EXPECT_EQ(store().stringForKey(ZPVemo::kDropboxUserKey), "");
    EXPECT_EQ(store().stringForKey(ZPVemo::kVemoFolderKey), "Vemo");

    // A second store opened on the same file sees only what was written to disk, so the registered
    // defaults stay in memory.
    vemo::UserDefaults persisted(storePath());
    EXPECT_EQ(persisted.objectForKey(ZPVemo::kDropboxPathKey), std::nullopt);
    EXPECT_EQ(persisted.objectForKey(ZPVemo::kDropboxUserKey), std::nullopt);
    EXPECT_EQ(persisted.objectForKey(ZPVemo::kVemoFolderKey), std::nullopt);
}

// Paths are joined by plain concatenation: a trailing slash gives a double slash, an empty Dropbox
// path gives /Public/Vemo and an empty folder leaves a trailing slash.
TEST_F(ZPVemoTest, StoredValuesAreUsedAsTheyAre)
{
    struct Row {
        const char* dropboxPath;
        const char* folder; // nullptr: not stored
        const char* expectedVemoPath;
    };
    const Row rows[] = {
        {"/data/Dropbox", nullptr, "/data/Dropbox/Public/Vemo"},
        {"", nullptr, "/Public/Vemo"}, // an empty path is a value, not a missing one
        {"/data/Dropbox/", nullptr, "/data/Dropbox//Public/Vemo"},
        {"/data/Dropbox", "Screen Shots", "/data/Dropbox/Public/Screen Shots"},
        {"/data/Dropbox", "", "/data/Dropbox/Public/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expectedVemoPath);
        store().setObject(row.dropboxPath, ZPVemo::kDropboxPathKey);
        // The store is shared across rows, so a row that stores no folder removes it, and the
        // previous row's folder does not carry over.
        if (row.folder)
            store().setObject(row.folder, ZPVemo::kVemoFolderKey);
        else
            store().removeObject(ZPVemo::kVemoFolderKey);
        EXPECT_EQ(ZPVemo::dropboxPath(), row.dropboxPath);
        EXPECT_EQ(ZPVemo::vemoPath(), row.expectedVemoPath);
    }
}

// A number where a path belongs would be taken as the relative path "5": it counts as missing,
// and the log says so once.
TEST_F(ZPVemoTest, StoredValuesOfTheWrongTypeCountAsMissing)
{
    store().setObject(5, ZPVemo::kDropboxPathKey);
    store().setObject(true, ZPVemo::kVemoFolderKey);
    store().setObject(12345, ZPVemo::kDropboxUserKey);
    store().setObject(vemo::List {"/opt/bin/capture"}, ZPVemo::kScreenCaptureToolKey);
    LogCapture log;

    // The second pass must still give the defaults, so wrong-typed values are ignored on every
    // read, not only the first.
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(ZPVemo::dropboxPath(), home().toStdString() + "/Dropbox");
        EXPECT_EQ(ZPVemo::vemoFolder(), "Vemo");
        EXPECT_EQ(ZPVemo::dropboxUserId(), "");
        EXPECT_EQ(ZPVemo::screenCaptureTool(), VEMO_SCREENCAPTURE_PATH);
    }
    EXPECT_EQ(log.count("The setting dropboxPathKey is a Number, not a Text; it is ignored"), 1);
    EXPECT_EQ(log.count("The setting vemoFolderKey is a Boolean, not a Text; it is ignored"), 1);
    EXPECT_EQ(log.count("The setting dropboxUserKey is a Number, not a Text; it is ignored"), 1);
    EXPECT_EQ(log.count("The setting screenCaptureToolKey is a List, not a Text; it is ignored"), 1);
}

// Only a leading ~ standing alone or followed by a slash is replaced; ~other is not looked up as
// another user's home, and a ~ inside the path stays.
TEST_F(ZPVemoTest, LeadingTildeStandsForTheHomeDirectory)
{
    const std::string home = this->home().toStdString();
    struct Row {
        const char* stored;
        std::string expected;
    };
    for (const Row& row : {
             Row {"~", home},
             Row {"~/Dropbox", home + "/Dropbox"},
             Row {"~other/Dropbox", "~other/Dropbox"},
             Row {"/data/~/Dropbox", "/data/~/Dropbox"},
         }) {
        store().setObject(row.stored, ZPVemo::kDropboxPathKey);
        EXPECT_EQ(ZPVemo::dropboxPath(), row.expected) << row.stored;
    }
}

TEST_F(ZPVemoTest, StoredUserIdIsUsed)
{
    store().setObject("12345", ZPVemo::kDropboxUserKey);
    EXPECT_EQ(ZPVemo::dropboxUserId(), "12345");
}

// Unlike the Dropbox path, where an empty string is kept as a value, an empty capture tool falls
// back to the default.
TEST_F(ZPVemoTest, CaptureToolIsTheOneBesideTheProgramUnlessSet)
{
    EXPECT_EQ(ZPVemo::screenCaptureTool(), VEMO_SCREENCAPTURE_PATH);
    store().setObject("/opt/bin/my-capture", ZPVemo::kScreenCaptureToolKey);
    EXPECT_EQ(ZPVemo::screenCaptureTool(), "/opt/bin/my-capture");
    store().setObject("", ZPVemo::kScreenCaptureToolKey);
    EXPECT_EQ(ZPVemo::screenCaptureTool(), VEMO_SCREENCAPTURE_PATH);
}

// The link is the dl.dropboxusercontent.com /u/ prefix, the encoded user id, the encoded folder
// and the name. Letters, digits and . _ - ~ stay; space, /, ?, # and % are escaped, Ü becomes its
// two UTF-8 bytes %C3%9C, and an empty user id leaves an empty segment, //.
TEST(ZPVemoPublicLink, SegmentsArePercentEncoded)
{
    struct Row {
        const char* userId;
        const char* folder;
        const char* expected;
    };
    const Row rows[] = {
        {"abc", "Vemo", "https://dl.dropboxusercontent.com/u/abc/Vemo/aB3xY9.png"},
        {"12345", "Screen Shots", "https://dl.dropboxusercontent.com/u/12345/Screen%20Shots/aB3xY9.png"},
        {"12345", "a/b?c#d%e", "https://dl.dropboxusercontent.com/u/12345/a%2Fb%3Fc%23d%25e/aB3xY9.png"},
        {"12345", "Bilder-Übersicht", "https://dl.dropboxusercontent.com/u/12345/Bilder-%C3%9Cbersicht/aB3xY9.png"},
        {"12 34", "Vemo", "https://dl.dropboxusercontent.com/u/12%2034/Vemo/aB3xY9.png"},
        {"", "Vemo", "https://dl.dropboxusercontent.com/u//Vemo/aB3xY9.png"},
        {"1", "a.b_c-d~e", "https://dl.dropboxusercontent.com/u/1/a.b_c-d~e/aB3xY9.png"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ZPVemo::publicLink(row.userId, row.folder, "aB3xY9.png"), row.expected);
}

} // namespace

namespace {

TEST(ZPVemoLinkTemplate, IsCheckedOnEntry)
{
    const char* const kAbsolute = "The link template must give an absolute http or https address, such as "
                                  "https://shots.example.org/{name}.";
    const struct {
        const char* linkTemplate;
        const char* problem; // nullptr: usable
    } rows[] = {
        {"https://shots.example.org/{name}", nullptr},
        {"  http://shots.example.org:8080/~{user}/{folder}/{name}  ", nullptr},
        {"https://shots.example.org/{name}?from={user}", nullptr},
        {"", "No link template is set."},
        {"https://shots.example.org/", "The link template must contain {name}, the file's name."},
        {"https://shots.example.org/{file}/{name}",
            "The link template may use only the placeholders {name}, {user} and {folder}."},
        {"https://shots.example.org/{name", "The link template must contain {name}, the file's name."},
        {"ftp://shots.example.org/{name}", kAbsolute},
        {"/shots/{name}", kAbsolute},
        {"shots.example.org/{name}", kAbsolute},
        {"https:///{name}", kAbsolute},
        {"https://shots example.org/{name}", kAbsolute},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.linkTemplate);
        auto problem = ZPVemo::linkTemplateProblem(row.linkTemplate);
        if (row.problem)
            EXPECT_EQ(problem, row.problem);
        else
            EXPECT_EQ(problem, std::nullopt);
    }
}

TEST(ZPVemoLinkTemplate, PlaceholdersArePercentEncodedSegments)
{
    // USER supplies the {user} value; it is saved and put back so later tests see it unchanged.
    const QByteArray savedUser = qgetenv("USER");
    qputenv("USER", "ann lee");
    // The template is trimmed, and here the folder path /srv/My Shots/ gives My%20Shots.
    EXPECT_EQ(ZPVemo::linkFromTemplate(" https://s.example.org/~{user}/{folder}/{name} ", "/srv/My Shots/", "a b.png"),
        "https://s.example.org/~ann%20lee/My%20Shots/a%20b.png");
    // Every {name} is replaced, and the slash and ? in the name are escaped so they stay inside
    // their segment.
    EXPECT_EQ(ZPVemo::linkFromTemplate("https://s.example.org/{name}/{name}", "/srv/x", "a/b?.png"),
        "https://s.example.org/a%2Fb%3F.png/a%2Fb%3F.png");
    qputenv("USER", savedUser);
}

} // namespace
