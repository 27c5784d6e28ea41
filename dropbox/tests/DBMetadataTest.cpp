/*
 * Tests how file metadata, account info, quota and delta entries are read from service JSON and
 * how they survive a keyed archive. Helpers turn JSON text into the dictionary or list a
 * constructor takes, and push an encoded object through the bytes of a keyed archive and back, so
 * each decode sees what a stored archive would give. The date formatter tests pin down the single
 * textual date form accepted, its independence from the process locale and its one-per-thread
 * instance. Equality tests fix that metadata and delta entries compare by rev alone.
 */
#include "vemo/dropbox/DBMetadata.h"

#include "vemo/json/DBJsonConversions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <thread>

namespace vemo {
namespace {

Dictionary dictionary(std::string_view json)
{
    // Input that is not a JSON object is reported as a test failure but still yields an empty
    // dictionary, so the caller can go on.
    auto value = JSONValue(json);
    if (!value || !value->dictionary())
        ADD_FAILURE() << "not a JSON object: " << json;
    return value && value->dictionary() ? *value->dictionary() : Dictionary {};
}

List list(std::string_view json)
{
    auto value = JSONValue(json);
    // Unlike dictionary, this gives an empty list silently for a non-list, leaving the callers to
    // judge the result.
    return value && value->list() ? *value->list() : List {};
}

// Through the bytes of a keyed archive and back.
ArchivedObject roundTrip(const ArchivedObject& object)
{
    // Archive to bytes and back; the check needs the unarchive to have succeeded, to have held a
    // value, and that value to be an object.
    auto read = KeyedArchive::unarchive(KeyedArchive::archivedData(ArchiveValue(object)));
    EXPECT_TRUE(read && *read && (*read)->object());
    // A placeholder object on failure keeps callers from dereferencing an empty result after the
    // expectation has already failed.
    return read && *read && (*read)->object() ? *(*read)->object() : ArchivedObject("none");
}

TEST(DBMetadataDateFormatter, ReadsTheServiceFormatAndNothingElse)
{
    struct Row {
        const char* text;
        std::optional<double> seconds;
    };
    // Only the weekday, day, month, year, time and numeric-offset form parses. The offset is
    // subtracted: +0200 means local time runs 7200 s ahead of UTC, so the instant is 7200 s
    // earlier, while -0130 adds 5400 s. A leap day parses; other formats, a zone name, names in
    // another language, an impossible day, hour 24, trailing space and empty text do not.
    const Row rows[] = {
        {"Sat, 21 Aug 2010 22:31:20 +0000", 1282429880},
        {"Sat, 21 Aug 2010 22:31:20 +0200", 1282429880 - 7200},
        {"Sat, 21 Aug 2010 22:31:20 -0130", 1282429880 + 5400},
        {"Thu, 29 Feb 2024 00:00:00 +0000", 1709164800},
        {"Thu, 01 Jan 1970 00:00:00 +0000", 0},
        {"2010-08-21T22:31:20Z", std::nullopt}, // ISO 8601
        {"Sat, 21 Aug 2010 22:31:20", std::nullopt}, // no zone
        {"Sat, 21 Aug 2010 22:31:20 GMT", std::nullopt},
        {"Sam, 21 Aoû 2010 22:31:20 +0000", std::nullopt}, // another language
        {"Sat, 30 Feb 2010 22:31:20 +0000", std::nullopt},
        {"Sat, 21 Aug 2010 24:00:00 +0000", std::nullopt},
        {"Sat, 21 Aug 2010 22:31:20 +0000 ", std::nullopt},
        {"", std::nullopt},
    };
    const auto& formatter = DBMetadata::dateFormatter();
    for (const Row& row : rows) {
        auto date = formatter.dateFromString(row.text);
        ASSERT_EQ(date.has_value(), row.seconds.has_value()) << row.text;
        if (date) {
            EXPECT_EQ(date->secondsSince1970(), *row.seconds) << row.text;
        }
    }
    // Formatting always writes the +0000 offset, and negative seconds before the epoch format as
    // well.
    EXPECT_EQ(formatter.stringFromDate(Date(1282429880)), "Sat, 21 Aug 2010 22:31:20 +0000");
    EXPECT_EQ(formatter.stringFromDate(Date(-86400)), "Wed, 31 Dec 1969 00:00:00 +0000");
}

TEST(DBMetadataDateFormatter, IgnoresTheUsersLocaleAndIsOnePerThread)
{
    // A German locale where the system has one; the formatter must not care either way.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // A copy is kept because the string setlocale returns may be overwritten by the next setlocale
    // call.
    std::string saved = previous ? previous : "C";
    // This may fail where the locale is not installed; the expectation must hold either way.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_TRUE(DBMetadata::dateFormatter().dateFromString("Tue, 02 Mar 2010 01:02:03 +0000"));
    std::setlocale(LC_ALL, saved.c_str());

    const DBMetadataDateFormatter* mine = &DBMetadata::dateFormatter();
    EXPECT_EQ(mine, &DBMetadata::dateFormatter());
    const DBMetadataDateFormatter* other = nullptr;
    // Another thread gets its own instance, so the formatter is not shared between threads.
    std::thread([&] { other = &DBMetadata::dateFormatter(); }).join();
    EXPECT_NE(mine, other);
}

TEST(DBMetadata, AFileEntryGivesItsFields)
{
    // client_mtime holds text that is not a date, so clientMtime comes back empty while every
    // other field still reads.
    DBMetadata m(dictionary(R"({"path": "/Photos/a.jpg", "bytes": 1024, "is_dir": false, "rev": "1f2e",
        "revision": 31, "modified": "Sat, 21 Aug 2010 22:31:20 +0000", "thumb_exists": true, "size": "1 KB",
        "root": "dropbox", "icon": "page_white_picture", "hash": "h", "client_mtime": "not a date"})"));
    EXPECT_EQ(m.filename(), "a.jpg");
    EXPECT_EQ(m.totalBytes(), 1024);
    EXPECT_EQ(m.revision(), 31);
    ASSERT_TRUE(m.lastModifiedDate());
    EXPECT_EQ(m.lastModifiedDate()->secondsSince1970(), 1282429880);
    EXPECT_FALSE(m.clientMtime());
    EXPECT_TRUE(m.thumbnailExists());
    EXPECT_FALSE(m.isDirectory());
    EXPECT_FALSE(m.isDeleted());
    EXPECT_EQ(m.humanReadableSize(), "1 KB");
    EXPECT_EQ(m.root(), "dropbox");
    EXPECT_EQ(m.icon(), "page_white_picture");
    EXPECT_EQ(m.hash(), "h");
    // A file without a contents key has no list at all.
    EXPECT_FALSE(m.contents());
}

TEST(DBMetadata, MissingAndOddValuesHaveTheirDefaults)
{
    struct Row {
        const char* json;
        std::int64_t bytes;
        std::string filename;
    };
    // bytes: a fraction truncates (12.9 gives 12), exponent form is a number (1e3 gives 1000),
    // negatives pass through and a string gives 0. filename: the last path component, ignoring a
    // trailing slash ("/a/b/" gives "b"); the root stays "/", a path without slashes is its own
    // name and non-ASCII text survives.
    const Row rows[] = {
        {"{}", 0, ""},
        {R"({"bytes": 12.9, "path": "/"})", 12, "/"},
        {R"({"bytes": -3, "path": "/a/b/"})", -3, "b"},
        {R"({"bytes": 1e3, "path": "top"})", 1000, "top"},
        {R"({"bytes": "12", "path": "/x y/z é.txt"})", 0, "z é.txt"},
    };
    for (const Row& row : rows) {
        DBMetadata m(dictionary(row.json));
        EXPECT_EQ(m.totalBytes(), row.bytes) << row.json;
        EXPECT_EQ(m.filename(), row.filename) << row.json;
        EXPECT_FALSE(m.lastModifiedDate()) << row.json;
        EXPECT_FALSE(m.rev()) << row.json;
    }
}

TEST(DBMetadata, AFolderListsItsContentsInOrderAndNoKeyMeansNoList)
{
    // Entries are built recursively: the second child carries its own contents list.
    DBMetadata folder(dictionary(R"({"path": "/f", "is_dir": true, "contents": [
        {"path": "/f/1"}, {"path": "/f/2", "contents": [{"path": "/f/2/x"}]}, {"path": "/f/3"}]})"));
    ASSERT_TRUE(folder.contents());
    ASSERT_EQ(folder.contents()->size(), 3u);
    EXPECT_EQ((*folder.contents())[0].filename(), "1");
    EXPECT_EQ((*folder.contents())[2].filename(), "3");
    ASSERT_TRUE((*folder.contents())[1].contents());
    EXPECT_EQ((*folder.contents())[1].contents()->size(), 1u);

