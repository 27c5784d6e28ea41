/*
 * Checks URL parsing, escaping, comparison and reference resolution. Table rows give each input
 * with its expected components and require absoluteString() to reproduce the input exactly, and a
 * second table lists inputs that parse must refuse. Single tests cover case-folded accessors,
 * default ports, IP-literal authorities and query replacement. Resolution is checked against one
 * fixed base through every entry point, and resolved results must read back equal after being
 * written out.
 */
#include "vemo/core/URL.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using vemo::URL;

namespace {

// Turns a table's nullable C string into an optional, so nullptr compares equal to an absent
// component while "" stays a present but empty one.
std::optional<std::string> text(const char* value)
{
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Records a non-fatal failure naming the input instead of aborting, so the calling test goes on
// and reports its own expectations too.
URL mustParse(const char* value)
{
    auto url = URL::parse(value);
    EXPECT_TRUE(url.has_value()) << value;
    // The fallback is the parse of the empty reference, which kParseRows shows is accepted; it is
    // evaluated on every call, even when the first parse succeeded.
    return url.value_or(*URL::parse(""));
}

} // namespace

struct ParseRow {
    const char* text;
    const char* scheme;
    const char* userInfo;
    const char* host; // brackets of IP literals removed
    std::optional<std::uint16_t> port;
    const char* path;
    const char* query;
    const char* fragment;
};

// Lets gtest name a failing parameter by its input text alone rather than by the struct's raw
// bytes.
void PrintTo(const ParseRow& row, std::ostream* out)
{
    *out << '"' << row.text << '"';
}

// nullptr stands for an absent component.
const ParseRow kParseRows[] = {
    {"http://h/p?", "http", nullptr, "h", {}, "/p", "", nullptr},
    {"http://h/p", "http", nullptr, "h", {}, "/p", nullptr, nullptr},
    {"http://h/p#", "http", nullptr, "h", {}, "/p", nullptr, ""},
    {"http://h", "http", nullptr, "h", {}, "", nullptr, nullptr},
    {"HTTP://User:pw@Example.COM:8080/a/b;c?x=1&y=%20/?#frag/?", "HTTP", "User:pw", "Example.COM", 8080, "/a/b;c",
        "x=1&y=%20/?", "frag/?"},
    {"http://@h/", "http", "", "h", {}, "/", nullptr, nullptr},
    {"http://h:/p", "http", nullptr, "h", {}, "/p", nullptr, nullptr},
    {"http://h:0080/", "http", nullptr, "h", 80, "/", nullptr, nullptr},
    {"http://h:65535/", "http", nullptr, "h", 65535, "/", nullptr, nullptr},
    {"https://[::1]:443/x", "https", nullptr, "::1", 443, "/x", nullptr, nullptr},
    {"ldap://[2001:db8::7]/c=GB?objectClass?one", "ldap", nullptr, "2001:db8::7", {}, "/c=GB", "objectClass?one",
        nullptr},
    {"http://[::ffff:192.0.2.1]/", "http", nullptr, "::ffff:192.0.2.1", {}, "/", nullptr, nullptr},
    {"http://[1:2:3:4:5:6:7:8]/", "http", nullptr, "1:2:3:4:5:6:7:8", {}, "/", nullptr, nullptr},
    {"http://[1:2:3:4:5:6:7::]/", "http", nullptr, "1:2:3:4:5:6:7::", {}, "/", nullptr, nullptr},
    {"http://[::]/", "http", nullptr, "::", {}, "/", nullptr, nullptr},
    {"http://[v1.fe:x]/", "http", nullptr, "v1.fe:x", {}, "/", nullptr, nullptr},
    {"http://192.0.2.16:80/", "http", nullptr, "192.0.2.16", 80, "/", nullptr, nullptr},
    {"http://h/%7Euser/a%2fb", "http", nullptr, "h", {}, "/%7Euser/a%2fb", nullptr, nullptr},
    {"file:///etc/hosts", "file", nullptr, "", {}, "/etc/hosts", nullptr, nullptr},
    {"http://", "http", nullptr, "", {}, "", nullptr, nullptr},
    {"mailto:John.Doe@example.com", "mailto", nullptr, nullptr, {}, "John.Doe@example.com", nullptr, nullptr},
    {"urn:oasis:names:tc:docbook:dtd:xml:4.1.2", "urn", nullptr, nullptr, {}, "oasis:names:tc:docbook:dtd:xml:4.1.2",
        nullptr, nullptr},
    {"news:comp.infosystems.www.servers.unix", "news", nullptr, nullptr, {}, "comp.infosystems.www.servers.unix",
        nullptr, nullptr},
    {"a+b-c.d:", "a+b-c.d", nullptr, nullptr, {}, "", nullptr, nullptr},
    {"//g/x", nullptr, nullptr, "g", {}, "/x", nullptr, nullptr},
    {"a/b:c?q", nullptr, nullptr, nullptr, {}, "a/b:c", "q", nullptr},
    {"./a:b", nullptr, nullptr, nullptr, {}, "./a:b", nullptr, nullptr},
    {"?", nullptr, nullptr, nullptr, {}, "", "", nullptr},
    {"#f", nullptr, nullptr, nullptr, {}, "", nullptr, "f"},
    {"", nullptr, nullptr, nullptr, {}, "", nullptr, nullptr},
};

class URLParse : public ::testing::TestWithParam<ParseRow> { };

// Each accepted row is split into every accessor, then written back out.
TEST_P(URLParse, SplitsComponentsAndRecomposes)
{
    const ParseRow& row = GetParam();
    auto url = URL::parse(row.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), text(row.scheme));
    EXPECT_EQ(url->userInfo(), text(row.userInfo));
    EXPECT_EQ(url->host(), text(row.host));
    EXPECT_EQ(url->hasAuthority(), row.host != nullptr);
    EXPECT_EQ(url->port(), row.port);
    // The path is never absent, only empty, so it is compared as a plain string.
    EXPECT_EQ(url->path(), row.path);
    EXPECT_EQ(url->query(), text(row.query));
    EXPECT_EQ(url->fragment(), text(row.fragment));
    EXPECT_EQ(url->isAbsolute(), row.scheme != nullptr);
    // Recomposition must be byte-exact: scheme and host case, percent escapes, an empty "?" or
    // "#", and an empty port colon all survive.
    EXPECT_EQ(url->absoluteString(), row.text);
}

