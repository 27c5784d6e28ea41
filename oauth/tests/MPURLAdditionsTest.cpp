/*
 * Checks the URL escaping, host, query and response-encoding helpers against tables of expected
 * results. Most tests fill a local array of rows, each an input and its expected output, and loop
 * over it, streaming the input after each expectation so a failure names its row. Rows with an
 * optional expected value use std::nullopt for input the helper must refuse. Parameter tests also
 * show how a URL's existing query is read back through parametersFromString before new pairs are
 * appended.
 */
#include "TestSupport.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"
#include "vemo/oauth/MPURLParameterAdditions.h"
#include "vemo/oauth/MPURLResponseEncoding.h"
#include "vemo/platform/TextEncoding.h"

#include <gtest/gtest.h>

using namespace vemo;
using vemo::test::url;

namespace {

// Escaping is not idempotent: the "%" of a first pass is itself escaped, so a second pass turns
// "%20" into "%2520".
TEST(MPURLEscaping, EncodingTwiceEncodesThePercentSigns)
{
    EXPECT_EQ(stringByAddingURIPercentEscapes(" "), "%20");
    EXPECT_EQ(stringByAddingURIPercentEscapes(stringByAddingURIPercentEscapes(" ")), "%2520");
    // Every reserved character of the URL text (":", "/", "?", "=", "&") is escaped, while letters
    // and "." stay as they are.
    EXPECT_EQ(
        stringByAddingURIPercentEscapes(url("http://h.example/p?a=1&b")), "http%3A%2F%2Fh.example%2Fp%3Fa%3D1%26b");
    // Bytes that are not UTF-8 are still encoded one by one.
    EXPECT_EQ(stringByAddingURIPercentEscapes("\xFF"), "%FF");
}

// Unescaping makes one pass and refuses bad input as a whole instead of passing it through.
TEST(MPURLEscaping, DecodingTakesBackEveryEscapeAndRefusesBrokenOnes)
{
    struct Row {
        const char* text;
        std::optional<std::string> expected;
    };
    // "%c3%A4" shows that lower and upper case hexadecimal digits both decode, and "%2520" decodes
    // only once, to "%20" and not to a blank.
    const Row rows[] = {
        // Escapes of either case, "+" kept, one pass only.
        {"", ""},
        {"a+b%20c", "a+b c"},
        {"%c3%A4", "\xC3\xA4"},
        {"%2520", "%20"},
        // A "%" without two hexadecimal digits, or bytes that are not UTF-8.
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"a%zz", std::nullopt},
        {"%FF", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(stringByRemovingURIPercentEscapes(row.text), row.expected) << row.text;
    // Round trip over bytes 1 to 127: escaping then unescaping must return the text unchanged.
    std::string all;
    for (int byte = 1; byte < 128; ++byte)
        all += static_cast<char>(byte);
    EXPECT_EQ(stringByRemovingURIPercentEscapes(stringByAddingURIPercentEscapes(all)), all);
}

// Accepted texts are four dot-separated runs of digits, each below 255; signs, blanks, a fifth
// component and a run too large for an integer are refused.
TEST(MPURLEscaping, IsIPAddress)
{
    struct Row {
        const char* text;
        bool expected;
    };
    const Row rows[] = {
        {"192.168.1.254", true},
        {"10.0.0.1", true},
        {"0.0.0.0", true},
        {"254.254.254.254", true},
        // 255 is refused in every position.
        {"192.168.1.255", false},
        {"255.1.1.1", false},
        {"1.255.1.1", false},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"a.b.c.d", false},
        {"example.com", false},
        // Four components of digits only; an empty component passes.
        {"...", true},
        {"1..2.3", true},
        {"1.2.3.", true},
        {"", false},
        {"1.2.3.+4", false},
        {"1.2.3.-4", false},
        {"1.2.3.4 ", false},
        {"0001.2.3.4", true},
        {"99999999999999999999.1.1.1", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isIPAddress(row.text), row.expected) << row.text;
}

// Each row pairs a URL with a domain; the domain is matched against the URL's host.
TEST(MPURLEscaping, DomainMatches)
{
    struct Row {
        const char* url;
        const char* domain;
        bool expected;
    };
    // "de.abc.de" against "de" fails because the first "de" found is at the start of the host, not
    // at its end.
    const Row rows[] = {
        // A longer host matches a domain that is its suffix, with no dot boundary.
        {"https://api.abc.de/1/", "abc.de", true},
        {"https://api.abc.de/1/", "bc.de", true},
        {"https://api.abc.de/1/", ".abc.de", true},
        {"https://api.abc.de/", "de.x", false},
        {"https://xabc.de/", "abc.de", true},
        // The search is case-sensitive and only the first occurrence counts.
        {"https://api.abc.de/", "ABC.DE", false},
        {"https://API.ABC.DE/", "abc.de", false},
        {"https://de.abc.de/", "de", false},
        {"https://api.abc.de/", "", false},
        // A domain one character longer than the host matches without its first character,
        // ignoring case.
        {"https://abc.de/", ".abc.de", true},
        {"https://abc.de/", "xabc.de", true},
        {"https://abc.de/", ".ABC.DE", true},
        {"https://abc.de/", "xxabc.de", false},
        // A host equal to the domain matches only when it is an IP address.
        {"https://abc.de/", "abc.de", false},
        {"https://abc.de/", "ABC.DE", false},
        {"https://10.0.0.1/", "10.0.0.1", true},
        {"https://10.0.0.255/", "10.0.0.255", false},
        {"https://[::1]:8080/", "::1", false},
        {"https://10.0.0.1/", "0.0.1", true},
        {"https://abc.de/", ".", false},
        // A URL without a host belongs to no domain.
        {"file:///etc/hosts", "etc", false},
        {"file:///etc/hosts", "x", false},
        {"mailto:a@abc.de", ".", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(domainMatches(url(row.url), row.domain), row.expected) << row.url << " in " << row.domain;
}

// The result keeps the URL's text, including case and an explicit port; only an empty path is
// filled in.
TEST(MPURLEscaping, AbsoluteNormalizedString)
{
    struct Row {
        const char* url;
        const char* expected;
    };
    const Row rows[] = {
        // Scheme and host only: a final "/".
        {"http://example.com", "http://example.com/"},
        {"HTTP://Example.COM", "HTTP://Example.COM/"},
        {"https://h.example:443", "https://h.example:443/"},
        {"http://[::1]:8080", "http://[::1]:8080/"},
        // A path or a query: the text as it is, case, port, query and fragment included.
        {"http://example.com/", "http://example.com/"},
        {"http://example.com?a=1", "http://example.com?a=1"},
        {"https://api.example.com/1/metadata/dropbox/a%20b", "https://api.example.com/1/metadata/dropbox/a%20b"},
        {"HTTP://EXAMPLE.COM:80/r%20v/X", "HTTP://EXAMPLE.COM:80/r%20v/X"},
        {"https://www.example.net:8080/?q=1", "https://www.example.net:8080/?q=1"},
        {"http://h.example/p?a=1#f", "http://h.example/p?a=1#f"},
        {"http://user@h.example/p", "http://user@h.example/p"},
        // Without a path, the "/" goes where the path belongs, not into a query or fragment.
        {"http://example.com?", "http://example.com/?"},
        {"http://example.com#f", "http://example.com/#f"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(absoluteNormalizedString(url(row.url)), row.expected) << row.url;
}

// The list form always writes a "?" and appends the new pairs after the existing query, even when
// both are empty.
TEST(MPURLParameterAdditions, UrlByAddingParameters)
{
    struct Row {
        const char* url;
        std::vector<MPURLRequestParameter> parameters;
        const char* expected;
    };
    const Row rows[] = {
        {"http://h.example/p", {{"a", "1"}}, "http://h.example/p?a=1"},
        {"http://h.example/p?x=1", {{"a", "b c"}}, "http://h.example/p?x=1&a=b%20c"},
        {"http://h.example/p?x=a%20b", {}, "http://h.example/p?x=a%20b"},
        {"http://h.example/p", {}, "http://h.example/p?"},
        {"http://h.example/p?", {{"a", "1"}}, "http://h.example/p?a=1"},
        {"http://h.example", {{"oauth_token", "t/1"}}, "http://h.example?oauth_token=t%2F1"},
        // The URL's query is read by parametersFromString and written again.
        {"http://h.example/p?flag&y=1", {{"a", "1"}}, "http://h.example/p?flag%26y=1&a=1"},
        {"http://h.example/p?a%20b=1", {}, "http://h.example/p?a%2520b=1"},
        // A URL with a query loses its fragment; without one the query goes before the fragment.
        {"http://h.example/p?x=1#top", {{"a", "1"}}, "http://h.example/p?x=1&a=1"},
        {"http://h.example/p#top", {{"a", "1"}}, "http://h.example/p?a=1#top"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(urlByAddingParameters(url(row.url), row.parameters).absoluteString(), row.expected) << row.url;
}

// The dictionary form puts the given entries first and the URL's own pairs after them, and leaves
// the URL untouched when the dictionary is empty.
TEST(MPURLParameterAdditions, UrlByAddingParameterDictionary)
{
    struct Row {
        const char* url;
        Dictionary parameters;
        const char* expected;
    };
    const Row rows[] = {
        // The URL's own query wins over a given entry of the same name.
        {"http://h.example/p?a=1", {{"a", "2"}, {"b", "3"}}, "http://h.example/p?a=1&b=3"},
        {"http://h.example/p", {}, "http://h.example/p"},
        {"http://h.example/p#f", {}, "http://h.example/p#f"},
        {"http://h.example/p?", {}, "http://h.example/p?"},
        {"http://h.example/p", {{"oauth_callback", "http://c.example/done"}},
            "http://h.example/p?oauth_callback=http%3A%2F%2Fc.example%2Fdone"},
        {"http://h.example/p?x=%20&y", {{"z", "1"}}, "http://h.example/p?z=1&x=%20&y="},
        {"http://h.example/p?a=1#f", {{"b", "2"}}, "http://h.example/p?b=2&a=1"},
        {"http://h.example/p#f", {{"b", "2"}}, "http://h.example/p?b=2#f"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(urlByAddingParameterDictionary(url(row.url), row.parameters).absoluteString(), row.expected)
            << row.url;
}

// The query and anything after it, including a fragment, are dropped; a fragment with no "?"
// before it stays.
TEST(MPURLParameterAdditions, UrlByRemovingQuery)
{
    struct Row {
        const char* url;
        const char* expected;
    };
    const Row rows[] = {
        {"http://h.example/p?a=1#f", "http://h.example/p"},
        {"http://h.example/p?", "http://h.example/p"},
        {"http://h.example/p#f", "http://h.example/p#f"},
        {"http://h.example/p", "http://h.example/p"},
        // Everything from the first "?" goes, even inside a fragment.
        {"http://h.example/p#f?x", "http://h.example/p#f"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(urlByRemovingQuery(url(row.url)).absoluteString(), row.expected) << row.url;
}

// Quotes are stripped, aliases map to one canonical name, and an absent, empty or unknown name
// falls back to "UTF-8".
TEST(MPURLResponseEncoding, KnownNamesAndFallback)
{
    struct Row {
        std::optional<std::string> name;
        const char* expected;
    };
    const Row rows[] = {
        {std::nullopt, "UTF-8"},
        {"", "UTF-8"},
        {"utf-8", "UTF-8"},
        {"\"UTF-8\"", "UTF-8"},
        {"iso-8859-1", "ISO-8859-1"},
        {"ISO_8859-1", "ISO-8859-1"},
        {"Latin1", "ISO-8859-1"},
        {"us-ascii", "US-ASCII"},
        {"Windows-1252", "windows-1252"},
        {"cp1252", "windows-1252"},
        {"UTF-16", "UTF-16"},
        {"utf-16le", "UTF-16LE"},
        {"KOI8-R", "KOI8-R"},
        {"x-no-such-encoding", "UTF-8"},
        {"UTF-8//IGNORE", "UTF-8"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(encoding(row.name), row.expected) << row.name.value_or("<none>");
}

// The chosen encoding must decode real bytes to UTF-8; valueOr("") makes a failed decode compare
// as an empty string.
TEST(MPURLResponseEncoding, ChosenEncodingDecodesTheBody)
{
    // The single Latin-1 byte 0xE9 becomes the two UTF-8 bytes C3 A9.
    const std::uint8_t latin1[] = {'c', 'a', 'f', 0xE9};
    EXPECT_EQ(decodeText(latin1, encoding("iso-8859-1")).valueOr(""), "caf\xC3\xA9");
    const std::uint8_t windows[] = {0x80, '1'};
    EXPECT_EQ(decodeText(windows, encoding("cp1252")).valueOr(""),
        "\xE2\x82\xAC"
        "1");
    // FF FE at the start is a little-endian byte order mark, so "h",0,"i",0 decodes to "hi".
    const std::uint8_t utf16[] = {0xFF, 0xFE, 'h', 0, 'i', 0};
    EXPECT_EQ(decodeText(utf16, encoding("utf-16")).valueOr(""), "hi");
    const std::uint8_t ascii[] = {'o', 'k'};
    EXPECT_EQ(decodeText(ascii, encoding("ascii")).valueOr(""), "ok");
}

// The charset parameter is found whatever its case and spacing; surrounding quotes are removed,
// but the value keeps its case.
TEST(MPURLResponseEncoding, CharsetOfContentType)
{
    struct Row {
        const char* contentType;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
        {"text/html;charset=\"utf-8\"", "utf-8"},
        {"text/plain; format=flowed; Charset = latin1 ", "latin1"},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"text/plain; charset=", std::nullopt},
        {"text/plain; notcharset=x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(textEncodingNameFromContentType(row.contentType), row.expected) << row.contentType;
}

} // namespace