    // An empty array gives an empty list, distinct from a missing key, which gives no list.
    DBMetadata empty(dictionary(R"({"path": "/e", "is_dir": true, "contents": []})"));
    ASSERT_TRUE(empty.contents());
    EXPECT_TRUE(empty.contents()->empty());
    EXPECT_FALSE(DBMetadata(dictionary(R"({"path": "/n", "is_dir": true})")).contents());
}

TEST(DBMetadata, EqualityGoesByRev)
{
    DBMetadata a(dictionary(R"({"path": "/a", "rev": "r1", "bytes": 1})"));
    DBMetadata sameRev(dictionary(R"({"path": "/other", "rev": "r1", "bytes": 2})"));
    DBMetadata otherRev(dictionary(R"({"path": "/a", "rev": "r2", "bytes": 1})"));
    DBMetadata noRev(dictionary(R"({"path": "/a"})"));
    DBMetadata noRevAgain(dictionary(R"({"path": "/a"})"));
    // Only rev decides: path and bytes differ yet the entries are equal. Without a rev on either
    // side entries are unequal, both ways, except an object compared with itself.
    EXPECT_TRUE(a.isEqual(sameRev));
    EXPECT_FALSE(a.isEqual(otherRev));
    EXPECT_FALSE(a.isEqual(noRev));
    EXPECT_FALSE(noRev.isEqual(a));
    EXPECT_FALSE(noRev.isEqual(noRevAgain));
    EXPECT_TRUE(noRev.isEqual(noRev));
}

TEST(DBMetadata, SurvivesAKeyedArchiveWithEveryField)
{
    DBMetadata m(dictionary(R"({"path": "/F", "is_dir": true, "rev": "9", "revision": 9, "bytes": 5,
        "thumb_exists": true, "is_deleted": true, "hash": "hh", "size": "5 B", "root": "sandbox", "icon": "folder",
        "modified": "Sat, 21 Aug 2010 22:31:20 +0000", "client_mtime": "Sun, 22 Aug 2010 00:00:00 +0000",
        "contents": [{"path": "/F/c", "rev": "8"}]})"));
    // The archive keys differ from the JSON keys (thumb_exists becomes thumbnailExists) and come
    // out in this fixed order, which the comparison below checks.
    ArchivedObject archived = roundTrip(m.encode());
    std::vector<std::string> keys;
    for (const auto& [key, value] : archived.entries())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> {"thumbnailExists", "totalBytes", "lastModifiedDate", "clientMtime", "path",
            "isDirectory", "contents", "hash", "humanReadableSize", "root", "icon", "rev", "revision", "isDeleted"}));
    auto back = DBMetadata::decode(archived);
    ASSERT_TRUE(back);
    // Re-encoding the decoded object gives the same archive, so no field, nested contents
    // included, is lost or changed.
    EXPECT_EQ(back->encode(), m.encode());
    EXPECT_EQ(back->filename(), "F");
    ASSERT_TRUE(back->contents());
    EXPECT_EQ((*back->contents())[0].filename(), "c");
    EXPECT_EQ(back->clientMtime(), m.clientMtime());
}