INSTANTIATE_TEST_SUITE_P(Rows, URLParse, ::testing::ValuesIn(kParseRows));

class URLReject : public ::testing::TestWithParam<const char*> { };

TEST_P(URLReject, IsNotAURIReference)
{
    // Covers spaces, bytes outside printable ASCII, delimiters not allowed where they stand,
    // malformed escapes, bad scheme starts, ports above 65535 or non-numeric, and malformed or
    // zone-tagged IP literals.
    EXPECT_FALSE(URL::parse(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Rows, URLReject,
    ::testing::Values("http://h/a b", " http://h/", "http://h/\x01", "http://h/caf\xC3\xA9", "http://h/<x>",
        "http://h/a\\b", "http://h/a\"b", "http://h/p?q[1]", "http://h/a|b", "http://h/a{b}", "http://h/#a#b",
        "http://h/%zz", "http://h/%2", "http://h/100%", "1http://h/", ":foo", "a_b:c", "-a:b", "http://h:65536/",
        "http://h:8a/", "http://h:-1/", "http://h:80:80/", "http://a@b@c/", "http://h h/", "http://[::1/",
        "http://[::1]x/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1::2::3]/", "http://[:1::2]/", "http://[1::2:]/",
        "http://[12345::]/", "http://[192.0.2.1]/", "http://[::256.0.0.1]/", "http://[::1.2.3.04]/",
        "http://[1.2.3.4::]/", "http://[v.x]/", "http://[vz.x]/", "http://[v1.]/", "http://[fe80::1%25eth0]/"));

TEST(URL, ParsesPercentEscapesInHostAndUserInfoAsWritten)
{
    // Escapes in the user info and host are kept undecoded, as in the path.
    auto url = mustParse("http://us%65r@ex%41mple.com/");
    EXPECT_EQ(url.userInfo(), "us%65r");
    EXPECT_EQ(url.host(), "ex%41mple.com");
}

TEST(URL, OffersCaseFoldedSchemeAndHostAndDefaultPorts)
{
    // The lowercase accessors fold only what they return; absoluteString() keeps the written case.
    auto url = mustParse("HTTPS://Example.COM/Path");
    EXPECT_EQ(url.lowercaseScheme(), "https");
    EXPECT_EQ(url.lowercaseHost(), "example.com");
    EXPECT_EQ(url.absoluteString(), "HTTPS://Example.COM/Path");

    struct {
        const char* text;
        std::optional<std::uint16_t> port;
    } rows[] = {
        {"http://h/", 80},
        {"HTTP://h/", 80},
        {"https://h/", 443},
        {"http://h:/", 80},
        {"http://h:8080/", 8080},
        {"https://h:80/", 80},
        {"ftp://h/", std::nullopt},
        {"ftp://h:21/", 21},
        {"//h/", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(mustParse(row.text).portOrDefault(), row.port) << row.text;
}

TEST(URL, KeepsIPLiteralBracketsInTheAuthority)
{
    // host() drops the brackets while authority() keeps them, along with the user info and port; a
    // URL without "//" has no authority at all.
    auto url = mustParse("http://u@[2001:DB8::1]:8080/");
    EXPECT_TRUE(url.hasIPLiteralHost());
    EXPECT_EQ(url.host(), "2001:DB8::1");
    EXPECT_EQ(url.lowercaseHost(), "2001:db8::1");
    EXPECT_EQ(url.authority(), "u@[2001:DB8::1]:8080");
    EXPECT_FALSE(mustParse("http://h/").hasIPLiteralHost());
    EXPECT_EQ(mustParse("mailto:x@y").authority(), std::nullopt);
}

TEST(URL, ReplacesAndRemovesTheQuery)
{
    // Every replacement must keep the path and fragment untouched.
    auto url = mustParse("http://h/p?a=1#f");
    struct {
        std::optional<std::string> query;
        const char* expected;
    } rows[] = {
        {std::nullopt, "http://h/p#f"},
        {"", "http://h/p?#f"},
        {"b=%41&c=/?:@!$'()*+,;=", "http://h/p?b=%41&c=/?:@!$'()*+,;=#f"},
        // Text that could not stand in a query is escaped, never left to break the URL.
        {"a b#c%zz%4", "http://h/p?a%20b%23c%25zz%254#f"},
        {"[\xC3\xA9]", "http://h/p?%5B%C3%A9%5D#f"},
    };
    // nullopt drops the "?" entirely, while "" keeps a bare one. Query-legal characters and valid
    // escapes such as "%41" pass through unchanged. Space becomes %20, "#" becomes %23, and a "%"
    // not followed by two hex digits becomes %25, so "%zz" gives "%25zz" and "%4" gives "%254".
    for (const auto& row : rows) {
        URL changed = url.withQuery(row.query);
        EXPECT_EQ(changed.absoluteString(), row.expected);
        // The escaped text must parse back to a URL equal to the one withQuery built.
        EXPECT_EQ(URL::parse(changed.absoluteString()), changed);
    }
    EXPECT_EQ(url.withoutQuery().absoluteString(), "http://h/p#f");
    // Removing a query that is not there yields an equal URL.
    EXPECT_EQ(mustParse("http://h").withoutQuery(), mustParse("http://h"));
}

TEST(URL, ComparesComponentWise)
{
    // Equality is on components as stored: an empty query differs from none, an empty port from
    // none, and host case matters.
    EXPECT_EQ(mustParse("http://h/p?q"), mustParse("http://h/p?q"));
    EXPECT_NE(mustParse("http://h/p?"), mustParse("http://h/p"));
    EXPECT_NE(mustParse("http://h:/p"), mustParse("http://h/p"));
    EXPECT_NE(mustParse("http://H/p"), mustParse("http://h/p"));
}

struct ResolveRow {
    const char* reference;
    const char* expected;
};

void PrintTo(const ResolveRow& row, std::ostream* out)
{
    *out << '"' << row.reference << '"';
}

// RFC 3986 section 5.4: every normal (5.4.1) and abnormal (5.4.2) example.
const ResolveRow kResolveRows[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},

    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

class URLResolve : public ::testing::TestWithParam<ResolveRow> { };

TEST_P(URLResolve, AgainstTheRFCBase)
{
    const URL base = *URL::parse("http://a/b/c/d;p?q");
    auto reference = URL::parse(GetParam().reference);
    ASSERT_TRUE(reference.has_value());
    // The four routes to a target must agree: the static resolve, resolved() with a parsed URL,
    // resolved() with text (which returns an optional), and parse with a base.
    URL target = URL::resolve(*reference, base);
    EXPECT_EQ(target.absoluteString(), GetParam().expected);
    EXPECT_EQ(base.resolved(*reference), target);
    EXPECT_EQ(base.resolved(GetParam().reference), target);
    EXPECT_EQ(URL::parse(GetParam().reference, base), target);
}

INSTANTIATE_TEST_SUITE_P(Rows, URLResolve, ::testing::ValuesIn(kResolveRows));

TEST(URL, ResolvesMethodPathsUnderAnAPIBase)
{
    auto base = mustParse("https://api.example.com/1/");
    // A relative path is merged under the base's last "/", while one starting with "/" replaces
    // the base path "/1/" outright.
    EXPECT_EQ(base.resolved("a/b")->absoluteString(), "https://api.example.com/1/a/b");
    EXPECT_EQ(base.resolved("/oauth/x?y=1")->absoluteString(), "https://api.example.com/oauth/x?y=1");
    // A base with an authority and no path merges as if its path were "/".
    EXPECT_EQ(mustParse("http://h").resolved("g")->absoluteString(), "http://h/g");
    // Text that does not parse as a reference gives nullopt instead of a URL.
    EXPECT_FALSE(base.resolved("a b").has_value());
}

TEST(URL, ResolvedURLsReadBackTheSame)
{
    // Dot-segment removal can leave "//g" with no authority, or "a:b" with no scheme; written out
    // plainly they would read back as an authority or a scheme.
    struct {
        const char* base;
        const char* reference;
        const char* expected;
    } rows[] = {
        {"a:/b/c", "..//g", "a:/.//g"},
        {"a:/b/c", "/..//g", "a:/.//g"},
        {"a:b", "g/..//h", "a:/.//h"},
        {"", "./a:b", "./a:b"},
        {"x", "./a:b/c", "./a:b/c"},
        {"x/y", "./a:b", "x/a:b"},
        {"x", "..", ""},
        {"http://a/b", "..//g", "http://a//g"},
    };
    for (const auto& row : rows) {
        auto target = mustParse(row.base).resolved(row.reference);
        ASSERT_TRUE(target.has_value()) << row.reference;
        EXPECT_EQ(target->absoluteString(), row.expected) << row.base << " + " << row.reference;
        // Comparing the parse of the written form with the resolved URL proves the "/." and "./"
        // prefixes keep the components unchanged.
        EXPECT_EQ(URL::parse(target->absoluteString()), target) << row.base << " + " << row.reference;
    }
}
