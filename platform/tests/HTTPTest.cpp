/*
 * Tests how HTTPURLResponse derives the content length, MIME type and text encoding from its
 * header fields, and how it joins repeated fields. Field names are matched without regard to case.
 */
#include "vemo/platform/HTTPURLResponse.h"

#include <gtest/gtest.h>

using namespace vemo;

namespace {

HTTPURLResponse responseWith(std::vector<std::pair<std::string, std::string>> fields)
{
    // The URL and status are fixed; only the header fields vary between cases.
    return HTTPURLResponse {*URL::parse("https://example.org/"), 200, std::move(fields)};
}

} // namespace

TEST(HTTPURLResponse, ReadsLengthTypeAndEncodingFromItsFields)
{
    struct Row {
        std::vector<std::pair<std::string, std::string>> fields;
        std::optional<std::int64_t> length;
        std::optional<std::string> mimeType;
        std::optional<std::string> encodingName;
    };
    // The table shows: a length with surrounding spaces is trimmed; the MIME type is lowercased
    // while the charset loses its quotes but keeps its case; a negative length or one with
    // trailing text gives no length; an empty type before ';' gives no MIME type but still yields
    // the charset.
    const Row rows[] = {
        {{}, std::nullopt, std::nullopt, std::nullopt},
        {{{"content-length", " 42 "}, {"Content-Type", "Text/HTML; charset=\"ISO-8859-1\""}}, 42, "text/html",
            "ISO-8859-1"},
        {{{"Content-Length", "-1"}, {"Content-Type", "application/json"}}, std::nullopt, "application/json",
            std::nullopt},
        {{{"Content-Length", "12abc"}}, std::nullopt, std::nullopt, std::nullopt},
        {{{"CONTENT-TYPE", "; charset=utf-8"}}, std::nullopt, std::nullopt, "utf-8"},
    };
    for (const Row& row : rows) {
        auto response = responseWith(row.fields);
        SCOPED_TRACE(row.fields.empty() ? "no fields" : row.fields.front().second);
        EXPECT_EQ(response.expectedContentLength(), row.length);
        EXPECT_EQ(response.MIMEType(), row.mimeType);
        EXPECT_EQ(response.textEncodingName(), row.encodingName);
    }
}

TEST(HTTPURLResponse, RepeatedFieldsJoinInOrder)
{
    auto response = responseWith({{"Vary", "Accept"}, {"Other", "x"}, {"vary", "Cookie"}});
    // "Vary" and "vary" are joined with ", " in the order given, and the unrelated field in
    // between is skipped.
    EXPECT_EQ(response.valueForHTTPHeaderField("VARY"), "Accept, Cookie");
}
