// Every verified case of the published OAuth 1.0 test vectors (RFC 5849, OAuth Core 1.0, the
// OAuth wiki's test cases and Twitter's walk-through), read from tests/data/oauth-vectors.json.
//
// This client signs by its own rules where they part from RFC 5849: parameters sort by their
// plain texts (not their encodings), and the base string URI is the request URL's text as written
// (scheme and host keep their case, an explicit port stays). The few published cases that come
// out differently under those rules are listed below as expected differences, with the rule and
// the value this client produces; every other case must give the published value.

#include "TestSupport.h"
#include "vemo/json/DBJsonConversions.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"
#include "vemo/oauth/MPOAuthSignatureParameter.h"
#include "vemo/oauth/MPOAuthURLRequest.h"
#include "vemo/oauth/MPURLEscapingAdditions.h"
#include "vemo/platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <regex>

using namespace vemo;
using vemo::test::url;

namespace {

using Parameters = std::vector<MPURLRequestParameter>;

// The vectors are read while the test cases are being registered, where failing loudly would
// only crash test discovery; a file that cannot be read gives no cases and fails FileHasEverySection.
const Dictionary& vectors()
{
    static const Dictionary dictionary = [] {
        auto bytes = readFile(VEMO_OAUTH_TEST_DATA "/oauth-vectors.json");
        if (!bytes)
            return Dictionary();
        auto parsed = JSONValue(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        return parsed && parsed->dictionary() ? *parsed->dictionary() : Dictionary();
    }();
    return dictionary;
}

// The cases of one section of the file, each a dictionary.
std::vector<Dictionary> section(std::string_view name)
{
    std::vector<Dictionary> cases;
    if (const Value* list = vectors().find(name); list && list->list()) {
        for (const Value& entry : *list->list()) {
            if (entry.dictionary())
                cases.push_back(*entry.dictionary());
        }
    }
    return cases;
}

std::optional<std::string> text(const Dictionary& d, std::string_view key)
{
    const Value* value = d.find(key);
    return value && value->text() ? std::optional<std::string>(*value->text()) : std::nullopt;
}

std::string required(const Dictionary& d, std::string_view key)
{
    auto value = text(d, key);
    if (!value)
        throw std::runtime_error("vector without \"" + std::string(key) + "\"");
    return *value;
}

std::string caseName(const Dictionary& d, std::size_t index)
{
    std::string name = text(d, "id").value_or("case_" + std::to_string(index));
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

std::string signingKey(const Dictionary& d)
{
    return stringByAddingURIPercentEscapes(text(d, "consumer_secret").value_or("")) + "&"
        + stringByAddingURIPercentEscapes(text(d, "token_secret").value_or(""));
}

Parameters sorted(Parameters parameters)
{
    std::stable_sort(
        parameters.begin(), parameters.end(), [](const auto& a, const auto& b) { return a.compare(b) < 0; });
    return parameters;
}

TEST(OAuthVectors, FileHasEverySection)
{
    for (const char* name : {"signature_cases", "hmac_sha1_from_base_string", "plaintext_cases",
             "percent_encoding_cases", "parameter_normalization_cases", "base_string_uri_cases"})
        EXPECT_FALSE(section(name).empty()) << name;
}

TEST(OAuthVectors, PercentEncoding)
{
    for (const Dictionary& row : section("percent_encoding_cases"))
        EXPECT_EQ(stringByAddingURIPercentEscapes(required(row, "input")), required(row, "expected"))
            << required(row, "input");
}

TEST(OAuthVectors, ParameterNormalization)
{
    for (const Dictionary& row : section("parameter_normalization_cases")) {
        Parameters parameters;
        for (const Value& pair : *row.find("parameters")->list())
            parameters.emplace_back(std::string(*(*pair.list())[0].text()), std::string(*(*pair.list())[1].text()));
        EXPECT_EQ(MPURLRequestParameter::parameterStringForParameters(sorted(parameters)), required(row, "expected"))
            << required(row, "id");
    }
}

// A published case that this client's rules answer differently, and what they answer.
struct ExpectedDifference {
    const char* id;
    const char* rule;
    const char* value;
};

const ExpectedDifference kBaseStringURIDifferences[] = {
    {"rfc5849-3.4.1.2-a",
        "the URL text is kept as written: the host stays upper case and the explicit default port :80 stays",
        "http://EXAMPLE.COM:80/r%20v/X"},
};

// The published base string and normalized parameter text of a signature case that differ.
struct SignatureDifference {
    const char* id;
    const char* rule;
    const char* normalized;
    const char* baseString;
};

const SignatureDifference kSignatureDifferences[] = {
    {"rfc5849-3.4.1-base-string-example",
        "parameters sort by their plain names: \"c2\" before \"c@\" ('2' is 0x32, '@' 0x40), where RFC 5849 sorts "
        "the encoded \"c%40\" first",
        "a2=r%20b&a3=2%20q&a3=a&b5=%3D%253D&c2=&c%40=&oauth_consumer_key=9djdj82h48djs9d2&oauth_nonce=7d8f3e4a"
        "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=137131201&oauth_token=kkk9d7dh3k39sjv7",
        "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c2%3D%26"
        "c%2540%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_method%3D"
        "HMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkk9d7dh3k39sjv7"},
};

template <typename Difference, std::size_t N>
const Difference* differenceFor(const Difference (&differences)[N], std::string_view id)
{
    for (const Difference& difference : differences) {
        if (id == difference.id)
            return &difference;
    }
    return nullptr;
}

template <typename Difference, std::size_t N>
void expectEveryDifferenceInSection(const Difference (&differences)[N], std::string_view name)
{
    std::vector<std::string> ids;
    for (const Dictionary& row : section(name))
        ids.push_back(required(row, "id"));
    for (const Difference& difference : differences)
        EXPECT_NE(std::find(ids.begin(), ids.end(), difference.id), ids.end())
            << difference.id << " is not in " << name;
}

TEST(OAuthVectors, ExpectedDifferencesNamePublishedCases)
{
    expectEveryDifferenceInSection(kBaseStringURIDifferences, "base_string_uri_cases");
    expectEveryDifferenceInSection(kSignatureDifferences, "signature_cases");
}

TEST(OAuthVectors, BaseStringURI)
{
    // "GET /r%20v/X?id=123 HTTP/1.1, Host: EXAMPLE.COM:80, scheme http", or a plain URL. The
    // request is signed as an existing request is: its query becomes parameters.
    const std::regex request(R"(\w+ (\S+) HTTP/1\.1, Host: (\S+), scheme (\w+))");
    for (const Dictionary& row : section("base_string_uri_cases")) {
        std::string id = required(row, "id");
        std::string description = required(row, "request");
        std::smatch parts;
        std::string address = std::regex_match(description, parts, request)
            ? parts[3].str() + "://" + parts[2].str() + parts[1].str()
            : description;
        std::string normalized = absoluteNormalizedString(MPOAuthURLRequest(MPURLRequest(url(address))).url());
        if (const ExpectedDifference* difference = differenceFor(kBaseStringURIDifferences, id)) {
            EXPECT_EQ(normalized, difference->value) << id << ": " << difference->rule;
            EXPECT_NE(normalized, required(row, "expected")) << id << " no longer differs";
        } else {
            EXPECT_EQ(normalized, required(row, "expected")) << id;
        }
    }
}

TEST(OAuthVectors, HmacSha1OfBaseString)
{
    for (const Dictionary& row : section("hmac_sha1_from_base_string"))
        EXPECT_EQ(MPOAuthSignatureParameter::HMAC_SHA1SignatureForText(required(row, "base_string"), signingKey(row)),
            required(row, "expected_signature"))
            << required(row, "id");
}

TEST(OAuthVectors, Plaintext)
{
    for (const Dictionary& row : section("plaintext_cases")) {
        // The store makes the key from its secrets; the token secret counts once there is a token.
        Dictionary credentials {{"kMPOAuthCredentialConsumerSecret", required(row, "consumer_secret")}};
        if (std::string tokenSecret = required(row, "token_secret"); !tokenSecret.empty()) {
            credentials.set("kMPOAuthCredentialAccessToken", "token");
            credentials.set("kMPOAuthCredentialAccessTokenSecret", tokenSecret);
        }
        MPOAuthCredentialConcreteStore store(credentials);
        EXPECT_EQ(store.signingKey(), required(row, "expected_signature")) << required(row, "id");

        MPOAuthURLRequest request(url("https://photos.example.net/request_token"));
        MPOAuthSignatureParameter signature("", store.signingKey(), request, "PLAINTEXT");
        EXPECT_EQ(signature.value, required(row, "expected_signature"));
        EXPECT_EQ(signature.URLEncodedParameterString(),
            "oauth_signature=" + required(row, "expected_authorization_header_signature_value"));
    }
}

// One published case; test listings show its id.
struct PublishedCase {
    Dictionary data;

    friend void PrintTo(const PublishedCase& vector, std::ostream* out)
    {
        const Value* id = vector.data.find("id");
        *out << (id && id->text() ? *id->text() : std::string("case"));
    }
};

class SignatureCase : public ::testing::TestWithParam<PublishedCase> { };

TEST_P(SignatureCase, BaseStringAndSignature)
{
    const Dictionary& row = GetParam().data;
    std::string id = required(row, "id");
    // A client never sends a signature of its own among the parameters it signs.
    Parameters parameters;
    for (const Value& entry : *row.find("parameters")->list()) {
        const Dictionary& p = *entry.dictionary();
        if (required(p, "name") != "oauth_signature")
            parameters.emplace_back(required(p, "name"), required(p, "value"));
    }
    std::string method = required(row, "method");
    MPOAuthURLRequest request(url(required(row, "url")), parameters);
    request.setHTTPMethod(method);

    std::string normalized = MPURLRequestParameter::parameterStringForParameters(sorted(parameters));
    std::string baseString = MPOAuthSignatureParameter::signatureBaseStringUsingParameterString(normalized, request);
    if (const SignatureDifference* difference = differenceFor(kSignatureDifferences, id)) {
        EXPECT_EQ(normalized, difference->normalized) << difference->rule;
        EXPECT_EQ(baseString, difference->baseString) << difference->rule;
        EXPECT_NE(baseString, required(row, "expected_base_string")) << "no longer differs";
        // The published signature of such a case cannot come out; only its base string is checked.
        EXPECT_FALSE(text(row, "expected_signature"));
        return;
    }
    if (auto expected = text(row, "expected_normalized_parameters")) {
        EXPECT_EQ(normalized, *expected);
    }
    EXPECT_EQ(baseString, required(row, "expected_base_string"));

    auto expectedSignature = text(row, "expected_signature");
    if (!expectedSignature)
        return; // published without a verifiable signature: the base string is the test
    const MPURLRequest& signedRequest
        = request.urlRequestSignedWithSecret(signingKey(row), required(row, "signature_method"));
    std::optional<std::string> carried = method == "GET"
        ? signedRequest.url.query()
        : std::string(signedRequest.HTTPBody->begin(), signedRequest.HTTPBody->end());
    ASSERT_TRUE(carried);
    EXPECT_EQ(*carried, normalized + "&oauth_signature=" + stringByAddingURIPercentEscapes(*expectedSignature));
    if (auto inHeader = text(row, "expected_authorization_header_signature_value")) {
        EXPECT_EQ(stringByAddingURIPercentEscapes(*expectedSignature), *inHeader);
    }
}

std::vector<PublishedCase> signatureCases()
{
    std::vector<PublishedCase> cases;
    for (Dictionary& row : section("signature_cases"))
        cases.push_back({std::move(row)});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Published, SignatureCase, ::testing::ValuesIn(signatureCases()),
    [](const ::testing::TestParamInfo<PublishedCase>& info) { return caseName(info.param.data, info.index); });

} // namespace
