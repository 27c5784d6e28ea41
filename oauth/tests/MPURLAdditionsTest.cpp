#include "TestSupport.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"
#include "vemo/oauth/MPURLParameterAdditions.h"
#include "vemo/oauth/MPURLResponseEncoding.h"
#include "vemo/platform/TextEncoding.h"

#include <gtest/gtest.h>

using namespace vemo;
using vemo::test::url;

namespace {

TEST(MPURLEscaping, EncodingTwiceEncodesThePercentSigns)
{
    EXPECT_EQ(stringByAddingURIPercentEscapes(" "), "%20");
    EXPECT_EQ(stringByAddingURIPercentEscapes(stringByAddingURIPercentEscapes(" ")), "%2520");
    EXPECT_EQ(
        stringByAddingURIPercentEscapes(url("http://h.example/p?a=1&b")), "http%3A%2F%2Fh.example%2Fp%3Fa%3D1%26b");
    // Bytes that are not UTF-8 are still encoded one by one.
    EXPECT_EQ(stringByAddingURIPercentEscapes("\xFF"), "%FF");
}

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
        // 255 is a valid component in every position.
        {"192.168.1.255", true},
        {"255.255.255.255", true},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"a.b.c.d", false},
        // Every component needs a digit.
        {"...", false},
        {"1..2.3", false},
        {"1.2.3.4.", false},
        {".1.2.3", false},
        {"", false},
        {"1.2.3.+4", false},
        {"1.2.3.-4", false},
        {"1.2.3.4 ", false},
        {"0001.2.3.4", false},
        {"99999999999999999999.1.1.1", false},
        {"example.com", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isIPAddress(row.text), row.expected) << row.text;
}

TEST(MPURLEscaping, DomainMatches)
{
    struct Row {
        const char* url;
        const char* domain;
        bool expected;
    };
    const Row rows[] = {
        {"https://api.abc.de/1/", "abc.de", true},
        {"https://api.abc.de/1/", ".abc.de", true},
        {"https://API.ABC.DE/", "abc.de", true},
        {"https://api.abc.de/", "de.x", false},
        // Only whole labels match: "bc.de" is not a domain of api.abc.de.
        {"https://api.abc.de/", "bc.de", false},
        {"https://xabc.de/", "abc.de", false},
        // A host is within its own domain, whatever the case.
        {"https://abc.de/", "abc.de", true},
        {"https://abc.de/", ".abc.de", true},
        {"https://abc.de/", "ABC.DE", true},
        {"https://abc.de/", "xabc.de", false},
        {"https://abc.de/", "", false},
        {"https://abc.de/", ".", false},
        {"https://10.0.0.1/", "10.0.0.1", true},
        {"https://10.0.0.1/", "0.0.1", false},
        {"https://10.0.0.1/", ".0.0.1", false},
        {"https://[::1]:8080/", "::1", true},
        {"file:///etc/hosts", "etc", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(domainMatches(url(row.url), row.domain), row.expected) << row.url << " in " << row.domain;
}

TEST(MPURLEscaping, AbsoluteNormalizedString)
{
    struct Row {
        const char* url;
        const char* expected;
    };
    const Row rows[] = {
        {"http://example.com", "http://example.com/"},
        {"http://example.com/", "http://example.com/"},
        {"https://api.example.com/1/metadata/dropbox/a%20b", "https://api.example.com/1/metadata/dropbox/a%20b"},
        // RFC 5849 section 3.4.1.2: scheme and host in lower case, default ports left out.
        {"HTTP://EXAMPLE.COM:80/r%20v/X", "http://example.com/r%20v/X"},
        {"https://www.example.net:8080/?q=1", "https://www.example.net:8080/"},
        {"https://h.example:443", "https://h.example/"},
        {"http://h.example:443/", "http://h.example:443/"},
        {"https://h.example:80/", "https://h.example:80/"},
        {"http://h.example:/p", "http://h.example/p"},
        {"http://h.example/p?a=1#f", "http://h.example/p"},
        {"http://user@h.example/p", "http://h.example/p"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(absoluteNormalizedString(url(row.url)), row.expected) << row.url;
}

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
        {"http://h.example/p?flag&y=1", {{"a", "1"}}, "http://h.example/p?flag=&y=1&a=1"},
        {"http://h.example/p#top", {{"a", "1"}}, "http://h.example/p?a=1#top"},
        {"http://h.example", {{"oauth_token", "t/1"}}, "http://h.example?oauth_token=t%2F1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(urlByAddingParameters(url(row.url), row.parameters).absoluteString(), row.expected) << row.url;
}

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
    };
    for (const Row& row : rows)
        EXPECT_EQ(urlByAddingParameterDictionary(url(row.url), row.parameters).absoluteString(), row.expected)
            << row.url;
}

TEST(MPURLParameterAdditions, UrlByRemovingQuery)
{
    EXPECT_EQ(urlByRemovingQuery(url("http://h.example/p?a=1#f")), url("http://h.example/p"));
    EXPECT_EQ(urlByRemovingQuery(url("http://h.example/p?")), url("http://h.example/p"));
    EXPECT_EQ(urlByRemovingQuery(url("http://h.example/p#f")), url("http://h.example/p#f"));
    EXPECT_EQ(urlByRemovingQuery(url("http://h.example/p")), url("http://h.example/p"));
}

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

TEST(MPURLResponseEncoding, ChosenEncodingDecodesTheBody)
{
    const std::uint8_t latin1[] = {'c', 'a', 'f', 0xE9};
    EXPECT_EQ(decodeText(latin1, encoding("iso-8859-1")).valueOr(""), "caf\xC3\xA9");
    const std::uint8_t windows[] = {0x80, '1'};
    EXPECT_EQ(decodeText(windows, encoding("cp1252")).valueOr(""),
        "\xE2\x82\xAC"
        "1");
    const std::uint8_t utf16[] = {0xFF, 0xFE, 'h', 0, 'i', 0};
    EXPECT_EQ(decodeText(utf16, encoding("utf-16")).valueOr(""), "hi");
    const std::uint8_t ascii[] = {'o', 'k'};
    EXPECT_EQ(decodeText(ascii, encoding("ascii")).valueOr(""), "ok");
}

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
