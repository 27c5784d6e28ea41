/*
 * Table tests for DBText: query strings parsed into dictionaries, dictionaries written as
 * percent-escaped query text, and Dropbox paths compared after lower-casing and Unicode
 * composition.
 */
#include "vemo/dropbox/DBText.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

TEST(DBText, QueryStringsBecomeDictionaries)
{
    struct Case {
        const char* query;
        Dictionary expected;
    };
    // The last duplicate wins. A value ends at the next "=", so "1=2=3" keeps "1". Keys are not
    // decoded ("%41" stays), and a value that decodes to invalid UTF-8, like %FF, is skipped.
    const Case cases[] = {
        {"a=1&b=%20x", {{"a", "1"}, {"b", " x"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"a=%C3%A4", {{"a", "\xC3\xA4"}}},
        {"a=1=2=3", {{"a", "1"}}},
        {"a=", {{"a", ""}}},
        {"%41=1", {{"%41", "1"}}},
        // Pieces without "=" and values with broken escapes are skipped; the rest stays.
        {"", {}},
        {"a&b=2", {{"b", "2"}}},
        {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=%zz&b=%4&c=%&d=ok", {{"d", "ok"}}},
        {"a=%FF&b=1", {{"b", "1"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dictionaryWithQueryString(c.query), c.expected) << c.query;
}

TEST(DBText, DictionariesBecomeQueryText)
{
    struct Case {
        Dictionary dictionary;
        const char* expected;
    };
    // Everything but unreserved characters is escaped, and "~" stays as it is. Pairs keep
    // insertion order rather than sorted order, and numbers and booleans are written as text.
    const Case cases[] = {
        {{}, ""},
        {{{"a b", "c&d"}}, "a%20b=c%26d"},
        {{{"x", "!*'();:@&=+$,/?%#[]\" ~"}}, "x=%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%22%20~"},
        {{{"b", "2"}, {"a", 1}, {"c", true}}, "b=2&a=1&c=true"},
        {{{"\xC3\xA4", "\xC3\xA4"}}, "%C3%A4=%C3%A4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlRepresentation(c.dictionary), c.expected);
    // Values read back as written (keys are read as they stand).
    Dictionary odd {{"x", "!*'();:@&=+$,/?%#[]\" ~\xC3\xA4"}};
    // Parsing the written text gives back the same dictionary, since keys like "x" need no
    // decoding.
    EXPECT_EQ(dictionaryWithQueryString(urlRepresentation(odd)), odd);
}

TEST(DBText, DropboxPathsCompareLowerCasedAndComposed)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // "/" and "" compare equal, because the root normalises to "" and a trailing slash is
    // otherwise kept.
    const Case cases[] = {
        {"/Photos/A\xCC\x88.jpg", "/photos/\xC3\xA4.jpg", true}, // combining diaeresis vs precomposed
        {"/", "", true},
        {"/", "/", true},
        {"/ÄÖÜ", "/äöü", true},
        {"/\xCE\xA3", "/\xCF\x83", true}, // Greek capital sigma
        {"/a", "/a/", false},
        {"/a\xCC\x88", "/a", false},
        {"/x", "/y", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isEqualToDropboxPath(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(normalizedDropboxPath("/"), "");
    EXPECT_EQ(normalizedDropboxPath("/Photos/A\xCC\x88.JPG"), "/photos/\xC3\xA4.jpg");
    // A path that is not valid UTF-8 is returned unchanged rather than emptied.
    EXPECT_EQ(normalizedDropboxPath("/bad\xFF"), "/bad\xFF");
}

} // namespace
} // namespace vemo