TEST(DBAccountInfo, ReadsTheAccountAndItsQuota)
{
    DBAccountInfo info(dictionary(R"({"country": "CH", "display_name": "Ann", "uid": 12345,
        "referral_link": "https://db.tt/x", "email": "ann@example.com",
        "quota_info": {"normal": 10, "shared": 5, "quota": 100}})"));
    // uid is a JSON number but userId comes back as text.
    EXPECT_EQ(info.userId(), "12345");
    EXPECT_EQ(info.country(), "CH");
    EXPECT_EQ(info.displayName(), "Ann");
    EXPECT_EQ(info.referralLink(), "https://db.tt/x");
    ASSERT_TRUE(info.quota());
    // Consumed bytes are normal plus shared: 10 + 5 = 15.
    EXPECT_EQ(info.quota()->totalConsumedBytes(), 15);
    EXPECT_EQ(info.quota()->totalBytes(), 100);
    EXPECT_FALSE(DBAccountInfo(Dictionary {}).quota());
}

TEST(DBAccountInfo, RestoresFromBothArchiveLayouts)
{
    Dictionary source = dictionary(R"({"country": "CH", "display_name": "Ann", "uid": 12345,
        "referral_link": "https://db.tt/x", "email": "ann@example.com", "extra": [1, null, true],
        "quota_info": {"normal": 10, "shared": 5, "quota": 100}})");
    DBAccountInfo info(source);
    // The current layout keeps the whole source dictionary, so keys without an accessor, such as
    // email and extra, come back through original().
    DBAccountInfo restored = DBAccountInfo::decode(roundTrip(info.encode()));
    EXPECT_EQ(restored, info);
    EXPECT_EQ(*restored.original().find("email")->text(), "ann@example.com");

    // The older layout, one entry per field; rows leave fields out.
    struct Row {
        bool withQuota, withUserId, withEmail;
    };
    // Three older per-field archives: complete, without quota and email, and without userId.
    for (Row row : {Row {true, true, true}, Row {false, true, false}, Row {true, false, true}}) {
        ArchivedObject old("DBAccountInfo");
        old.encode("country", "CH");
        old.encode("displayName", "Ann");
        old.encode("referralLink", "https://db.tt/x");
        if (row.withQuota)
            old.encode("quota", DBQuota(10, 5, 100).encode());
        if (row.withUserId)
            old.encode("userId", "12345");
        if (row.withEmail)
            old.encode("email", "ann@example.com");
        DBAccountInfo fromOld = DBAccountInfo::decode(roundTrip(old));
        EXPECT_EQ(fromOld.country(), info.country());
        EXPECT_EQ(fromOld.displayName(), info.displayName());
        EXPECT_EQ(fromOld.referralLink(), info.referralLink());
        // Fields missing from the old layout come back empty rather than defaulted.
        EXPECT_EQ(fromOld.quota(), row.withQuota ? info.quota() : std::nullopt);
        EXPECT_EQ(fromOld.userId(), row.withUserId ? info.userId() : std::nullopt);
        // An email in the old layout lands in original(), so both layouts expose it the same way.
        EXPECT_EQ(fromOld.original().contains("email"), row.withEmail);
    }
}

