/*
 * Checks the DBJSON facade, whose parser and writer are reachable through jsonParser() and
 * jsonWriter(), and the free conversion functions. The facade passes its depth, key-sorting and
 * layout settings on, keeps its own copy of the trace of its latest failure, and writes an
 * optional Error out-parameter only when a call fails. The conversion functions return an empty
 * optional on failure and log one line holding the whole trace, which LogCapture collects by
 * swapping the log sink for the life of a test.
 */
#include "vemo/json/DBJSON.h"

#include "TraceRecords.h"
#include "vemo/core/Log.h"
#include "vemo/json/DBJsonConversions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vemo;
using vemo::jsontest::Records;
using vemo::jsontest::recordsOf;

namespace {

// Without the boolean, objectWithString refuses a top-level scalar, and the out-parameter receives
// that record in DBJsonTraceDomain. The second block hands a fresh Error to calls that succeed and
// finds its domain unchanged; with true as the second argument, objectWithString takes the
// fragment "7".
TEST(DBJSON, ErrorOutParameterGetsTheOutermostRecordOnlyOnFailure)
{
    DBJSON json;
    Error error("untouched", 0);
    EXPECT_FALSE(json.objectWithString("7", &error));
    EXPECT_EQ(error.code(), DBJsonErrorFragment);
    EXPECT_EQ(error.localizedDescription(), "Valid fragment, but not JSON");
    EXPECT_EQ(error.domain(), DBJsonTraceDomain);

    Error untouched("untouched", 0);
    EXPECT_EQ(json.fragmentWithString("7", &untouched), DBJsonValue(7));
    EXPECT_EQ(untouched.domain(), "untouched");
    EXPECT_EQ(json.objectWithString("7", true, &untouched), DBJsonValue(7));
    EXPECT_EQ(json.stringWithFragment("x", &untouched), "\"x\"");
    EXPECT_EQ(json.stringWithObject(List {}, &untouched), "[]");
    EXPECT_EQ(untouched.domain(), "untouched");

    // The outermost record leads back to the first cause.
    EXPECT_FALSE(json.objectWithString("[[\"\\x\"]]", false, &error));
    // The trace for [["\x"]] has the escape record and one record per enclosing array. The
    // out-parameter gets only the outer array's record, and its underlying() chain leads to the
    // escape, whose 'x' prints as 0x78.
    EXPECT_EQ(error.localizedDescription(), "Expected value while parsing array");
    const Error* cause = &error;
    while (cause->underlying())
        cause = cause->underlying();
    EXPECT_EQ(cause->localizedDescription(), "Illegal escape sequence '0x78'");

    // Without the flag a top-level string is refused; with true the Date passes that check and
    // fails on its own type.
    EXPECT_FALSE(json.stringWithObject("x", &error));
    EXPECT_EQ(error.localizedDescription(), "Not valid type for JSON");
    EXPECT_FALSE(json.stringWithObject(Date(0), true, &error));
    EXPECT_EQ(error.localizedDescription(), "JSON serialisation not supported for Date");
    // A null out-parameter is allowed.
    EXPECT_FALSE(json.objectWithString("x", true, nullptr));
    EXPECT_FALSE(json.stringWithObject(Date(0), true, nullptr));
}

// A success before any failure leaves no trace. Once a call fails, its trace survives later
// successful parses and writes until another failure replaces it.
TEST(DBJSON, KeepsTheTraceOfTheLastFailureAcrossSuccesses)
{
    DBJSON json;
    EXPECT_FALSE(json.errorTrace().has_value());
    EXPECT_TRUE(json.objectWithString("[1]"));
    EXPECT_FALSE(json.errorTrace().has_value());

    EXPECT_FALSE(json.objectWithString("[1,]"));
    Records failed {{9, "Trailing comma disallowed in array"}};
    EXPECT_EQ(recordsOf(json), failed);
    EXPECT_TRUE(json.objectWithString("[1]"));
    EXPECT_EQ(recordsOf(json), failed);
    // The copy is the facade's own: the parser's trace is already cleared by the success.
    EXPECT_FALSE(json.jsonParser().errorTrace().has_value());
    EXPECT_EQ(json.stringWithObject(List {1}), "[1]");
    EXPECT_EQ(recordsOf(json), failed);

    // A writer failure replaces the kept trace: the Date's own record comes first, then the one
    // naming key k.
    EXPECT_FALSE(json.stringWithObject(Dictionary {{"k", Date(0)}}));
    EXPECT_EQ(recordsOf(json),
        (Records {{1, "JSON serialisation not supported for Date"}, {1, "Unsupported value for key k in object"}}));
}

TEST(DBJSON, ForwardsSettingsToItsComponents)
{
    DBJSON json;
    EXPECT_EQ(json.maxDepth(), 512u);
    EXPECT_EQ(json.jsonParser().maxDepth(), 512u);
    EXPECT_EQ(json.jsonWriter().maxDepth(), 512u);

    json.setMaxDepth(1);
    EXPECT_EQ(json.maxDepth(), 1u);
    // With a limit of 1 the inner array is too deep. The parser adds a record for the enclosing
    // array, while the writer's trace holds only the depth record.
    EXPECT_FALSE(json.objectWithString("[[1]]"));
    EXPECT_EQ(recordsOf(json), (Records {{7, "Nested too deep"}, {3, "Expected value while parsing array"}}));
    EXPECT_FALSE(json.stringWithObject(List {List {1}}));
    EXPECT_EQ(recordsOf(json), (Records {{7, "Nested too deep"}}));

    json.setMaxDepth(512);
    Dictionary d;
    d.set("b", 1);
    d.set("a", List {});
    EXPECT_EQ(json.stringWithObject(d), "{\"b\":1,\"a\":[]}");
    json.setSortKeys(true);
    json.setHumanReadable(true);
    EXPECT_TRUE(json.sortKeys());
    EXPECT_TRUE(json.humanReadable());
    // Sorted, human-readable output puts a before b, indents by two spaces and separates key and
    // value with " : ".
    EXPECT_EQ(json.stringWithObject(d), "{\n  \"a\" : [],\n  \"b\" : 1\n}");
    // Parsing is not affected.
    EXPECT_EQ(json.objectWithString("{\"b\":1,\"a\":[]}")->dictionary()->keys(), (std::vector<std::string> {"b", "a"}));
}

// Keeps the sink that setLogSink returned and restores it on destruction. The installed sink holds
// this pointer, so lines fill up for as long as the object lives.
class LogCapture {
public:
    LogCapture()
    {
        previous_ = setLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() { setLogSink(std::move(previous_)); }
    std::vector<std::string> lines;

private:
    LogSink previous_;
};

// Each failing call logs one line: '-', the function's name, then the trace in parentheses, one
// domain, code and description per record, innermost first. JSONValue and JSONRepresentation need
// a container at the top; the Fragment variants also take scalars.
TEST(DBJsonConversions, ReturnResultsAndLogFailures)
{
    LogCapture log;
    EXPECT_EQ(JSONValue("[1]"), DBJsonValue(List {1}));
    EXPECT_EQ(JSONFragmentValue(" 7 "), DBJsonValue(7));
    EXPECT_EQ(JSONRepresentation(Dictionary {{"a", List {1, "x"}}}), "{\"a\":[1,\"x\"]}");
    EXPECT_EQ(JSONFragment("x"), "\"x\"");
    EXPECT_TRUE(log.lines.empty());

    EXPECT_FALSE(JSONValue("[1,]"));
    EXPECT_FALSE(JSONValue("7"));
    EXPECT_FALSE(JSONFragmentValue("{\"a\":[x]}"));
    EXPECT_FALSE(JSONRepresentation("x"));
    EXPECT_FALSE(JSONFragment(List {Date(0)}));
    EXPECT_EQ(log.lines,
        (std::vector<std::string> {
            "-JSONValue failed. Error trace is: (org.vemo.json 9 Trailing comma disallowed in array)",
            "-JSONValue failed. Error trace is: (org.vemo.json 4 Valid fragment, but not JSON)",
            "-JSONFragmentValue failed. Error trace is: (org.vemo.json 3 Unrecognised leading character, "
            "org.vemo.json 3 Expected value while parsing array, org.vemo.json 3 Object value expected for key: a)",
            "-JSONRepresentation failed. Error trace is: (org.vemo.json 4 Not valid type for JSON)",
            "-JSONFragment failed. Error trace is: (org.vemo.json 1 JSON serialisation not supported for Date)",
        }));
}

// After unescaping, the key holds a real newline and byte 0x01. The log spells them as backslash-n
// and backslash-x01, so the line stays single.
TEST(DBJsonConversions, LogLinesStayOneLine)
{
    LogCapture log;
    EXPECT_FALSE(JSONValue("{\"line\\none\\u0001\":x}"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
        "-JSONValue failed. Error trace is: (org.vemo.json 3 Unrecognised leading character, "
        "org.vemo.json 3 Object value expected for key: line\\none\\x01)");
}

} // namespace
