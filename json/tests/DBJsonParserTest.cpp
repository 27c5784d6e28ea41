/*
 * Checks DBJsonParser through two tables and a set of focused tests. Each ParserAccepts row gives
 * an input and the compact text the writer produces for the parsed value, so one row checks both
 * that parsing succeeds and which value was built. Each ParserRejects row gives an input and every
 * trace record it must leave, innermost cause first, as pairs of code and description. The other
 * tests cover absent input, objectWithString's need for a container, failure offsets, the
 * underlying() links, repeated keys and the nesting limit, including no limit at 100,000 levels.
 */
#include "vemo/json/DBJsonParser.h"

#include "TraceRecords.h"
#include "vemo/json/DBJsonWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vemo;
using namespace std::string_literals;
using vemo::jsontest::Records;
using vemo::jsontest::recordsOf;

namespace {

// Writes with no depth limit (0, as the unlimited parser tests use it), so deep values still
// compare. An unwritable value yields "<unwritable>", which fails the comparison instead of
// stopping the test.
std::string compact(const DBJsonValue& value)
{
    DBJsonWriter writer;
    writer.setMaxDepth(0);
    return writer.stringWithFragment(value).value_or("<unwritable>");
}

struct Accepted {
    std::string input;
    std::string written; // the value, written back compactly
};

class ParserAccepts : public ::testing::TestWithParam<Accepted> { };

// A success leaves no trace and depth() back at 0, so nothing of the parse lingers in the parser.
TEST_P(ParserAccepts, Fragment)
{
    DBJsonParser parser;
    std::optional<DBJsonValue> value = parser.fragmentWithString(GetParam().input);
    ASSERT_TRUE(value) << ::testing::PrintToString(recordsOf(parser));
    EXPECT_EQ(compact(*value), GetParam().written);
    EXPECT_FALSE(parser.errorTrace().has_value());
    EXPECT_EQ(parser.depth(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ParserAccepts,
    ::testing::Values(
        // Scalars at the top level, with or without whitespace around them.
        Accepted {"7", "7"}, Accepted {" \t\r\n7\n ", "7"}, Accepted {"true", "true"}, Accepted {"false", "false"},
        Accepted {"null", "null"}, Accepted {"\"\"", "\"\""},
        // Vertical tab and form feed are whitespace.
        Accepted {"\v[\f1\v,\f2\f]\v", "[1,2]"},
        // Commas between elements and members may be left out.
        Accepted {"[1 2]", "[1,2]"}, Accepted {"[[1][2]{}\"a\"]", "[[1],[2],{},\"a\"]"},
        Accepted {"{\"a\":1 \"b\":2}", "{\"a\":1,\"b\":2}"},
        // The first NUL ends the input: nothing after it is read.
        Accepted {"[1]\0garbage"s, "[1]"}, Accepted {"123\0\0"s, "123"}, Accepted {"[1] \0]"s, "[1]"},
        // Numbers keep their text.
        Accepted {"-0", "-0"}, Accepted {"0.5e-3", "0.5e-3"}, Accepted {"1E+2", "1E+2"}, Accepted {"1.50", "1.50"},
        Accepted {
            "[-12345678901234567890123456789,9007199254740993]", "[-12345678901234567890123456789,9007199254740993]"},
        Accepted {"1e999999999", "1e999999999"}, Accepted {"1e-0000000000000000000001", "1e-0000000000000000000001"},
        // A key given twice keeps the later value, at the place of the first.
        Accepted {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
        Accepted {
            "{\"k0\":0,\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k9\":9,\"k3\":true}",
            "{\"k0\":0,\"k1\":1,\"k2\":2,\"k3\":true,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k9\":9}"},
        Accepted {"{\"\":1,\"\":2}", "{\"\":2}"},
        // Escaped keys, several in one object and repeated after unescaping.
        Accepted {"{\"a\\u0041\":1,\"b\\n\":2,\"c\":{\"\\u00e9\":3,\"\xC3\xA9\":4},\"aA\":5}",
            "{\"aA\":5,\"b\\n\":2,\"c\":{\"\xC3\xA9\":4}}"},
        // Escapes.
        Accepted {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
        Accepted {"\"\\u00e9\\u00E9\"", "\"\xC3\xA9\xC3\xA9\""}, Accepted {"\"\\u0000\"", "\"\\u0000\""},
        Accepted {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        Accepted {"\"\\ud800\\udfff\"", "\"\xF0\x90\x8F\xBF\""},
        // The code points just below and just above the surrogate range stand alone.
        Accepted {"\"\\ud7ff\"", "\"\xED\x9F\xBF\""}, Accepted {"\"\\ue000\"", "\"\xEE\x80\x80\""},
        Accepted {"\"\\uffff\\u07ff\\u0080\"", "\"\xEF\xBF\xBF\xDF\xBF\xC2\x80\""},
        // Well-formed UTF-8 of every length, also at the ends of runs around escapes.
        Accepted {"\"\xC2\xA9\\n\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"",
            "\"\xC2\xA9\\n\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
        Accepted {"\"" + std::string(40, 'x') + "\xE2\x82\xAC" + std::string(20, 'y') + "\"",
            "\"" + std::string(40, 'x') + "\xE2\x82\xAC" + std::string(20, 'y') + "\""}));

struct Rejected {
    std::string input;
    Records records;
};

class ParserRejects : public ::testing::TestWithParam<Rejected> { };

// Records compare in full and in order, so a row fails if any enclosing record is added, dropped
// or moved.
TEST_P(ParserRejects, WithTheseRecordsInOrder)
{
    DBJsonParser parser;
    EXPECT_FALSE(parser.fragmentWithString(GetParam().input));
    EXPECT_EQ(recordsOf(parser), GetParam().records);
}

// The record each enclosing array adds after a failure inside it; rows list one per open array.
const std::pair<unsigned, std::string> kInArray {3, "Expected value while parsing array"};

INSTANTIATE_TEST_SUITE_P(Rows, ParserRejects,
    ::testing::Values(
        // Values.
        Rejected {"", {{11, "Unexpected end of string"}}}, Rejected {" \n\t ", {{11, "Unexpected end of string"}}},
        Rejected {"\0[1]"s, {{11, "Unexpected end of string"}}},
        Rejected {"[ ", {{11, "Unexpected end of string"}, kInArray}},
        Rejected {"+1", {{2, "Leading + disallowed in number"}}},
        Rejected {"[,1]", {{3, "Unrecognised leading character"}, kInArray}},
        Rejected {"[1,,2]", {{3, "Unrecognised leading character"}, kInArray}},
        Rejected {"\xC2\xA0[]", {{3, "Unrecognised leading character"}}},
        Rejected {"[\xC2\xA0]", {{3, "Unrecognised leading character"}, kInArray}},
        Rejected {"tru", {{3, "Expected 'true'"}}}, Rejected {"trUe", {{3, "Expected 'true'"}}},
        Rejected {"[fals]", {{3, "Expected 'false'"}, kInArray}}, Rejected {"nul\0l"s, {{3, "Expected 'null'"}}},
        Rejected {"[1] x", {{10, "Garbage after JSON"}}}, Rejected {"truex", {{10, "Garbage after JSON"}}},
        Rejected {"1 2", {{10, "Garbage after JSON"}}},
        // Arrays.
        Rejected {"[1,]", {{9, "Trailing comma disallowed in array"}}},
        Rejected {"[1, \n]", {{9, "Trailing comma disallowed in array"}}},
        Rejected {"[", {{11, "End of input while parsing array"}}},
        Rejected {"[1", {{11, "End of input while parsing array"}}},
        Rejected {"[1,", {{11, "End of input while parsing array"}}},
        Rejected {"[1 \0]"s, {{11, "End of input while parsing array"}}},
        // Objects.
        Rejected {"{1:2}", {{3, "Object key string expected"}}}, Rejected {"{ ", {{3, "Object key string expected"}}},
        Rejected {"{\"a\x01\":1}", {{5, "Unescaped control character '0x1'"}, {3, "Object key string expected"}}},
        Rejected {"{\"a\" 1}", {{3, "Expected ':' separating key and value"}}},
        Rejected {"{\"a\"", {{3, "Expected ':' separating key and value"}}},
        Rejected {"{\"a\":}", {{3, "Unrecognised leading character"}, {3, "Object value expected for key: a"}}},
        Rejected {"{\"a b\":", {{11, "Unexpected end of string"}, {3, "Object value expected for key: a b"}}},
        Rejected {"{\"a\":1,}", {{9, "Trailing comma disallowed in object"}}},
        Rejected {"{", {{11, "End of input while parsing object"}}},
        Rejected {"{\"a\":1", {{11, "End of input while parsing object"}}},
        Rejected {"{\"a\":1,", {{11, "End of input while parsing object"}}},
        // Strings.
        Rejected {"\"abc", {{5, "Unescaped control character '0x0'"}}},
        Rejected {"\"ab\0c\""s, {{5, "Unescaped control character '0x0'"}}},
        Rejected {"\"a\tb\"", {{5, "Unescaped control character '0x9'"}}},
        Rejected {"[\"\x1f\"]", {{5, "Unescaped control character '0x1f'"}, kInArray}},
        Rejected {"\"abc\\n", {{11, "Unexpected EOF while parsing string"}}},
        Rejected {"\"\\u0041", {{11, "Unexpected EOF while parsing string"}}},
        Rejected {"\"\\x\"", {{8, "Illegal escape sequence '0x78'"}}},
        Rejected {"\"\\U0041\"", {{8, "Illegal escape sequence '0x55'"}}},
        Rejected {"\"\\", {{8, "Illegal escape sequence '0x0'"}}},
        Rejected {"\"\\\x80\"", {{8, "Illegal escape sequence '0xff80'"}}},
        Rejected {"\"\\\xff\"", {{8, "Illegal escape sequence '0xffff'"}}},
        Rejected {"\"\\u12g4\"",
            {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, "Broken unicode character"}}},
        Rejected {"[\"\\u12g4\"]",
            {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, "Broken unicode character"}, kInArray}},
        Rejected {
            "\"\\u12", {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, "Broken unicode character"}}},
        Rejected {
            "\"\\udfff\\u0041\"", {{6, "Invalid high character in surrogate pair"}, {6, "Broken unicode character"}}},
        Rejected {"\"\\udc00\"", {{6, "Invalid high character in surrogate pair"}, {6, "Broken unicode character"}}},
        Rejected {"\"\\ud800x\"", {{6, "Missing low character in surrogate pair"}, {6, "Broken unicode character"}}},
        Rejected {"\"\\ud800\"", {{6, "Missing low character in surrogate pair"}, {6, "Broken unicode character"}}},
        Rejected {"\"\\ud800\\n\"", {{6, "Missing low character in surrogate pair"}, {6, "Broken unicode character"}}},
        Rejected {"\"\\ud800\\u12g4\"",
            {{6, "Missing hex digit in quad"}, {6, "Missing low character in surrogate pair"},
                {6, "Broken unicode character"}}},
        Rejected {"\"\\ud800\\u0041\"", {{6, "Invalid low surrogate char"}, {6, "Broken unicode character"}}},
        Rejected {"\"\\ud800\\ud800\"", {{6, "Invalid low surrogate char"}, {6, "Broken unicode character"}}},
        // Ill-formed UTF-8: a lone continuation byte, a cut sequence, an overlong form, an encoded
        // surrogate, a value above U+10FFFF, a byte that never occurs; also past 16 bytes.
        Rejected {"\"\x80\"", {{6, "Invalid UTF-8 byte '0x80' in string"}}},
        Rejected {"[\"\xE2\x82\"]", {{6, "Invalid UTF-8 byte '0xe2' in string"}, kInArray}},
        Rejected {"\"\xE2\x82\\n\"", {{6, "Invalid UTF-8 byte '0xe2' in string"}}},
        Rejected {"\"\xC0\xAF\"", {{6, "Invalid UTF-8 byte '0xc0' in string"}}},
        Rejected {"\"\xE0\x80\xAF\"", {{6, "Invalid UTF-8 byte '0xe0' in string"}}},
        Rejected {"\"\xED\xA0\x80\"", {{6, "Invalid UTF-8 byte '0xed' in string"}}},
        Rejected {"\"\xF4\x90\x80\x80\"", {{6, "Invalid UTF-8 byte '0xf4' in string"}}},
        Rejected {"\"\xFF\"", {{6, "Invalid UTF-8 byte '0xff' in string"}}},
        Rejected {"\"" + std::string(37, 'a') + "\xE9t\xE9\"", {{6, "Invalid UTF-8 byte '0xe9' in string"}}},
        // Numbers.
        Rejected {"01", {{2, "Leading 0 disallowed in number"}}},
        Rejected {"-01", {{2, "Leading 0 disallowed in number"}}},
        Rejected {"-", {{2, "No digits after initial minus"}}},
        Rejected {"[-a]", {{2, "No digits after initial minus"}, kInArray}},
        Rejected {"1.", {{2, "No digits after decimal point"}}},
        Rejected {"1.e5", {{2, "No digits after decimal point"}}}, Rejected {"1e", {{2, "No digits after exponent"}}},
        Rejected {"1e+", {{2, "No digits after exponent"}}}, Rejected {"1E-x", {{2, "No digits after exponent"}}},
        // Exponents beyond nine significant digits are outside the range of the decimal numbers.
        Rejected {"[1e1000000000]", {{2, "Failed creating decimal instance"}, kInArray}},
        // Records of every enclosing container, innermost first; objects name their key.
        Rejected {"{\"a\":[{\"b\":[x]}]}",
            {{3, "Unrecognised leading character"}, kInArray, {3, "Object value expected for key: b"}, kInArray,
                {3, "Object value expected for key: a"}}},
        Rejected {"{\"a\":[{\"b\":1,}]}",
            {{9, "Trailing comma disallowed in object"}, kInArray, {3, "Object value expected for key: a"}}},
        Rejected {"{\"a\":{\"b\":1 \"c\" 2}}",
            {{3, "Expected ':' separating key and value"}, {3, "Object value expected for key: a"}}},
        Rejected {"{\"outer\":{\"a\":1,\"b\":[1,{\"c\":[}]}}",
            {{3, "Unrecognised leading character"}, kInArray, {3, "Object value expected for key: c"}, kInArray,
                {3, "Object value expected for key: b"}, {3, "Object value expected for key: outer"}}}));

TEST(DBJsonParser, AbsentInputFailsWithOneRecord)
{
    // A std::nullopt input fails both calls with the single record of code 12, before any parsing.
    DBJsonParser parser;
    EXPECT_FALSE(parser.fragmentWithString(std::nullopt));
    EXPECT_EQ(recordsOf(parser), (Records {{12, "Input was 'nil'"}}));
    EXPECT_FALSE(parser.objectWithString(std::nullopt));
    EXPECT_EQ(recordsOf(parser), (Records {{12, "Input was 'nil'"}}));
}

TEST(DBJsonParser, ObjectWithStringWantsAnArrayOrAnObject)
{
    // Each scalar, with or without whitespace around it, parses and then fails objectWithString
    // with one record of code 4.
    DBJsonParser parser;
    for (const char* input : {"7", " 7 ", "\"a\"", "null"}) {
        EXPECT_FALSE(parser.objectWithString(input)) << input;
        EXPECT_EQ(recordsOf(parser), (Records {{4, "Valid fragment, but not JSON"}})) << input;
    }
    EXPECT_EQ(parser.fragmentWithString(" 7 "), DBJsonValue(7));
    EXPECT_EQ(parser.objectWithString("[]"), DBJsonValue(List {}));
    EXPECT_EQ(parser.objectWithString("{}"), DBJsonValue(Dictionary {}));
    // A failure inside is reported as such, without the fragment record.
    EXPECT_FALSE(parser.objectWithString("[1,]"));
    // Only the inner cause is recorded; the fragment record comes only from input that parsed.
    EXPECT_EQ(recordsOf(parser), (Records {{9, "Trailing comma disallowed in array"}}));
}

// Where a call failed: the byte it could not take, for a reader to find in the text.
TEST(DBJsonParser, ErrorOffsetIsWhereTheInputWentWrong)
{
    // spot labels failure messages. maxDepth defaults to the parser's default, so only the last
    // row lowers it.
    struct Row {
        std::string input;
        std::size_t offset;
        const char* spot;
        unsigned maxDepth = DBJsonBase::kDefaultMaxDepth;
    };
    // Offsets count bytes from 0. In the multi-line row, the ? follows "[1,", a newline, two
    // spaces, "2,", a newline and two spaces, so it sits at byte 11. In the last row, the inner [
    // at byte 1 is the container past a limit of 1.
    const Row rows[] = {
        {"[1,]", 3, "the bracket after the comma"},
        {"{\"a\":[x]}", 6, "the unknown letter"},
        {"", 0, "the end of the input"},
        {"[1,\n  2,\n  ?]", 11, "the unknown character on the third line"},
        {"[tru]", 1, "the literal's first letter"},
        {"[1.]", 3, "what follows the decimal point"},
        {"[+1]", 1, "the plus sign"},
        {"[\"a\\qb\"]", 4, "the letter after the backslash"},
        {"[\"a\x01\"]", 3, "the control character"},
        {"[\"ab\xff\"]", 4, "the ill-formed byte"},
        {"[\"x\\n\xc3\"]", 5, "the ill-formed byte after an escape"},
        {"{\"a\" 1}", 5, "what stands where the colon belongs"},
        {"[1] x", 4, "the garbage after the value"},
        {"[1,\0]"s, 3, "the NUL, which ends the input"},
        {"[[1]]", 1, "the container one level too deep", 1},
    };
    DBJsonParser parser;
    for (const Row& row : rows) {
        // Each row sets its limit on the shared parser, and the default is restored after the
        // loop.
        parser.setMaxDepth(row.maxDepth);
        EXPECT_FALSE(parser.fragmentWithString(row.input)) << row.spot;
        EXPECT_EQ(parser.errorOffset(), row.offset) << row.spot;
    }
    parser.setMaxDepth(DBJsonBase::kDefaultMaxDepth);
    // A scalar refused by objectWithString points at its first byte: the 7 at byte 3, after a
    // space, a newline and a space.
    EXPECT_FALSE(parser.objectWithString(" \n 7 "));
    EXPECT_EQ(parser.errorOffset(), 3u);
    // A success clears the offset, and absent input gives none.
    EXPECT_TRUE(parser.objectWithString("[1]"));
    EXPECT_EQ(parser.errorOffset(), std::nullopt);
    EXPECT_FALSE(parser.fragmentWithString(std::nullopt));
    EXPECT_EQ(parser.errorOffset(), std::nullopt);
}

TEST(DBJsonParser, RecordsLinkEachToThePreviousOne)
{
    DBJsonParser parser;
    // The five records are the bad hex digit, the missing quad, the broken character, the
    // enclosing array and the member a. Each record's underlying() equals the one before it, and
    // the first has none, so the vector and the chain share one order.
    ASSERT_FALSE(parser.fragmentWithString("{\"a\":[\"\\u12g4\"]}"));
    const DBJsonErrorTrace& trace = *parser.errorTrace();
    ASSERT_EQ(trace.size(), 5u);
    EXPECT_EQ(trace[0].underlying(), nullptr);
    for (std::size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i].domain(), DBJsonTraceDomain);
        EXPECT_EQ(trace[i].domain(), "org.vemo.json");
        if (i > 0) {
            ASSERT_NE(trace[i].underlying(), nullptr);
            EXPECT_EQ(*trace[i].underlying(), trace[i - 1]);
        }
    }
    // Following the links from the outermost record leads back to the first cause.
    const Error* cause = &trace.back();
    while (cause->underlying())
        cause = cause->underlying();
    EXPECT_EQ(cause->localizedDescription(), "Missing hex digit in quad");
    EXPECT_EQ(trace.back().localizedDescription(), "Object value expected for key: a");
}

TEST(DBJsonParser, EachCallStartsAfresh)
{
    DBJsonParser parser;
    ASSERT_FALSE(parser.fragmentWithString("[1,]"));
    ASSERT_TRUE(parser.errorTrace());
    EXPECT_EQ(parser.fragmentWithString("[1]"), DBJsonValue(List {1}));
    EXPECT_FALSE(parser.errorTrace().has_value());
    // Each call replaces the trace instead of adding to it: "[[[x" leaves the cause plus three
    // array records, then "[x" leaves just two.
    ASSERT_FALSE(parser.fragmentWithString("[[[x"));
    EXPECT_EQ(parser.errorTrace()->size(), 4u);
    ASSERT_FALSE(parser.fragmentWithString("[x"));
    EXPECT_EQ(parser.errorTrace()->size(), 2u);
}

TEST(DBJsonParser, ProducesTheValueKinds)
{
    DBJsonParser parser;
    // Numbers come back as Decimal values built from their text, so 1.50 and -0 keep their
    // spelling. The object keeps its keys in written order.
    std::optional<DBJsonValue> value
        = parser.objectWithString("{\"list\":[true,false,null,\"t\",1.50,-0,123456789012345678901234567890],"
                                  "\"empty\":{}}");
    ASSERT_TRUE(value);
    Dictionary expected;
    expected.set("list",
        List {true, false, nullptr, "t", *Decimal::fromText("1.50"), *Decimal::fromText("-0"),
            *Decimal::fromText("123456789012345678901234567890")});
    expected.set("empty", Dictionary {});
    ASSERT_EQ(*value, DBJsonValue(expected));
    // Numbers keep the digits of their text, beyond what a double carries.
    const List& list = *value->find("list")->list();
    EXPECT_EQ(list[4].number()->text(), "1.50");
    EXPECT_EQ(list[6].number()->text(), "123456789012345678901234567890");
    EXPECT_EQ(value->dictionary()->keys(), (std::vector<std::string> {"list", "empty"}));
}

TEST(DBJsonParser, KeysKeepTheirFirstPositionAndTakeTheLastValue)
{
    // Large objects go through a hash check for repeated keys, small ones compare pairwise.
    for (int count : {2, 8, 9, 40, 1000}) {
        // Builds count distinct keys, key0 to key(count-1), then repeats key0 with "last". For
        // count 2 the text is {"key0":0,"key1":1,"key0":"last"}. The repeat must add no member,
        // keep key0 first and replace its value.
        std::string text = "{";
        for (int i = 0; i < count; ++i)
            text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text += "\"key0\":\"last\"}";
        DBJsonParser parser;
        std::optional<DBJsonValue> value = parser.objectWithString(text);
        ASSERT_TRUE(value) << count;
        const Dictionary& d = *value->dictionary();
        ASSERT_EQ(d.size(), static_cast<std::size_t>(count)) << count;
        EXPECT_EQ(d.begin()->key, "key0");
        const DBJsonValue* first = d.find("key0");
        const DBJsonValue* last = d.find("key" + std::to_string(count - 1));
        ASSERT_TRUE(first && last) << count;
        EXPECT_EQ(*first, DBJsonValue("last"));
        EXPECT_EQ(*last, DBJsonValue(count - 1));
    }
}

// Wraps inner in depth copies of open and close, after reserving the exact length. nested(2,
// "{\"k\":", "1", "}") gives {"k":{"k":1}}.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close)
{
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST(DBJsonParser, LimitsNestingToMaxDepth)
{
    DBJsonParser parser;
    EXPECT_EQ(parser.maxDepth(), 512u);
    // Exactly 512 levels pass the default limit, for arrays and for objects alike.
    EXPECT_TRUE(parser.fragmentWithString(nested(512, "[", "", "]")));
    EXPECT_TRUE(parser.fragmentWithString(nested(512, "{\"k\":", "1", "}")));

    // At 513, the innermost array fails with the depth record and each of the 512 arrays around it
    // adds one, 513 in all.
    ASSERT_FALSE(parser.fragmentWithString(nested(513, "[", "", "]")));
    Records records = recordsOf(parser);
    ASSERT_EQ(records.size(), 513u);
    EXPECT_EQ(records.front(), (std::pair<unsigned, std::string> {7, "Nested too deep"}));
    EXPECT_EQ(Records(records.begin() + 1, records.end()), Records(512, kInArray));

    ASSERT_FALSE(parser.fragmentWithString(nested(513, "{\"k\":", "1", "}")));
    records = recordsOf(parser);
    ASSERT_EQ(records.size(), 513u);
    // The outermost object's record, naming its key k, comes last.
    EXPECT_EQ(records.back(), (std::pair<unsigned, std::string> {3, "Object value expected for key: k"}));

    // With a limit of 2, the third level fails. In the object case the too-deep level is the array
    // under b, and the two objects add records naming b, then a.
    parser.setMaxDepth(2);
    EXPECT_TRUE(parser.fragmentWithString("[[1]]"));
    EXPECT_FALSE(parser.fragmentWithString("[[[1]]]"));
    EXPECT_EQ(recordsOf(parser), (Records {{7, "Nested too deep"}, kInArray, kInArray}));
    EXPECT_FALSE(parser.fragmentWithString("{\"a\":{\"b\":[]}}"));
    EXPECT_EQ(recordsOf(parser),
        (Records {
            {7, "Nested too deep"}, {3, "Object value expected for key: b"}, {3, "Object value expected for key: a"}}));
}

// With no limit, input nested 100,000 levels deep parses (or fails with one record per level)
// in bounded stack, and the tree is freed the same way.
TEST(DBJsonParser, DeepInputWithoutALimitKeepsTheStackFlat)
{
    constexpr std::size_t depth = 100000;
    DBJsonParser parser;
    // A max depth of 0 removes the limit.
    parser.setMaxDepth(0);

    std::optional<DBJsonValue> value = parser.fragmentWithString(nested(depth, "[", "\"x\"", "]"));
    ASSERT_TRUE(value);
    // The levels are walked in a loop, so the check itself needs no deep recursion.
    const DBJsonValue* level = &*value;
    std::size_t levels = 0;
    while (level->isList()) {
        ASSERT_EQ(level->list()->size(), 1u);
        level = &level->list()->front();
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(*level, DBJsonValue("x"));
    // Destroying the value here frees the 100,000-level tree inside the test.
    value.reset();

    // Each of the 50,000 repeats opens an object and an array, so this input also reaches 100,000
    // levels.
    ASSERT_TRUE(parser.fragmentWithString(nested(depth / 2, "{\"k\":[", "null", "]}")));

    // With only opening brackets, the innermost array reports end of input and each of the 99,999
    // around it adds its array record, one record per level.
    ASSERT_FALSE(parser.fragmentWithString(std::string(depth, '[')));
    Records records = recordsOf(parser);
    ASSERT_EQ(records.size(), depth);
    EXPECT_EQ(records.front(), (std::pair<unsigned, std::string> {11, "End of input while parsing array"}));
    EXPECT_EQ(records.back(), kInArray);
}

} // namespace