TEST(DBQuota, SurvivesAKeyedArchive)
{
    DBQuota q(1, 2, 3);
    EXPECT_EQ(DBQuota::decode(roundTrip(q.encode())), q);
}

TEST(DBDeltaEntry, ReadsEntriesAndComparesThem)
{
    // A delta entry is a two-element list: a path, then metadata, or null for a deletion.
    auto deleted = DBDeltaEntry::fromList(list(R"(["/photos/a.jpg", null])"));
    auto deletedAgain = DBDeltaEntry::fromList(list(R"(["/photos/a.jpg", null])"));
    auto changed = DBDeltaEntry::fromList(list(R"(["/photos/a.jpg", {"path": "/Photos/a.jpg", "rev": "1"}])"));
    auto changedSameRev = DBDeltaEntry::fromList(list(R"(["/photos/a.jpg", {"path": "/x", "rev": "1"}])"));
    auto changedNoRev = DBDeltaEntry::fromList(list(R"(["/photos/a.jpg", {"path": "/Photos/a.jpg"}])"));
    ASSERT_TRUE(deleted && deletedAgain && changed && changedSameRev && changedNoRev);
    EXPECT_EQ(deleted->lowercasePath(), "/photos/a.jpg");
    EXPECT_FALSE(deleted->metadata());
    // Two deletions of the same path are equal, and a deletion never equals a change. Changes
    // compare by their metadata's rev, so a different metadata path with the same rev is equal,
    // and a missing rev is unequal except to the same object.
    EXPECT_TRUE(deleted->isEqualToDeltaEntry(*deletedAgain));
    EXPECT_FALSE(deleted->isEqualToDeltaEntry(*changed));
    EXPECT_TRUE(changed->isEqualToDeltaEntry(*changedSameRev));
    EXPECT_FALSE(changedNoRev->isEqualToDeltaEntry(*changed));
    EXPECT_TRUE(changedNoRev->isEqualToDeltaEntry(*changedNoRev));

    // Rejected: too few or too many elements, a path that is not a string, and metadata that is
    // neither an object nor null.
    for (const char* malformed : {"[]", R"(["/a"])", R"(["/a", null, 1])", R"([1, null])", R"(["/a", 3])"})
        EXPECT_FALSE(DBDeltaEntry::fromList(list(malformed))) << malformed;
}

TEST(DBDeltaEntry, SurvivesAKeyedArchive)
{
    // Both shapes, a deletion and a change, must come back equal and re-encode identically.
    for (const char* json : {R"(["/a", null])", R"(["/a", {"path": "/A", "rev": "7", "bytes": 3}])"}) {
        auto entry = DBDeltaEntry::fromList(list(json));
        ASSERT_TRUE(entry);
        auto back = DBDeltaEntry::decode(roundTrip(entry->encode()));
        ASSERT_TRUE(back) << json;
        EXPECT_TRUE(back->isEqualToDeltaEntry(*entry)) << json;
        EXPECT_EQ(back->encode(), entry->encode()) << json;
    }
}

} // namespace
} // namespace vemo
