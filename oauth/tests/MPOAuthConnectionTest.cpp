// MPOAuthConnection against the loopback test server: what reaches the server is signed with the
// credential store's parameters, and the signature checks out against what the server saw.

#include "vemo/oauth/MPOAuthConnection.h"

#include "TestSupport.h"
#include "vemo/core/RunLoop.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"
#include "vemo/oauth/MPOAuthSignatureParameter.h"
#include "vemo/testing/TestHTTPServer.h"
#include "vemo/testing/URLConnectionRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>

using namespace vemo;
using namespace std::chrono_literals;

namespace {

// The store has consumer and access credentials whose secrets contain a space and an ampersand.
// The signature method is chosen per call.
class MPOAuthConnectionTest : public vemo::testing::TestHTTPServerSuite {
protected:
    static std::shared_ptr<MPOAuthCredentialConcreteStore> store(const char* method)
    {
        return std::make_shared<MPOAuthCredentialConcreteStore>(Dictionary {{"kMPOAuthCredentialConsumerKey", "ck"},
            {"kMPOAuthCredentialConsumerSecret", "c s"}, {"kMPOAuthCredentialAccessToken", "at"},
            {"kMPOAuthCredentialAccessTokenSecret", "a&s"}, {"kMPOAuthSignatureMethod", method}});
    }
};

// Takes the echoed query as raw text up to the next double quote, still percent-encoded. Gives ""
// when the body has no query field.
std::string queryEchoed(const std::string& body)
{
    std::smatch match;
    return std::regex_search(body, match, std::regex("\"query\": \"([^\"]*)\"")) ? match[1].str() : "";
}

// Checks that the parameter text the server received carries a valid HMAC-SHA1 signature of
// itself for a request of that method and URL.
void expectValidSignature(const std::string& received, const std::string& method, const URL& url)
{
    // Removes oauth_signature, sorts the rest and rebuilds the base string for that method and
    // URL. It then signs with "c%20s&a%26s": the consumer secret and the token secret each
    // percent-encoded and joined by an ampersand.
    auto parameters = MPURLRequestParameter::parametersFromString(received);
    auto signature = std::find_if(parameters.begin(), parameters.end(),
        [](const MPURLRequestParameter& p) { return p.name == "oauth_signature"; });
    ASSERT_NE(signature, parameters.end()) << received;
    std::string sent = signature->value.value_or("");
    parameters.erase(signature);
    // The parameters are sorted with compare because the base string needs them in sorted order,
    // while the server may have received them in another order.
    std::sort(parameters.begin(), parameters.end(),
        [](const MPURLRequestParameter& a, const MPURLRequestParameter& b) { return a.compare(b) < 0; });
    MPOAuthURLRequest request(url);
    request.setHTTPMethod(method);
    std::string base = MPOAuthSignatureParameter::signatureBaseStringUsingParameterString(
        MPURLRequestParameter::parameterStringForParameters(parameters), request);
    EXPECT_EQ(sent, MPOAuthSignatureParameter::HMAC_SHA1SignatureForText(base, "c%20s&a%26s"));
}

} // namespace

TEST_F(MPOAuthConnectionTest, SignsAGetIntoTheQueryItSends)
{
    URL url = vemo::test::url(server().url("/echo"));
    MPOAuthURLRequest request(url, {{"a", "1"}});
    auto credentials = store("HMAC-SHA1");
    vemo::testing::URLConnectionRecorder recorder;
    // The connection starts as soon as it is created. The recorder's done flag is set when the
    // load finishes, with or without an error.
    auto connection = MPOAuthConnection::connectionWithRequest(request, recorder.delegate(), credentials);
    EXPECT_EQ(connection->credentials(), credentials);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return recorder.done; }, 30s));
    ASSERT_FALSE(recorder.error) << recorder.error->toString();

    std::string query = queryEchoed(recorder.body);
    Dictionary received = MPURLRequestParameter::parameterDictionaryFromString(query);
    EXPECT_EQ(*received.find("a")->text(), "1");
    EXPECT_EQ(*received.find("oauth_consumer_key")->text(), "ck");
    EXPECT_EQ(*received.find("oauth_token")->text(), "at");
    EXPECT_EQ(*received.find("oauth_signature_method")->text(), "HMAC-SHA1");
    EXPECT_EQ(*received.find("oauth_version")->text(), "1.0");
    expectValidSignature(query, "GET", url);
    // The request object now holds the signed request that was sent.
    ASSERT_TRUE(request.urlRequest());
    // After sending, the request object holds the signed request, whose query is exactly what the
    // server echoed.
    EXPECT_EQ(request.urlRequest()->url.query(), query);
}

TEST_F(MPOAuthConnectionTest, SendsASignedPostSynchronously)
{
    URL url = vemo::test::url(server().url("/echo-body"));
    MPOAuthURLRequest request(url, {{"path", "/photos/x y.png"}});
    request.setHTTPMethod("POST");
    MPOAuthURLResponse response;
    std::optional<Error> error;
    auto body = MPOAuthConnection::sendSynchronousRequest(request, *store("HMAC-SHA1"), &response, &error);
    ASSERT_TRUE(body) << error->toString();
    EXPECT_FALSE(error);
    ASSERT_TRUE(response.urlResponse());
    EXPECT_EQ(response.urlResponse()->statusCode, 200);
    // The echo body is form text, not an OAuth token answer, so the response carries no OAuth
    // parameters.
    EXPECT_FALSE(response.oauthParameters());
    std::string form(body->begin(), body->end());
    EXPECT_NE(form.find("path=%2Fphotos%2Fx%20y.png"), std::string::npos) << form;
    expectValidSignature(form, "POST", url);

    // PLAINTEXT sends the signing key itself, encoded once more.
    MPOAuthURLRequest plain(url);
    plain.setHTTPMethod("POST");
    auto plainBody = MPOAuthConnection::sendSynchronousRequest(plain, *store("PLAINTEXT"), nullptr, nullptr);
    ASSERT_TRUE(plainBody);
    EXPECT_NE(
        std::string(plainBody->begin(), plainBody->end()).find("oauth_signature=c%2520s%26a%2526s"), std::string::npos);
}

TEST_F(MPOAuthConnectionTest, ASynchronousFailureFillsTheErrorAndAnEmptyResponse)
{
    // Port 1 on loopback is expected to refuse the connection. This request goes out with no
    // parameters of its own.
    MPOAuthURLRequest request(vemo::test::url("http://127.0.0.1:1/"));
    MPOAuthURLResponse response;
    // The response is filled with a stale answer first, to show that a failed send clears it.
    response.setUrlResponse(HTTPURLResponse {vemo::test::url("http://old/"), 200, {}});
    std::optional<Error> error;
    auto body = MPOAuthConnection::sendSynchronousRequest(request, *store("HMAC-SHA1"), &response, &error);
    EXPECT_FALSE(body);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kURLErrorDomain);
    EXPECT_EQ(error->code(), kURLErrorCannotConnectToHost);
    EXPECT_FALSE(response.urlResponse());
}
