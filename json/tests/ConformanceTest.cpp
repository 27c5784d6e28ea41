// Every file of JSONTestSuite's test_parsing folder is one row: y_ files parse, n_ files fail
// (except the few this grammar accepts on purpose, listed below with their rule), and i_ files
// may do either but must neither crash nor hang.

#include "vemo/json/DBJsonParser.h"
#include "vemo/json/DBJsonWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace vemo;

namespace {

const std::filesystem::path kSuite = std::filesystem::path(VEMO_JSON_TEST_DATA) / "JSONTestSuite" / "test_parsing";

// n_ files that this grammar accepts by design, and the rule that accepts each.
const std::map<std::string, std::string> kAcceptedOnPurpose = {
    {"n_array_1_true_without_comma.json", "the comma between array elements may be left out"},
    {"n_array_inner_array_no_comma.json", "the comma between array elements may be left out"},
    {"n_multidigit_number_then_00.json", "a NUL byte ends the input"},
    {"n_structure_whitespace_formfeed.json", "form feed is whitespace"},
};

// The choice made for each kind of i_ file: true = accepted.
bool acceptsImplementationDefined(const std::string& name)
{
    // Numbers keep their digits whatever their size, but exponents are limited to nine
    // significant digits ("Failed creating decimal instance").
    if (name.starts_with("i_number_"))
        return name != "i_number_huge_exp.json";
    // 500 levels are within the default limit of 512.
    if (name == "i_structure_500_nested_arrays.json")
        return true;
    // Lone or reversed surrogate escapes, ill-formed UTF-8, UTF-16 and a byte-order mark all fail.
    return false;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> suiteFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kSuite))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class JSONTestSuite : public ::testing::TestWithParam<std::string> { };

TEST_P(JSONTestSuite, ParsesAsExpected)
{
    const std::string& name = GetParam();
    std::string text = readFile(kSuite / name);
    DBJsonParser parser;
    std::optional<DBJsonValue> value = parser.fragmentWithString(text);
    std::string trace = value ? "" : DBJsonDescribeTrace(*parser.errorTrace());
    // A success leaves no trace; a failure leaves at least one record.
    EXPECT_EQ(value.has_value(), !parser.errorTrace().has_value());

    bool expected;
    switch (name[0]) {
    case 'y':
        expected = true;
        break;
    case 'n':
        expected = kAcceptedOnPurpose.contains(name);
        break;
    default:
        expected = acceptsImplementationDefined(name);
    }
    EXPECT_EQ(value.has_value(), expected) << trace;
    if (value) {
        // What was accepted writes back to text that reads as the same value.
        DBJsonWriter writer;
        std::optional<std::string> written = writer.stringWithFragment(*value);
        ASSERT_TRUE(written);
        EXPECT_EQ(parser.fragmentWithString(*written), value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JSONTestSuite, ::testing::ValuesIn(suiteFiles()), [](const ::testing::TestParamInfo<std::string>& info) {
        // Test names allow only letters, digits and '_': spell every other byte in hex.
        std::string name;
        for (char c : info.param.substr(0, info.param.size() - 5)) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                name += c;
            } else {
                static constexpr char kHex[] = "0123456789ABCDEF";
                name += '_';
                name += kHex[static_cast<unsigned char>(c) >> 4];
                name += kHex[static_cast<unsigned char>(c) & 0xF];
            }
        }
        return name;
    });

TEST(JSONTestSuiteDeep, FilesNestedTooDeepFailCleanlyWithoutALimit)
{
    DBJsonParser parser;
    parser.setMaxDepth(0);
    EXPECT_FALSE(parser.fragmentWithString(readFile(kSuite / "n_structure_100000_opening_arrays.json")));
    ASSERT_TRUE(parser.errorTrace());
    EXPECT_EQ(parser.errorTrace()->size(), 100000u);
    EXPECT_EQ(parser.errorTrace()->front().localizedDescription(), "End of input while parsing array");

    std::string text = readFile(kSuite / "n_structure_open_array_object.json");
    EXPECT_FALSE(parser.fragmentWithString(text));
    ASSERT_TRUE(parser.errorTrace());
    // One record for the cause, then one for each of the array and object levels that enclose it.
    const DBJsonErrorTrace& trace = *parser.errorTrace();
    EXPECT_EQ(trace.front().localizedDescription(), "Unexpected end of string");
    EXPECT_EQ(trace.back().localizedDescription(), "Expected value while parsing array");
    EXPECT_EQ(trace[trace.size() - 2].localizedDescription(), "Object value expected for key: ");
}

} // namespace
