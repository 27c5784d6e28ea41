/*
 * Tests how MPOAuthURLRequest signs a request. Signing sorts the request's parameter list by plain
 * name and forms the base string as method, encoded URL and encoded parameter text joined by "&".
 * It then appends an HMAC-SHA1 or PLAINTEXT oauth_signature last. A GET carries the parameters in
 * the URL query, and a POST carries them in a form body with Content-Length and Content-Type
 * headers. The file also checks refusals, construction from an existing request,
 * MPOAuthSignatureParameter helpers and MPURLRequest header handling.
 */
#include "TestSupport.h"
#include "vemo/core/Exception.h"
#include "vemo/oauth/MPOAuthSignatureParameter.h"
#include "vemo/oauth/MPOAuthURLRequest.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"

#include <gtest/gtest.h>

#include <regex>

using namespace vemo;
using vemo::test::url;

namespace {

using Parameters = std::vector<MPURLRequestParameter>;

std::string bodyText(const MPURLRequest& request)
{
    // Gives the body bytes as text, or an empty string when there is no body.
    return request.HTTPBody ? std::string(request.HTTPBody->begin(), request.HTTPBody->end()) : std::string();
}

Parameters protocolParameters(const char* method = "HMAC-SHA1")
{
    // The timestamp and nonce are fixed, so the expected base strings and bodies stay constant.
    return {{"oauth_consumer_key", "key"}, {"oauth_signature_method", method}, {"oauth_timestamp", "1300000000"},
        {"oauth_nonce", "4572616E-48616D6D-65724C61-686176"}, {"oauth_version", "1.0"}};
}

// The protocol parameters already sorted by name, matching the order that signing produces.
const char* kSortedProtocolText = "oauth_consumer_key=key&oauth_nonce=4572616E-48616D6D-65724C61-686176"
                                  "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=1300000000&oauth_version=1.0";

TEST(MPOAuthURLRequest, SignsAGetOverTheNormalizedUrlAndSortedParameters)
{
    MPOAuthURLRequest request(url("http://example.com"), {{"a", "1"}});
    request.addParameters(protocolParameters());
    const MPURLRequest& signedRequest = request.urlRequestSignedWithSecret("cs&ts", "HMAC-SHA1");

    std::string parameterText = std::string("a=1&") + kSortedProtocolText;
    std::string baseString = "GET&http%3A%2F%2Fexample.com%2F&" + stringByAddingURIPercentEscapes(parameterText);
    EXPECT_EQ(MPOAuthSignatureParameter::signatureBaseStringUsingParameterString(parameterText, request), baseString);
    std::string signature = MPOAuthSignatureParameter::HMAC_SHA1SignatureForText(baseString, "cs&ts");

    EXPECT_EQ(signedRequest.HTTPMethod, "GET");
    EXPECT_EQ(signedRequest.url.absoluteString(),
        "http://example.com?" + parameterText + "&oauth_signature=" + stringByAddingURIPercentEscapes(signature));
    EXPECT_FALSE(signedRequest.HTTPBody);
    EXPECT_TRUE(signedRequest.headerFields.empty());
    ASSERT_TRUE(request.urlRequest());
    // urlRequest() returns the request produced by the most recent successful signing.
    EXPECT_EQ(*request.urlRequest(), signedRequest);
    // Signing sorts the request's own list.
    EXPECT_EQ(request.parameters().front(), MPURLRequestParameter("a", "1"));
    EXPECT_EQ(request.parameters().back(), MPURLRequestParameter("oauth_version", "1.0"));
}

TEST(MPOAuthURLRequest, SignsAPostIntoAFormBody)
{
    MPOAuthURLRequest request(url("https://api.example.com/1/fileops/copy"), {{"root", "dropbox"}});
    request.setHTTPMethod("POST");
    request.addParameters(protocolParameters("PLAINTEXT"));
    const MPURLRequest& signedRequest = request.urlRequestSignedWithSecret("c%20s&", "PLAINTEXT");

    EXPECT_EQ(signedRequest.url.absoluteString(), "https://api.example.com/1/fileops/copy");
    EXPECT_FALSE(signedRequest.url.query());
    std::string body = bodyText(signedRequest);
    // The PLAINTEXT signature "c%20s&" is encoded once more in the body, giving "c%2520s%26".
    EXPECT_EQ(body,
        "oauth_consumer_key=key&oauth_nonce=4572616E-48616D6D-65724C61-686176&oauth_signature_method=PLAINTEXT"
        "&oauth_timestamp=1300000000&oauth_version=1.0&root=dropbox&oauth_signature=c%2520s%26");
    EXPECT_EQ(signedRequest.valueForHTTPHeaderField("content-length"), std::to_string(body.size()));
    EXPECT_EQ(signedRequest.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(MPOAuthURLRequest, ContentLengthCountsBytes)
{
    // Each "é" is two UTF-8 bytes, so the three-character value encodes to six escapes plus "t".
    // Content-Length must count the bytes, not the characters.
    MPOAuthURLRequest request(url("https://h.example/p"), {{"t", "\xC3\xA9t\xC3\xA9"}});
    request.setHTTPMethod("POST");
    const MPURLRequest& signedRequest = request.urlRequestSignedWithSecret("s&", "PLAINTEXT");
    EXPECT_EQ(signedRequest.valueForHTTPHeaderField("Content-Length"), std::to_string(signedRequest.HTTPBody->size()));
    EXPECT_EQ(bodyText(signedRequest), "t=%C3%A9t%C3%A9&oauth_signature=s%26");
}

TEST(MPOAuthURLRequest, PlaintextSendsTheEncodedSigningKey)
{
    // Signing key = encoded consumer secret "&" encoded token secret; the parameter encodes it once
    // more, so the "&" between the secrets travels as %26.
    std::string key = stringByAddingURIPercentEscapes("c s") + "&" + stringByAddingURIPercentEscapes("t&s");
    EXPECT_EQ(key, "c%20s&t%26s");
    MPOAuthURLRequest request(url("https://h.example/"));
    // With PLAINTEXT the value is the signing key itself, so the text argument has no effect on
    // it.
    MPOAuthSignatureParameter signature("ignored", key, request, "PLAINTEXT");
    EXPECT_EQ(signature.name, "oauth_signature");
    EXPECT_EQ(signature.value, key);
    EXPECT_EQ(signature.URLEncodedParameterString(), "oauth_signature=c%2520s%26t%2526s");
}

// An HMAC-SHA1 digest is 20 bytes. Base64 encodes it as seven 4-character groups, 28 characters in
// all, and since 20 mod 3 is 2 the output ends in a single "=". This holds for empty, long and
// NUL-containing input.
TEST(MPOAuthSignatureParameter, HmacSignaturesAreTwentyEightCharacters)
{
    MPOAuthURLRequest request(url("https://h.example/"));
    for (const std::string& text :
        std::vector<std::string> {"", "a=1", std::string(5000, 'x'), std::string("\0\xFF", 2)}) {
        std::string signature = MPOAuthSignatureParameter::HMAC_SHA1SignatureForText(text, "k&");
        EXPECT_EQ(signature.size(), 28u);
        EXPECT_EQ(signature.back(), '=');
        EXPECT_TRUE(std::regex_match(signature, std::regex("[A-Za-z0-9+/]{27}="))) << signature;
    }
    MPOAuthSignatureParameter viaFactory = MPOAuthSignatureParameter::createUsingHMAC_SHA1("a=1", "k&", request);
    MPOAuthSignatureParameter viaMethod("a=1", "k&", request, "HMAC-SHA1");
    EXPECT_EQ(viaFactory, viaMethod);
    // The factory builds the base string first: GET, the encoded URL with its trailing "/", and
    // the encoded text "a=1".
    EXPECT_EQ(viaFactory.value,
        MPOAuthSignatureParameter::HMAC_SHA1SignatureForText("GET&https%3A%2F%2Fh.example%2F&a%3D1", "k&"));
    // The description shows the object's address and the encoded parameter; the signature's final
    // "=" appears there as %3D.
    EXPECT_TRUE(std::regex_match(
        viaFactory.description(), std::regex("<MPOAuthSignatureParameter: 0x[0-9a-f]+ oauth_signature=.+%3D>")));
    const MPURLRequestParameter& asParameter = viaFactory;
    // Through a base-class reference the same description is produced, so the override is the one
    // that gets called.
    EXPECT_EQ(asParameter.description(), viaFactory.description());
}

TEST(MPOAuthSignatureParameter, BaseStringUsesTheMethodAndUrlAsStored)
{
    MPOAuthURLRequest request(url("HTTPS://API.Example.COM:443/1/a%20b"));
    request.setHTTPMethod("POST");
    // The base string does not lowercase the scheme or host or drop the default port, and an
    // existing %20 is encoded again as %2520.
    EXPECT_EQ(MPOAuthSignatureParameter::signatureBaseStringUsingParameterString("a=%20&b=%3D", request),
        "POST&HTTPS%3A%2F%2FAPI.Example.COM%3A443%2F1%2Fa%2520b&a%3D%2520%26b%3D%253D");
}

TEST(MPOAuthURLRequest, SigningSortsByThePlainTexts)
{
    // Encoded, "c@" (c%40) would come first; by character code "2" comes before "@".
    MPOAuthURLRequest request(url("https://h.example/p"), {{"c@", "1"}, {"c2", "1"}, {"B", "1"}, {"a", "1"}});
    const MPURLRequest& signedRequest = request.urlRequestSignedWithSecret("s&", "PLAINTEXT");
    // The sort uses raw character codes: "B" (66) comes before "a" (97), and "c2" ('2' is 50)
    // comes before "c@" ('@' is 64).
    EXPECT_EQ(signedRequest.url.query(), "B=1&a=1&c2=1&c%40=1&oauth_signature=s%26");
}

// Only the exact HTTP methods GET and POST, and the exact signature methods HMAC-SHA1 and
// PLAINTEXT, are accepted. An absent signature method appears as "(null)" in the reason.
TEST(MPOAuthURLRequest, RefusesMethodsItCannotSign)
{
    struct Row {
        const char* httpMethod;
        std::optional<std::string> signatureMethod;
        const char* name;
        const char* reason;
    };
    const Row rows[] = {
        {"PUT", "HMAC-SHA1", "UnhandledHTTPMethodException", "The requested HTTP method, PUT, is not supported"},
        {"get", "PLAINTEXT", "UnhandledHTTPMethodException", "The requested HTTP method, get, is not supported"},
        {"DELETE", "PLAINTEXT", "UnhandledHTTPMethodException", "The requested HTTP method, DELETE, is not supported"},
        {"GET", "RSA-SHA1", "Unsupported Signature Method",
            "The signature method \"RSA-SHA1\" is not currently support by MPOAuthConnection"},
        {"POST", "hmac-sha1", "Unsupported Signature Method",
            "The signature method \"hmac-sha1\" is not currently support by MPOAuthConnection"},
        {"GET", std::nullopt, "Unsupported Signature Method",
            "The signature method \"(null)\" is not currently support by MPOAuthConnection"},
    };
    for (const Row& row : rows) {
        MPOAuthURLRequest request(url("https://h.example/p"), {{"b", "2"}, {"a", "1"}});
        // A successful signing first, so the test can check that a refused one leaves the earlier
        // result unchanged.
        const MPURLRequest& earlier = request.urlRequestSignedWithSecret("s&", "PLAINTEXT");
        MPURLRequest kept = earlier;
        request.setHTTPMethod(row.httpMethod);
        request.setParameters({{"b", "2"}, {"a", "1"}});
        try {
            request.urlRequestSignedWithSecret("s&", row.signatureMethod);
            ADD_FAILURE() << row.httpMethod << " signed";
        } catch (const Exception& exception) {
            EXPECT_EQ(exception.name(), row.name);
            EXPECT_EQ(exception.reason(), row.reason);
        }
        EXPECT_EQ(request.urlRequest(), kept) << row.httpMethod;
        // The list comes back sorted even though signing threw, so sorting happens before the
        // methods are checked.
        EXPECT_EQ(request.parameters(), (Parameters {{"a", "1"}, {"b", "2"}}));
    }
}

TEST(MPOAuthURLRequest, Construction)
{
    // The URL and the list are kept as given.
    MPOAuthURLRequest request(url("http://h.example/p?b=2#frag"), {{"c", "3"}});
    EXPECT_EQ(request.url(), url("http://h.example/p?b=2#frag"));
    EXPECT_EQ(request.HTTPMethod(), "GET");
    EXPECT_EQ(request.parameters(), (Parameters {{"c", "3"}}));
    EXPECT_FALSE(request.urlRequest());
    request.setUrl(url("https://h.example/q?z=1"));
    EXPECT_EQ(request.url(), url("https://h.example/q?z=1"));

    // From an existing request: its query becomes the parameters (read by parametersFromString),
    // its URL loses the query, its method stays; body and header fields are not carried over.
    MPURLRequest existing(url("https://h.example/q?z=1&n%20m=x%20y&e=#f"), "POST");
    existing.HTTPBody = Data {'x'};
    existing.setValueForHTTPHeaderField("text/plain", "Content-Type");
    MPOAuthURLRequest fromRequest(existing);
    EXPECT_EQ(fromRequest.url(), url("https://h.example/q"));
    EXPECT_EQ(fromRequest.HTTPMethod(), "POST");
    // Parsing the query keeps names encoded ("n%20m") but decodes values ("x y"), and "e=" yields
    // no value. The fragment is dropped with the query.
    EXPECT_EQ(fromRequest.parameters(), (Parameters {{"z", "1"}, {"n%20m", "x y"}, {"e", std::nullopt}}));
    const MPURLRequest& signedRequest = fromRequest.urlRequestSignedWithSecret("s&", "PLAINTEXT");
    // On signing the kept name is encoded again (n%2520m), the value is re-encoded, and the absent
    // value is written as "e=". Sorting puts "e" before "n%20m" before "z".
    EXPECT_EQ(bodyText(signedRequest), "e=&n%2520m=x%20y&z=1&oauth_signature=s%26");
    EXPECT_EQ(signedRequest.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");

    MPOAuthURLRequest withoutQuery(MPURLRequest(url("https://h.example/r")));
    EXPECT_EQ(withoutQuery.url(), url("https://h.example/r"));
    EXPECT_TRUE(withoutQuery.parameters().empty());
}

TEST(MPOAuthURLRequest, SigningKeepsEveryParameterOfTheList)
{
    // What the list holds is what is signed and sent; the new signature always comes last.
    MPOAuthURLRequest request(url("https://h.example/p"), {{"oauth_signature", "old"}, {"a", "1"}});
    const MPURLRequest& signedRequest = request.urlRequestSignedWithSecret("s&", "PLAINTEXT");
    // The old oauth_signature sorts among the other parameters, and the new one is appended after
    // all of them.
    EXPECT_EQ(signedRequest.url.absoluteString(), "https://h.example/p?a=1&oauth_signature=old&oauth_signature=s%26");
    EXPECT_EQ(request.parameters(), (Parameters {{"a", "1"}, {"oauth_signature", "old"}}));
}

TEST(MPURLRequest, HeaderFields)
{
    MPURLRequest request(url("https://h.example/"));
    EXPECT_EQ(request.HTTPMethod, "GET");
    request.setValueForHTTPHeaderField("a", "User-Agent");
    request.setValueForHTTPHeaderField("b", "user-agent");
    request.setValueForHTTPHeaderField("1", "Content-Length");
    // Header names are matched without regard to case: the first spelling is kept, its value is
    // replaced, and insertion order is preserved.
    EXPECT_EQ(request.headerFields,
        (std::vector<std::pair<std::string, std::string>> {{"User-Agent", "b"}, {"Content-Length", "1"}}));
    // Setting nullopt removes the field, whatever the case of the name given.
    request.setValueForHTTPHeaderField(std::nullopt, "USER-AGENT");
    EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent"), std::nullopt);
    EXPECT_EQ(request.headerFields.size(), 1u);
}

} // namespace
