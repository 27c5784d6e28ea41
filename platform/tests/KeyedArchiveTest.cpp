/*
 * Round-trips values through KeyedArchive::archivedData and unarchive, checks the error codes
 * given for bytes that are not a valid archive, and checks that tagForJson and untagFromJson keep
 * values that plain JSON cannot carry. Results are Expected-like: an error, or a possibly empty
 * optional value.
 */
#include "vemo/platform/KeyedArchive.h"

#include "vemo/platform/TaggedJson.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vemo;

namespace {

Data bytes(std::string_view text)
{
    // The bytes of the text are copied into Data as given.
    return Data(text.begin(), text.end());
}

TEST(KeyedArchive, RoundTripsEveryKindOfEntryAndNesting)
{
    ArchivedObject child("DBMetadata");
    child.encode("path", "/Public/a.png");
    child.encode("thumbnailExists", false);

    ArchivedObject root("DBMetadata");
    // INT64_MIN checks that the extreme integer survives without a round trip through a double.
    root.encode("bytes", std::int64_t {INT64_MIN});
    root.encode("isDirectory", true);
    root.encode("fraction", 0.1);
    root.encode("hash", "abc");
    root.encode("raw", Data {0, 1, 254});
    root.encode("lastModified", Date(1.5e9));
    root.encode("contents", ArchiveValue::List {child, child});
    root.encode("extra", ArchiveValue::Dictionary {{"nested", child}, {"n", 3}});
    // Encoding the same key again replaces the earlier value: "abc" becomes "replaced".
    root.encode("hash", "replaced");

    auto result = KeyedArchive::unarchive(KeyedArchive::archivedData(ArchiveValue(root)));
    ASSERT_TRUE(result) << result.error().toString();
    // There are three levels: the unarchive succeeded, it holds a value, and that value is an
    // object.
    ASSERT_TRUE(result && *result && (*result)->object());
    const ArchivedObject& decoded = *(*result)->object();
    EXPECT_EQ(decoded, root);
    EXPECT_EQ(decoded.className(), "DBMetadata");
    EXPECT_EQ(decoded.decodeInt64("bytes"), INT64_MIN);
    EXPECT_EQ(*decoded.decodeText("hash"), "replaced");
    EXPECT_EQ(*decoded.decodeList("contents")->at(1).object()->decodeText("path"), "/Public/a.png");
    // Kinds stay apart: an integer is not a boolean, a boolean is not an integer.
    EXPECT_EQ(decoded.decodeBool("bytes"), std::nullopt);
    EXPECT_EQ(decoded.decodeInt64("isDirectory"), std::nullopt);
    // An integer may still be read as a double, though not as a bool.
    EXPECT_EQ(decoded.decodeDouble("bytes"), static_cast<double>(INT64_MIN));
    EXPECT_EQ(decoded.decodeObject("missing"), nullptr);
}

TEST(KeyedArchive, KeepsDoublesThatJsonCannotSpell)
{
    // NaN, both infinities, and the smallest subnormal 5e-324 are checked.
    for (double d : {std::nan(""), HUGE_VAL, -HUGE_VAL, 5e-324}) {
        auto result = KeyedArchive::unarchive(KeyedArchive::archivedData(ArchiveValue(d)));
        ASSERT_TRUE(result && *result && (*result)->number()) << d;
        // NaN never compares equal to itself, so it is checked with isnan.
        if (std::isnan(d)) {
            EXPECT_TRUE(std::isnan(*(*result)->number()));
        } else {
            EXPECT_EQ(*(*result)->number(), d);
        }
    }
}

TEST(KeyedArchive, AnArchiveOfNothingReadsBackAsNothing)
{
    auto result = KeyedArchive::unarchive(KeyedArchive::archivedData(std::nullopt));
    ASSERT_TRUE(result);
    // An empty root unarchives as success holding an empty optional, not as an error.
    EXPECT_FALSE(*result);
}

TEST(KeyedArchive, RefusesBytesThatAreNotAnArchive)
{
    struct Row {
        const char* what;
        Data input;
        std::int64_t code;
    };
    // Rows: input that is not the archive format is NotAnArchive; a known format with version 2 is
    // UnsupportedVersion; a bad value, an unknown kind, 9223372036854775808 (one above the int64
    // maximum) or an object without a class is Malformed.
    const Row rows[] = {
        {"empty", {}, KeyedArchive::NotAnArchive},
        {"binary", Data {0xff, 0x00, 0x13}, KeyedArchive::NotAnArchive},
        {"other JSON", bytes("{\"KeyCode\": 20}"), KeyedArchive::NotAnArchive},
        {"later version", bytes(R"({"format":"vemo.keyed-archive","version":2,"root":null})"),
            KeyedArchive::UnsupportedVersion},
        {"bad entry", bytes(R"({"format":"vemo.keyed-archive","version":1,"root":{"integer":"x"}})"),
            KeyedArchive::Malformed},
        {"unknown kind", bytes(R"({"format":"vemo.keyed-archive","version":1,"root":{"complex":1}})"),
            KeyedArchive::Malformed},
        {"integer too large",
            bytes(R"({"format":"vemo.keyed-archive","version":1,"root":{"integer":9223372036854775808}})"),
            KeyedArchive::Malformed},
        {"object without class",
            bytes(R"({"format":"vemo.keyed-archive","version":1,"root":{"object":{"entries":{}}}})"),
            KeyedArchive::Malformed},
    };
    for (const Row& row : rows) {
        auto result = KeyedArchive::unarchive(row.input);
        ASSERT_FALSE(result) << row.what;
        EXPECT_EQ(result.error().domain(), KeyedArchive::kErrorDomain) << row.what;
        EXPECT_EQ(result.error().code(), row.code) << row.what;
    }
}

TEST(TaggedJson, RoundTripsWhatJsonCannotHold)
{
    // The dictionaries use keys that look like tags, "$data" and "$dictionary", and these must
    // come back as plain keys.
    const Value rows[] = {
        Data {},
        Data {1, 2, 3},
        Date(-1.25),
        Value(Decimal(std::nan(""))),
        Dictionary {{"$data", "not bytes"}},
        Dictionary {{"$dictionary", Dictionary {{"$x", 1}}}},
        List {Dictionary {{"a", Data {9}}}, "$data"},
    };
    for (const Value& row : rows) {
        auto back = untagFromJson(tagForJson(row));
        ASSERT_TRUE(back);
        if (row.number()) {
            // The NaN decimal cannot compare equal to itself, so its text form is checked instead.
            EXPECT_EQ(back->number()->text(), "NaN");
        } else {
            EXPECT_EQ(*back, row);
        }
    }
    // A "$data" tag whose text is not Base64 fails with a message naming the tag.
    auto bad = untagFromJson(Dictionary {{"$data", "***"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().localizedDescription(), "\"$data\" does not hold Base64 text");
}

} // namespace
