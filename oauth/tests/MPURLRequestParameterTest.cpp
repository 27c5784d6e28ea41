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
        {"", {}},
        {kAbsent, {}},
        // The name runs to the next "=", whatever it holds, and is taken as written.
        {"a%20b=1", {{"a%20b", "1"}}},
        {"%41=%41", {{"%41", "A"}}},
        {"a&b=c", {{"a&b", "c"}}},
        {"a=1&&b=2&", {{"a", "1"}, {"&b", "2"}}},
        {"k=a=b", {{"k", "a=b"}}},
        // A missing or empty value is absent, and so is a name before a leading "=".
        {"x=", {{"x", kAbsent}}},
        {"flag", {{"flag", kAbsent}}},
        {"a=1&b", {{"a", "1"}, {"b", kAbsent}}},
        {"=1", {{kAbsent, "1"}}},
        {"=", {{kAbsent, kAbsent}}},
        // Values decode as UTF-8; "+" is no escape.
        {"p=a+b", {{"p", "a+b"}}},
        {"e=%C3%A9&E=%c3%a9", {{"e", "\xC3\xA9"}, {"E", "\xC3\xA9"}}},
        {"z=%00", {{"z", std::string(1, '\0')}}},
        // A value that does not decode is absent.
        {"q=100%", {{"q", kAbsent}}},
        {"q=%4", {{"q", kAbsent}}},
        {"q=%zz&r=1", {{"q", kAbsent}, {"r", "1"}}},
        {"q=%FF", {{"q", kAbsent}}},
        {"q=%C0%80", {{"q", kAbsent}}},
        {"q=%ED%A0%80", {{"q", kAbsent}}},
        // White space and line breaks before a name, value or separator are skipped; inside or
        // after one they stay, and an escaped blank is part of the value.
        {" a= 1& b=2", {{"a", "1"}, {"b", "2"}}},
        {"\r\n\ta=1", {{"a", "1"}}},
        {"a =1 ", {{"a ", "1 "}}},
        {"secret=s\n", {{"secret", "s\n"}}},
        {"a= \n&b=1", {{"a", kAbsent}, {"b", "1"}}},
        {"a=%20x", {{"a", " x"}}},
        {"a=1& ", {{"a", "1"}}},
        {"  ", {}},
        {"\xC2\xA0n=\xE2\x80\xA8v", {{"n", "v"}}},
        {"\xE3\x80\x80n=v\xC2\xA0", {{"n", "v\xC2\xA0"}}},
    };
    for (const Row& row : rows) {
        Parameters parsed = MPURLRequestParameter::parametersFromString(row.query);
        EXPECT_EQ(parsed, row.expected) << row.query.value_or("<absent>") << " gave " << show(parsed);
    }
}

TEST(MPURLRequestParameter, QueriesReadAndWrittenAgain)
{
    struct Row {
        const char* query;
        const char* written;
    };
    const Row rows[] = {
        {"a=1&b=x%20y&c=%26%3D", "a=1&b=x%20y&c=%26%3D"},
        {"oauth_token=ab%2Bc&oauth_token_secret=s%2Fs", "oauth_token=ab%2Bc&oauth_token_secret=s%2Fs"},
        {"n=%E3%80%81&m=-._~", "n=%E3%80%81&m=-._~"},
        {"a=1&a=2&a=1", "a=1&a=2&a=1"},
        // Names are read as written, so their escapes are escaped again; values that do not
        // decode are lost.
        {"a%20b=1", "a%2520b=1"},
        {"flag&y=1", "flag%26y=1"},
        {"q=100%&r", "q=&r="},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(
            MPURLRequestParameter::parameterStringForParameters(MPURLRequestParameter::parametersFromString(row.query)),
            row.written)
            << row.query;
    }
}

TEST(MPURLRequestParameter, ParameterDictionaryFromString)
{
    Dictionary later = MPURLRequestParameter::parameterDictionaryFromString("a=1&b=2&a=3");
    EXPECT_EQ(later, (Dictionary {{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(later.keys(), (std::vector<std::string> {"a", "b"}));

    struct Row {
        std::optional<std::string> query;
        Dictionary expected;
    };
    const Row rows[] = {
        {"oauth_token=t%2B&oauth_token_secret=s", {{"oauth_token", "t+"}, {"oauth_token_secret", "s"}}},
        {"a%20b=1", {{"a%20b", "1"}}},
        {"a&b=c", {{"a&b", "c"}}},
        // An absent value or name is kept as the empty text, so that writing the dictionary back
        // loses no pair of the query.
        {"a=1&b", {{"a", "1"}, {"b", ""}}},
        {"=1", {{"", "1"}}},
        {"q=100%", {{"q", ""}}},
        {kAbsent, {}},
        {"", {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MPURLRequestParameter::parameterDictionaryFromString(row.query), row.expected)
            << row.query.value_or("<absent>");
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
        // The plain texts count, not their encodings: "2" (0x32) comes before "@" (0x40) although
        // the encoded "c%40" would sort before "c2"; likewise "A" before "[" (%5B) and "z" before
        // the two bytes of "é" (%C3%A9).
        {{{"c@", ""}, {"c2", ""}}, {{"c2", ""}, {"c@", ""}}},
        {{{"k", "["}, {"k", "A"}}, {{"k", "A"}, {"k", "["}}},
        {{{"k", "\xC3\xA9"}, {"k", "z"}, {"k", " "}}, {{"k", " "}, {"k", "z"}, {"k", "\xC3\xA9"}}},
        {{{"a", "x!y"}, {"a", "x y"}}, {{"a", "x y"}, {"a", "x!y"}}},
        {{{"x!y", "a"}, {"x", "a"}}, {{"x", "a"}, {"x!y", "a"}}},
        {{{"a", "~"}, {"a", "%"}, {"a", "-"}}, {{"a", "%"}, {"a", "-"}, {"a", "~"}}},
        // Absent sorts like empty, and a prefix before what it starts.
        {{{"ab", "1"}, {"a", "1"}, {kAbsent, "1"}}, {{kAbsent, "1"}, {"a", "1"}, {"ab", "1"}}},
    };
    for (const Row& row : rows) {
        Parameters sorted = row.input;
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.compare(b) < 0; });
        EXPECT_EQ(sorted, row.sorted) << show(row.input) << " sorted to " << show(sorted);
    }
    EXPECT_EQ(MPURLRequestParameter("a", "1").compare({"a", "1"}), std::strong_ordering::equal);
    EXPECT_EQ(MPURLRequestParameter("a", "2").compare({"a", "1"}), std::strong_ordering::greater);
    EXPECT_EQ(MPURLRequestParameter(kAbsent, kAbsent).compare({"", ""}), std::strong_ordering::equal);
}

TEST(MPURLRequestParameter, Description)
{
    MPURLRequestParameter parameter("a b", "1");
    EXPECT_TRUE(std::regex_match(parameter.description(), std::regex("<MPURLRequestParameter: 0x[0-9a-f]+ a%20b=1>")))
        << parameter.description();
}

} // namespace
