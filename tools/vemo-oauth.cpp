// vemo-oauth: signs one request with OAuth 1.0 and shows each step, for checking a signature
// against a server's or a published one.
//
//   vemo-oauth sign --method GET|POST --url URL [--param NAME=VALUE]... --consumer-key K
//                   --consumer-secret S [--token T --token-secret TS]
//                   [--signature-method HMAC-SHA1|PLAINTEXT] [--timestamp N --nonce X] [--no-version]
//
// Every option but --param is given at most once; the URL must be ASCII with well-formed percent
// escapes whose query values decode to UTF-8 text.
//
// prints the signature base string, the signature and the signed request: its URL, and for POST
// the form body. Without --timestamp and --nonce, fresh ones are made, as for every real request.

#include "VemoBundle.h"
#include "vemo/core/Exception.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"
#include "vemo/oauth/MPOAuthSignatureParameter.h"
#include "vemo/oauth/MPOAuthURLRequest.h"
#include "vemo/oauth/MPURLRequestParameter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace vemo;

namespace {

constexpr const char* kUsage
    = "usage: vemo-oauth sign --method GET|POST --url URL [--param NAME=VALUE]...\n"
      "                       --consumer-key KEY --consumer-secret SECRET [--token TOKEN --token-secret SECRET]\n"
      "                       [--signature-method HMAC-SHA1|PLAINTEXT] [--timestamp SECONDS --nonce NONCE]\n"
      "                       [--no-version]\n"
      "\n"
      "Signs the request and prints the signature base string, the signature and the signed request\n"
      "(its URL, and for POST its form body). PARAM values are given plain, not percent-encoded; a\n"
      "query in URL counts as parameters too (names as written, values percent-decoded) and a fragment\n"
      "is left out. --no-version leaves out oauth_version (optional in RFC 5849). Fixed --timestamp\n"
      "and --nonce make the output reproducible.\n";

struct Options {
    std::string method;
    std::optional<URL> url;
    std::vector<MPURLRequestParameter> parameters;
    std::optional<std::string> consumerKey, consumerSecret, token, tokenSecret, timestamp, nonce;
    std::string signatureMethod = "HMAC-SHA1";
    bool withVersion = true;
};

struct UsageError {
    std::string message;
};
// --help among the options.
struct HelpWanted { };

// The options that take a value; only --param may be given more than once.
constexpr std::string_view kValueOptions[] = {"--method", "--url", "--param", "--consumer-key", "--consumer-secret",
    "--token", "--token-secret", "--signature-method", "--timestamp", "--nonce"};

std::string percentEncoded(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        text += '%';
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A URL must be ASCII with well-formed percent escapes, and the values of its query, which are
// signed decoded, must decode to UTF-8 text.
void checkURLText(std::string_view url)
{
    auto nonASCII = std::find_if(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (nonASCII != url.end()) {
        auto end = std::find_if(
            nonASCII + 1, url.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        std::string_view character(&*nonASCII, static_cast<std::size_t>(end - nonASCII));
        throw UsageError {"--url holds the non-ASCII character \"" + std::string(character)
            + "\"; write it percent-encoded as UTF-8 (" + percentEncoded(character) + ")"};
    }
    for (std::size_t percent = url.find('%'); percent != std::string_view::npos; percent = url.find('%', percent + 1)) {
        if (percent + 2 >= url.size() || !isHexDigit(url[percent + 1]) || !isHexDigit(url[percent + 2]))
            throw UsageError {"--url has a bad percent escape \"" + std::string(url.substr(percent, 3))
                + "\": \"%\" must be followed by two hexadecimal digits"};
    }
    std::size_t question = url.find('?');
    if (question == std::string_view::npos)
        return;
    std::string_view query = url.substr(question + 1);
    while (!query.empty()) {
        std::string_view pair = query.substr(0, query.find('&'));
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals + 1 == pair.size())
            continue;
        auto parsed = MPURLRequestParameter::parametersFromString(pair);
        if (parsed.empty() || !parsed.front().value)
            throw UsageError {"--url has a query value that does not decode to UTF-8 text: \""
                + std::string(pair.substr(equals + 1)) + "\""};
    }
}

Options parse(const std::vector<std::string_view>& arguments)
{
    Options options;
    std::optional<std::string_view> urlText;
    std::set<std::string_view> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        if (option == "--help" || option == "-h")
            throw HelpWanted {};
        const bool takesValue
            = std::find(std::begin(kValueOptions), std::end(kValueOptions), option) != std::end(kValueOptions);
        if (!takesValue && option != "--no-version") {
            throw UsageError {option.starts_with("-") ? "unknown option " + std::string(option)
                                                      : "unexpected argument \"" + std::string(option) + "\""};
        }
        if (option != "--param" && !given.insert(option).second)
            throw UsageError {std::string(option) + " given twice"};
        if (option == "--no-version") {
            options.withVersion = false;
            continue;
        }
        if (i + 1 >= arguments.size())
            throw UsageError {"missing value after " + std::string(option)};
        std::string value(arguments[++i]);
        if (option == "--method") {
            options.method = value;
        } else if (option == "--url") {
            urlText = arguments[i];
        } else if (option == "--param") {
            std::size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0)
                throw UsageError {"--param wants NAME=VALUE, not \"" + value + "\""};
            options.parameters.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (option == "--consumer-key") {
            options.consumerKey = value;
        } else if (option == "--consumer-secret") {
            options.consumerSecret = value;
        } else if (option == "--token") {
            options.token = value;
        } else if (option == "--token-secret") {
            options.tokenSecret = value;
        } else if (option == "--signature-method") {
            options.signatureMethod = value;
        } else if (option == "--timestamp") {
            if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                throw UsageError {"--timestamp wants whole seconds, not \"" + value + "\""};
            options.timestamp = value;
        } else if (option == "--nonce") {
            if (value.empty())
                throw UsageError {"--nonce wants a value"};
            options.nonce = value;
        }
    }
    if (options.method.empty())
        throw UsageError {"--method is required"};
    if (!urlText)
        throw UsageError {"--url is required"};
    // A fragment never reaches the server, so it has no part in the request.
    std::string_view withoutFragment = urlText->substr(0, urlText->find('#'));
    checkURLText(withoutFragment);
    options.url = URL::parse(withoutFragment);
    if (!options.url || !options.url->isAbsolute() || !options.url->hasAuthority())
        throw UsageError {"--url wants an absolute URL, not \"" + std::string(*urlText) + "\""};
    if (!options.consumerKey || !options.consumerSecret)
        throw UsageError {"--consumer-key and --consumer-secret are required"};
    if (options.tokenSecret && !options.token)
        throw UsageError {"--token-secret needs --token"};
    if (options.token && !options.tokenSecret)
        throw UsageError {"--token needs --token-secret (--token-secret \"\" for an empty one)"};
    // One without the other would sign with a fresh value for it: neither reproducible nor real.
    if (options.timestamp.has_value() != options.nonce.has_value())
        throw UsageError {"--timestamp and --nonce go together"};
    return options;
}

int sign(const Options& options)
{
    Dictionary credentials {{std::string(kMPOAuthCredentialConsumerKey), *options.consumerKey},
        {std::string(kMPOAuthCredentialConsumerSecret), *options.consumerSecret},
        {std::string(kMPOAuthSignatureMethod), options.signatureMethod}};
    if (options.token) {
        credentials.set(std::string(kMPOAuthCredentialAccessToken), *options.token);
        credentials.set(std::string(kMPOAuthCredentialAccessTokenSecret), *options.tokenSecret);
    }
    // Nothing here reads or writes the keychain.
    MPOAuthCredentialConcreteStore store(std::move(credentials));

    std::vector<MPURLRequestParameter> protocol = store.oauthParameters();
    for (MPURLRequestParameter& parameter : protocol) {
        if (parameter.name == "oauth_timestamp" && options.timestamp)
            parameter.value = options.timestamp;
        if (parameter.name == "oauth_nonce" && options.nonce)
            parameter.value = options.nonce;
    }
    if (!options.withVersion)
        std::erase_if(protocol, [](const MPURLRequestParameter& p) { return p.name == "oauth_version"; });

    // Signed as an existing request: its query becomes parameters, its URL is signed without it.
    MPOAuthURLRequest request(MPURLRequest(*options.url, options.method));
    request.addParameters(options.parameters);
    request.addParameters(protocol);
    const MPURLRequest& signedRequest = request.urlRequestSignedWithSecret(store.signingKey(), store.signatureMethod());

    // Signing left the parameters sorted, as the base string lists them.
    std::string parameterText = MPURLRequestParameter::parameterStringForParameters(request.parameters());
    MPOAuthSignatureParameter signature(parameterText, store.signingKey(), request, store.signatureMethod());

    std::cout << "base string: "
              << MPOAuthSignatureParameter::signatureBaseStringUsingParameterString(parameterText, request)
              << "\nsignature: " << signature.value.value_or("") << "\nurl: " << signedRequest.url.absoluteString()
              << "\n";
    if (signedRequest.HTTPBody)
        std::cout << "body: " << std::string(signedRequest.HTTPBody->begin(), signedRequest.HTTPBody->end()) << "\n";
    return 0;
}

// Standard output must take everything: a full disk or a closed pipe fails the run.
int finishOutput(int status)
{
    std::cout.flush();
    if (std::cout)
        return status;
    std::cerr << "vemo-oauth: cannot write the output: " << std::strerror(errno) << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    registerVemoBundle();
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h") {
        std::cout << kUsage;
        return finishOutput(0);
    }
    if (arguments[0] != "sign") {
        std::cerr << "vemo-oauth: unknown command " << arguments[0] << "\n" << kUsage;
        return 2;
    }
    try {
        return finishOutput(sign(parse({arguments.begin() + 1, arguments.end()})));
    } catch (const HelpWanted&) {
        std::cout << kUsage;
        return finishOutput(0);
    } catch (const UsageError& error) {
        std::cerr << "vemo-oauth: " << error.message << "\n" << kUsage;
        return 2;
    } catch (const Exception& exception) {
        std::cerr << "vemo-oauth: " << exception.name() << ": " << exception.reason() << "\n";
        return 1;
    }
}
