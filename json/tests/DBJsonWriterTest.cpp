/*
 * Tests DBJsonWriter against tables of expected text and expected error records. Each Written row
 * is checked in compact form, then in human-readable form with sorted keys, and each Unwritable
 * row must fail with its trace. Further tests exercise the nesting limit, very deep trees with no
 * limit, and numbers that must read back as the same value. They also check the writer's depth and
 * indent after a call, and that streaming through writeFragment gives the same text as a single
 * string. One writer is often reused across calls, so each call must start with a fresh trace and
 * depth.
 */
#include "vemo/json/DBJsonWriter.h"

#include "TraceRecords.h"
#include "vemo/json/DBJsonParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

using namespace vemo;
using namespace std::string_literals;
using vemo::jsontest::Records;
using vemo::jsontest::recordsOf;

namespace {

// One row: a value, its compact text and its pretty text with sorted keys.
struct Written {
    DBJsonValue value;
    std::string compact;
    std::string pretty; // humanReadable with sortKeys
};

// Joins the pieces writeFragment hands over into one string and reports the call's result through
// `ok`.
std::string streamed(DBJsonWriter& writer, const DBJsonValue& value, bool& ok)
{
    std::string text;
    ok = writer.writeFragment(value, [&text](std::string_view piece) {
        // Every piece handed over must hold at least one byte.
        EXPECT_FALSE(piece.empty());
        text += piece;
    });
    return text;
}

class WriterWrites : public ::testing::TestWithParam<Written> { };

// The same writer switches settings between calls, so the second pair of checks also shows that
// new settings take effect on the next call.
TEST_P(WriterWrites, CompactAndHumanReadable)
{
    DBJsonWriter writer;
    EXPECT_EQ(writer.stringWithFragment(GetParam().value), GetParam().compact);
    EXPECT_FALSE(writer.errorTrace().has_value());
    writer.setHumanReadable(true);
    writer.setSortKeys(true);
    EXPECT_EQ(writer.stringWithFragment(GetParam().value), GetParam().pretty);
    // After a successful call the depth is back at the outermost level.
    EXPECT_EQ(writer.depth(), 0u);
    bool ok = false;
    EXPECT_EQ(streamed(writer, GetParam().value, ok), GetParam().pretty);
    EXPECT_TRUE(ok);
}

// "b" is set before "a", so compact output, which keeps insertion order, differs from sorted
// pretty output, which puts "a" first.
Dictionary layoutExample()
{
    Dictionary d;
    d.set("b", List {1, true});
    d.set("a", nullptr);
    return d;
}

INSTANTIATE_TEST_SUITE_P(Rows, WriterWrites,
    ::testing::Values(Written {List {}, "[]", "[]"}, Written {Dictionary {}, "{}", "{}"},
        Written {List {List {}, Dictionary {}}, "[[],{}]", "[\n  [],\n  {}\n]"}, Written {true, "true", "true"},
        Written {false, "false", "false"}, Written {nullptr, "null", "null"}, Written {"text", "\"text\"", "\"text\""},
        // Escapes: quote, backslash, tab, vertical tab, U+001F; the solidus and non-ASCII stay.
        Written {"\"\\\t\v\x1f/\xC3\xA9", "\"\\\"\\\\\\t\\u000b\\u001f/\xC3\xA9\"",
            "\"\\\"\\\\\\t\\u000b\\u001f/\xC3\xA9\""},
        Written {"\b\f\n\r\0\x01"s, "\"\\b\\f\\n\\r\\u0000\\u0001\"", "\"\\b\\f\\n\\r\\u0000\\u0001\""},
        Written {std::string(20, 'a') + "\"" + std::string(20, 'b'),
            "\"" + std::string(20, 'a') + "\\\"" + std::string(20, 'b') + "\"",
            "\"" + std::string(20, 'a') + "\\\"" + std::string(20, 'b') + "\""},
        // Numbers: their exact text; doubles in their shortest form that reads back the same.
        Written {*Decimal::fromText("1.50"), "1.50", "1.50"}, Written {*Decimal::fromText("-0"), "-0", "-0"},
        Written {*Decimal::fromText("123456789012345678901234567890e-5"), "123456789012345678901234567890e-5",
            "123456789012345678901234567890e-5"},
        Written {0.1, "0.1", "0.1"}, Written {1e300, "1e+300", "1e+300"}, Written {-5e-324, "-5e-324", "-5e-324"},
        Written {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808", "-9223372036854775808"},
        // The layout example: members on their own lines, closing bracket at the container's level.
        Written {layoutExample(), "{\"b\":[1,true],\"a\":null}",
            "{\n  \"a\" : null,\n  \"b\" : [\n    1,\n    true\n  ]\n}"},
        // Keys sort by code point: upper case before lower case, ASCII before the rest.
        Written {Dictionary {{"b", 1}, {"B", 2}, {"a", 3}, {"\xC3\xA9", 4}}, "{\"b\":1,\"B\":2,\"a\":3,\"\xC3\xA9\":4}",
            "{\n  \"B\" : 2,\n  \"a\" : 3,\n  \"b\" : 1,\n  \"\xC3\xA9\" : 4\n}"}));

// stringWithObject accepts only a List or a Dictionary at the top; each other kind fails with
// exactly one record of code 4.
TEST(DBJsonWriter, StringWithObjectWantsAListOrADictionary)
{
    DBJsonWriter writer;
    // A Date is unwritable anyway, yet the top-level type check gives code 4 rather than the Date
    // record of code 1.
    for (const DBJsonValue& value : {DBJsonValue("text"), DBJsonValue(7), DBJsonValue(nullptr), DBJsonValue(Date(1))}) {
        EXPECT_FALSE(writer.stringWithObject(value));
        EXPECT_EQ(recordsOf(writer), (Records {{4, "Not valid type for JSON"}}));
    }
    // stringWithFragment accepts any writable value, and a success leaves no trace from the
    // earlier failures.
    EXPECT_EQ(writer.stringWithFragment(DBJsonValue("text")), "\"text\"");
    EXPECT_FALSE(writer.errorTrace().has_value());
    EXPECT_EQ(writer.stringWithObject(List {1}), "[1]");
}

// One row: an unwritable value and the records its trace must hold, innermost first.
struct Unwritable {
    DBJsonValue value;
    Records records;
};

class WriterRejects : public ::testing::TestWithParam<Unwritable> { };

// Each row runs with and without key sorting, and the records must be the same in both.
TEST_P(WriterRejects, WithTheseRecordsInOrder)
{
    for (bool sortKeys : {false, true}) {
        DBJsonWriter writer;
        writer.setSortKeys(sortKeys);
        EXPECT_FALSE(writer.stringWithFragment(GetParam().value));
        EXPECT_EQ(recordsOf(writer), GetParam().records);
    }
}

// Expected trace: the Date record, then "key b", then "key a"; the two lists between them add
// nothing.
Dictionary deepFailure()
{
    // Lists add no record of their own; each dictionary around the failure names its key.
    Dictionary inner;
    inner.set("fine", 1);
    inner.set("b", List {1, Date(0)});
    Dictionary outer;
    outer.set("a", List {List {inner}});
    return outer;
}

// A key that is not UTF-8 fails with "key must be string", and each enclosing dictionary still
// adds its key record after it.
INSTANTIATE_TEST_SUITE_P(Rows, WriterRejects,
    ::testing::Values(Unwritable {Date(0), {{1, "JSON serialisation not supported for Date"}}},
        Unwritable {Data {1, 2}, {{1, "JSON serialisation not supported for Data"}}},
        Unwritable {List {1, Data {}}, {{1, "JSON serialisation not supported for Data"}}},
        Unwritable {Dictionary {{"k", Date(0)}},
            {{1, "JSON serialisation not supported for Date"}, {1, "Unsupported value for key k in object"}}},
        Unwritable {deepFailure(),
            {{1, "JSON serialisation not supported for Date"}, {1, "Unsupported value for key b in object"},
                {1, "Unsupported value for key a in object"}}},
        // Values that have no JSON text: numbers that are not finite, texts that are not UTF-8.
        Unwritable {List {std::nan("")}, {{1, "JSON serialisation not supported for Number NaN"}}},
        Unwritable {Dictionary {{"x", -HUGE_VAL}},
            {{1, "JSON serialisation not supported for Number -Infinity"},
                {1, "Unsupported value for key x in object"}}},
        Unwritable {"caf\xE9", {{1, "JSON serialisation not supported for Text with ill-formed UTF-8"}}},
        Unwritable {Dictionary {{"caf\xE9", 1}}, {{1, "JSON object key must be string"}}},
        Unwritable {Dictionary {{"ok", Dictionary {{"a", 1}, {"\xED\xA0\x80", 2}}}},
            {{1, "JSON object key must be string"}, {1, "Unsupported value for key ok in object"}}}));

// The default limit is 512. With a limit of 2, [[1]] passes and [[[1]]] fails with code 7.
// Dictionaries count as levels too, so {"a":{"b":[]}} fails at the list, followed by the key
// records for b and then a.
TEST(DBJsonWriter, LimitsNestingToMaxDepth)
{
    DBJsonWriter writer;
    EXPECT_EQ(writer.maxDepth(), 512u);
    writer.setMaxDepth(2);
    EXPECT_EQ(writer.stringWithObject(List {List {1}}), "[[1]]");
    EXPECT_FALSE(writer.stringWithObject(List {List {List {1}}}));
    EXPECT_EQ(recordsOf(writer), (Records {{7, "Nested too deep"}}));
    EXPECT_FALSE(writer.stringWithObject(Dictionary {{"a", Dictionary {{"b", List {}}}}}));
    EXPECT_EQ(recordsOf(writer),
        (Records {{7, "Nested too deep"}, {1, "Unsupported value for key b in object"},
            {1, "Unsupported value for key a in object"}}));

    // deep(n) wraps 1 in n lists; deep(512) sits exactly at the limit and deep(513) is one beyond
    // it.
    auto deep = [](int depth) {
        DBJsonValue value = 1;
        for (int i = 0; i < depth; ++i) {
            List list;
            list.push_back(std::move(value));
            value = DBJsonValue(std::move(list));
        }
        return value;
    };
    writer.setMaxDepth(512);
    EXPECT_TRUE(writer.stringWithObject(deep(512)));
    EXPECT_FALSE(writer.stringWithObject(deep(513)));
    EXPECT_EQ(recordsOf(writer), (Records {{7, "Nested too deep"}}));
}

// With no limit, any depth is written in bounded stack, and the indentation is right at every level.
TEST(DBJsonWriter, DeepTreesWithoutALimit)
{
    DBJsonValue value = "x";
    constexpr int depth = 100000;
    for (int i = 0; i < depth; ++i) {
        Dictionary d;
        d.set("k", std::move(value));
        value = DBJsonValue(std::move(d));
    }
    DBJsonWriter writer;
    // A limit of 0 turns off the depth check.
    writer.setMaxDepth(0);
    std::optional<std::string> text = writer.stringWithObject(value);
    ASSERT_TRUE(text);
    // Each level adds the 6 characters {"k":}, and the innermost "x" adds 3: 100000 * 6 + 3 =
    // 600003.
    EXPECT_EQ(text->size(), depth * std::string("{\"k\":}").size() + 3);
    EXPECT_EQ(text->substr(0, 12), "{\"k\":{\"k\":{\"");
    value = DBJsonValue();

    // Each level is the list [inner, i], so the outermost list holds 299 as its last member.
    DBJsonValue list = 1;
    constexpr int prettyDepth = 300;
    for (int i = 0; i < prettyDepth; ++i) {
        List l;
        l.push_back(std::move(list));
        l.push_back(i);
        list = DBJsonValue(std::move(l));
    }
    writer.setHumanReadable(true);
    text = writer.stringWithObject(list);
    ASSERT_TRUE(text);
    // Line n (from 0) opens level n+1 and sits at level n; the innermost 1 sits at level 300.
    std::size_t pos = 0;
    for (int line = 0; line <= prettyDepth; ++line) {
        std::size_t end = text->find('\n', pos);
        std::string expected
            = line < prettyDepth ? std::string(2 * line, ' ') + "[" : std::string(2 * line, ' ') + "1,";
        ASSERT_EQ(text->substr(pos, end - pos), expected) << line;
        pos = end + 1;
    }
    // The last 8 characters are 299 at level 1 followed by the outermost closing bracket at column
    // 0.
    EXPECT_EQ(text->substr(text->size() - 8), "\n  299\n]");
    DBJsonParser parser;
    // The pretty text parses back to the same tree.
    EXPECT_EQ(parser.fragmentWithString(*text), list);
}

// Each parsed number must be written back as exactly its input text. This includes
// 9007199254740993 (2^53 + 1), which a double cannot hold, and -1E+400, which lies outside the
// double range. Doubles only need to read back equal, including the subnormal 2.5e-310 and the
// largest finite double.
TEST(DBJsonWriter, NumbersReadBackAsTheSameValue)
{
    DBJsonParser parser;
    DBJsonWriter writer;
    for (const char* text : {"1.50", "-0.0", "1e-7", "12345678901234567890123", "9007199254740993", "-1E+400"}) {
        std::optional<DBJsonValue> value = parser.fragmentWithString(text);
        ASSERT_TRUE(value) << text;
        std::optional<std::string> written = writer.stringWithFragment(*value);
        ASSERT_TRUE(written);
        EXPECT_EQ(parser.fragmentWithString(*written), value) << text;
        EXPECT_EQ(*written, text);
    }
    for (double d : {0.1, 1.0 / 3, 2.5e-310, 1.7976931348623157e308, -123456.789}) {
        std::optional<std::string> written = writer.stringWithFragment(d);
        ASSERT_TRUE(written);
        EXPECT_EQ(parser.fragmentWithString(*written)->number()->toDouble(), d) << *written;
    }
}

// A failed call leaves depth and indent where the failure stopped. Two levels in, inside "a" and
// "b", the indent is a newline plus 4 spaces; the next call resets both.
TEST(DBJsonWriter, IndentFollowsDepthAndEachCallStartsAfresh)
{
    DBJsonWriter writer;
    EXPECT_EQ(writer.indent(), "\n");
    EXPECT_FALSE(writer.stringWithFragment(Dictionary {{"a", Dictionary {{"b", Date(0)}}}}));
    EXPECT_EQ(writer.depth(), 2u);
    EXPECT_EQ(writer.indent(), "\n    ");
    EXPECT_EQ(writer.stringWithFragment(1), "1");
    EXPECT_FALSE(writer.errorTrace().has_value());
    EXPECT_EQ(writer.indent(), "\n");

    std::string output = "prefix:";
    // appendValue adds the value after the existing content and keeps the prefix.
    EXPECT_TRUE(writer.appendValue(List {1, "a"}, output));
    EXPECT_EQ(output, "prefix:[1,\"a\"]");
}

// Streaming gives the same text, however it falls into pieces: a document of many pieces, with
// a text longer than a piece in the middle, in both layouts.
TEST(DBJsonWriter, WriteFragmentHandsOverTheSameTextInPieces)
{
    // The rows make a text of many pieces. The string of three piece sizes at index 7000 must be
    // split across several pieces.
    List rows;
    for (int i = 0; i < 20000; ++i)
        rows.push_back(Dictionary {{"id", i}, {"name", "row " + std::to_string(i)}, {"tags", List {true, Value()}}});
    rows.insert(rows.begin() + 7000, std::string(3 * DBJsonWriter::kPieceBytes, 'x'));
    const DBJsonValue document = std::move(rows);
    DBJsonWriter writer;
    for (bool pretty : {false, true}) {
        writer.setHumanReadable(pretty);
        std::optional<std::string> whole = writer.stringWithFragment(document);
        ASSERT_TRUE(whole);
        // Guards the premise that the document needs more than ten pieces.
        ASSERT_GT(whole->size(), 10 * DBJsonWriter::kPieceBytes);
        std::size_t pieces = 0;
        std::string text;
        EXPECT_TRUE(writer.writeFragment(document, [&](std::string_view piece) {
            ++pieces;
            text += piece;
        }));
        EXPECT_EQ(text, *whole);
        EXPECT_GT(pieces, 10u);
        EXPECT_FALSE(writer.errorTrace().has_value());
    }

    // A failure leaves the pieces handed over before it, and the records of the call.
    writer.setHumanReadable(false);
    bool ok = true;
    // The Date fails only after the whole copy of the document and the comma. The pieces already
    // handed over must be a non-empty prefix of that text, though not necessarily all of it.
    std::string partial = streamed(writer, List {document, Date(0)}, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(recordsOf(writer), (Records {{1, "JSON serialisation not supported for Date"}}));
    std::string before = "[" + *writer.stringWithFragment(document) + ",";
    EXPECT_FALSE(partial.empty());
    EXPECT_EQ(before.substr(0, partial.size()), partial);
    // After a failed stream, the next call succeeds and reports ok.
    EXPECT_EQ(streamed(writer, 1, ok), "1");
    EXPECT_TRUE(ok);
}

} // namespace
