#include "vemo/oauth/MPURLRequestParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using namespace vemo;

namespace {

using Parameters = std::vector<MPURLRequestParameter>;
const std::optional<std::string> kAbsent;

std::string show(const Parameters& parameters)
{
    std::string text;
    for (const auto& p : parameters)
        text += "(" + p.name.value_or("<absent>") + ", " + p.value.value_or("<absent>") + ")";
    return text;
}

TEST(MPURLRequestParameter, URLEncodedParameterString)
{
    struct Row {
        std::optional<std::string> name, value;
        std::string expected;
    };
    const Row rows[] = {
        {"a b", "x/y+z~", "a%20b=x%2Fy%2Bz~"},
        {"a", kAbsent, "a="},
        {"a", "", "a="},
        {kAbsent, "1", "=1"},
        {"oauth_callback", "http://x.example/cb?a=1", "oauth_callback=http%3A%2F%2Fx.example%2Fcb%3Fa%3D1"},
        {"\xC3\xA9", "%", "%C3%A9=%25"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MPURLRequestParameter(row.name, row.value).URLEncodedParameterString(), row.expected)
            << row.name.value_or("<absent>");
}

TEST(MPURLRequestParameter, ParametersFromString)
{
    struct Row {
        std::optional<std::string> query;
        Parameters expected;
    };
    const Row rows[] = {
        {"a=1&b=%41%42", {{"a", "1"}, {"b", "AB"}}},
        {"x=", {{"x", kAbsent}}},
        {"", {}},
        {kAbsent, {}},
        // Names decode like values, so a query read and written again keeps its meaning.
        {"a%20b=1", {{"a b", "1"}}},
        // "&" separates pairs even when a pair has no "=".
        {"a&b=c", {{"a", kAbsent}, {"b", "c"}}},
        {"flag", {{"flag", kAbsent}}},
        {"=1", {{kAbsent, "1"}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"p=a+b", {{"p", "a+b"}}},
        {"e=%C3%A9&E=%c3%a9", {{"e", "\xC3\xA9"}, {"E", "\xC3\xA9"}}},
        // Text that does not decode is kept as written instead of being dropped.
        {"q=100%", {{"q", "100%"}}},
        {"q=%4", {{"q", "%4"}}},
        {"q=%zz", {{"q", "%zz"}}},
        {"q=%FF", {{"q", "%FF"}}},
        {"q=%C0%80", {{"q", "%C0%80"}}},
        // White space before a name or value is skipped; after it, it stays.
        {" a= 1& b=2", {{"a", "1"}, {"b", "2"}}},
        {"a =1 ", {{"a ", "1 "}}},
        {"secret=s\n", {{"secret", "s\n"}}},
    };
    for (const Row& row : rows) {
        Parameters parsed = MPURLRequestParameter::parametersFromString(row.query);
        EXPECT_EQ(parsed, row.expected) << row.query.value_or("<absent>") << " gave " << show(parsed);
    }
}

TEST(MPURLRequestParameter, EncodedQueriesSurviveAReadAndWrite)
{
    for (std::string query : {"a=1&b=x%20y&c%40d=%26%3D", "oauth_token=ab%2Bc&oauth_token_secret=s%2Fs",
             "n=%E3%80%81&m=-._~", "a=1&a=2&a=1"}) {
        EXPECT_EQ(
            MPURLRequestParameter::parameterStringForParameters(MPURLRequestParameter::parametersFromString(query)),
            query);
    }
}

TEST(MPURLRequestParameter, ParameterDictionaryFromString)
{
    Dictionary later = MPURLRequestParameter::parameterDictionaryFromString("a=1&b=2&a=3");
    EXPECT_EQ(later, (Dictionary {{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(later.keys(), (std::vector<std::string> {"a", "b"}));

    // Pairs without a value (or name) are kept as empty texts, so that writing the dictionary
    // back loses no pair of the query.
    EXPECT_EQ(MPURLRequestParameter::parameterDictionaryFromString("a=1&b&=c"),
        (Dictionary {{"a", "1"}, {"b", ""}, {"", "c"}}));
    EXPECT_EQ(MPURLRequestParameter::parameterDictionaryFromString("oauth_token=t%2B&oauth_token_secret=s"),
        (Dictionary {{"oauth_token", "t+"}, {"oauth_token_secret", "s"}}));
    EXPECT_TRUE(MPURLRequestParameter::parameterDictionaryFromString(std::nullopt).empty());
    EXPECT_TRUE(MPURLRequestParameter::parameterDictionaryFromString("").empty());
}

TEST(MPURLRequestParameter, DictionariesAndLists)
{
    Dictionary dictionary {{"a b", "1"}, {"n", 5}, {"t", true}, {"z", nullptr}, {"d", Data {1}}};
    EXPECT_EQ(MPURLRequestParameter::parametersFromDictionary(dictionary),
        (Parameters {{"a b", "1"}, {"n", "5"}, {"t", "true"}, {"z", kAbsent}, {"d", kAbsent}}));
    EXPECT_EQ(MPURLRequestParameter::parameterStringForDictionary(dictionary), "a%20b=1&n=5&t=true&z=&d=");
    EXPECT_EQ(MPURLRequestParameter::parameterStringForParameters({}), "");
    EXPECT_EQ(MPURLRequestParameter::parameterStringForParameters(Parameters {{"a", "1"}}), "a=1");
}

TEST(MPURLRequestParameter, SortOrder)
{
    struct Row {
        Parameters input;
        Parameters sorted;
    };
    const Row rows[] = {
        // By name, then by value; upper case before lower case.
        {{{"b", "1"}, {"a", "2"}, {"a", "1"}, {"B", "0"}}, {{"B", "0"}, {"a", "1"}, {"a", "2"}, {"b", "1"}}},
        {{{"oauth_nonce", "x"}, {"Oauth_nonce", "x"}}, {{"Oauth_nonce", "x"}, {"oauth_nonce", "x"}}},
        // Servers sort the encoded texts: "c@" is c%40, which comes before "c2".
        {{{"c2", ""}, {"c@", ""}}, {{"c@", ""}, {"c2", ""}}},
        {{{"a", "x!y"}, {"a", "x y"}}, {{"a", "x y"}, {"a", "x!y"}}},
        {{{"x!y", "a"}, {"x", "a"}}, {{"x", "a"}, {"x!y", "a"}}},
        {{{"a", "~"}, {"a", "%"}, {"a", "-"}}, {{"a", "%"}, {"a", "-"}, {"a", "~"}}},
        {{{"k", "\xC3\xA9"}, {"k", "z"}, {"k", " "}}, {{"k", " "}, {"k", "\xC3\xA9"}, {"k", "z"}}},
        // Absent sorts like empty, and a prefix before what it starts.
        {{{"ab", "1"}, {"a", "1"}, {kAbsent, "1"}}, {{kAbsent, "1"}, {"a", "1"}, {"ab", "1"}}},
    };
    for (const Row& row : rows) {
        Parameters sorted = row.input;
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.compare(b) < 0; });
        EXPECT_EQ(sorted, row.sorted) << show(row.input) << " sorted to " << show(sorted);
    }
    EXPECT_EQ(MPURLRequestParameter("a", "1").compare({"a", "1"}), std::strong_ordering::equal);
    EXPECT_EQ(MPURLRequestParameter(kAbsent, kAbsent).compare({"", ""}), std::strong_ordering::equal);
}

TEST(MPURLRequestParameter, Description)
{
    MPURLRequestParameter parameter("a b", "1");
    EXPECT_TRUE(std::regex_match(parameter.description(), std::regex("<MPURLRequestParameter: 0x[0-9a-f]+ a%20b=1>")))
        << parameter.description();
}

} // namespace
