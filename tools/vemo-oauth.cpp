// vemo-oauth: OAuth 1.0 from the command line.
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
//
//   vemo-oauth fetch --method GET|POST --url URL [--param NAME=VALUE]... --consumer-key K
//                    --consumer-secret S [--token T --token-secret TS] [--signature-method ...]
//
// signs and sends the request: the status goes to standard error, the body to standard output.
//
//   vemo-oauth authorize --request-token-url U --authorize-url U --access-token-url U
//                        --consumer-key K --consumer-secret S [--callback URL|oob]
//
// runs the handshake through MPOAuthAPI, opening the authorisation page in the browser, and prints
// the access token and its secret, which stay in the keychain.

#include "VemoBundle.h"
#include "vemo/core/Exception.h"
#include "vemo/core/RunLoop.h"
#include "vemo/oauth/MPOAuthAPI.h"
#include "vemo/oauth/MPOAuthAuthenticationMethodOAuth.h"
#include "vemo/oauth/MPOAuthConnection.h"
#include "vemo/oauth/MPOAuthCredentialConcreteStore.h"
#include "vemo/oauth/MPOAuthSignatureParameter.h"
#include "vemo/oauth/MPOAuthURLRequest.h"
#include "vemo/oauth/MPURLRequestParameter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace vemo;

namespace {

// Goes to standard output for --help, where finishOutput checks the write, and to standard error
// after a usage error or an empty command line, both with exit status 2.
constexpr const char* kUsage
    = "usage: vemo-oauth sign --method GET|POST --url URL [--param NAME=VALUE]...\n"
      "                       --consumer-key KEY --consumer-secret SECRET [--token TOKEN --token-secret SECRET]\n"
      "                       [--signature-method HMAC-SHA1|PLAINTEXT] [--timestamp SECONDS --nonce NONCE]\n"
      "                       [--no-version]\n"
      "       vemo-oauth fetch --method GET|POST --url URL [--param NAME=VALUE]...\n"
      "                        --consumer-key KEY --consumer-secret SECRET [--token TOKEN --token-secret SECRET]\n"
      "                        [--signature-method HMAC-SHA1|PLAINTEXT]\n"
      "       vemo-oauth authorize --request-token-url URL --authorize-url URL --access-token-url URL\n"
      "                            --consumer-key KEY --consumer-secret SECRET [--callback URL|oob]\n"
      "\n"
      "sign: prints the signature base string, the signature and the signed request (its URL, and for\n"
      "POST its form body). PARAM values are given plain, not percent-encoded; a query in URL counts as\n"
      "parameters too (names as written, values percent-decoded) and a fragment is left out.\n"
      "--no-version leaves out oauth_version (optional in RFC 5849). Fixed --timestamp and --nonce make\n"
      "the output reproducible.\n"
      "fetch: signs and sends the request; the status goes to standard error, the body to standard\n"
      "output. Exits 1 on an HTTP error status or a transport failure.\n"
      "authorize: gets a request token, opens the authorisation page in the browser (and prints its\n"
      "address), reads the verifier from standard input when the service asks for one (otherwise\n"
      "waits for Enter), then gets the access token and prints it and its secret. The tokens stay in\n"
      "the keychain.\n";

// Filled by parse for sign and fetch. The optionals tell "not given" from "given empty", so
// --token-secret "" still counts as given. url is set only after the URL text has passed
// checkURLText.
struct Options {
    std::string method;
    std::optional<URL> url;
    std::vector<MPURLRequestParameter> parameters;
    std::optional<std::string> consumerKey, consumerSecret, token, tokenSecret, timestamp, nonce;
    std::string signatureMethod = "HMAC-SHA1";
    bool withVersion = true;
};

// Thrown by parse, parseNamed, requiredURL and checkURLText; main prints the message and the usage
// and exits 2.
struct UsageError {
    std::string message;
};
// --help among the options.
struct HelpWanted { };

// The options that take a value; only --param may be given more than once.
constexpr std::string_view kValueOptions[] = {"--method", "--url", "--param", "--consumer-key", "--consumer-secret",
    "--token", "--token-secret", "--signature-method", "--timestamp", "--nonce"};

// Every byte becomes a %XX escape with upper-case digits, even an ASCII one; it serves only to
// show how a non-ASCII character should be written, e.g. byte 0xC3 gives "%C3" (high nibble 0xC to
// 'C', low nibble 0x3 to '3').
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

// Both cases are accepted, as percent escapes may use either.
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A URL must be ASCII with well-formed percent escapes, and the values of its query, which are
// signed decoded, must decode to UTF-8 text.
void checkURLText(std::string_view url)
{
    // The first byte at or above 0x80 starts the first non-ASCII character.
    auto nonASCII = std::find_if(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (nonASCII != url.end()) {
        // The character runs on over the continuation bytes (10xxxxxx) that follow, so the message
        // quotes and encodes the whole UTF-8 sequence rather than one lone byte.
        auto end = std::find_if(
            nonASCII + 1, url.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        std::string_view character(&*nonASCII, static_cast<std::size_t>(end - nonASCII));
        throw UsageError {"--url holds the non-ASCII character \"" + std::string(character)
            + "\"; write it percent-encoded as UTF-8 (" + percentEncoded(character) + ")"};
    }
    // Every '%' is checked, and the search goes on one past it; because each escape must be valid,
    // a '%' inside one is never reached.
    for (std::size_t percent = url.find('%'); percent != std::string_view::npos; percent = url.find('%', percent + 1)) {
        // Fewer than two characters after the '%' also fails: in "a%4" the percent is at 1 and the
        // size is 3, so 1 + 2 >= 3. substr clips at the end, so the message quotes only what is
        // there.
        if (percent + 2 >= url.size() || !isHexDigit(url[percent + 1]) || !isHexDigit(url[percent + 2]))
            throw UsageError {"--url has a bad percent escape \"" + std::string(url.substr(percent, 3))
                + "\": \"%\" must be followed by two hexadecimal digits"};
    }
    // With no query there are no values to decode.
    std::size_t question = url.find('?');
    if (question == std::string_view::npos)
        return;
    std::string_view query = url.substr(question + 1);
    // Splits the query on '&', dropping each pair together with its '&'.
    while (!query.empty()) {
        std::string_view pair = query.substr(0, query.find('&'));
        // The last pair has no '&' after it, so pair.size() + 1 is one past the end; min keeps
        // remove_prefix within the view.
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        std::size_t equals = pair.find('=');
        // A pair such as "a" or "a=" has no value to decode and is skipped.
        if (equals == std::string_view::npos || equals + 1 == pair.size())
            continue;
        // parametersFromString does the decoding. An empty result, or a first parameter without a
        // value, is reported as a value that is not UTF-8 text.
        auto parsed = MPURLRequestParameter::parametersFromString(pair);
        if (parsed.empty() || !parsed.front().value)
            throw UsageError {"--url has a query value that does not decode to UTF-8 text: \""
                + std::string(pair.substr(equals + 1)) + "\""};
    }
}

// The options of sign, and of fetch, which takes the same ones but the fixed protocol values.
Options parse(const std::vector<std::string_view>& arguments, bool fetching = false)
{
    // On any problem it throws UsageError or HelpWanted and returns nothing.
    Options options;
    // Kept as text until the loop ends, so the URL is checked and parsed once, whatever its place
    // among the options.
    std::optional<std::string_view> urlText;
    // The views point into arguments, which outlives this function's loop.
    std::set<std::string_view> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        if (option == "--help" || option == "-h")
            throw HelpWanted {};
        // Every option except --no-version is followed by its value, so i advances twice for those
        // options.
        const bool takesValue
            = std::find(std::begin(kValueOptions), std::end(kValueOptions), option) != std::end(kValueOptions);
        // fetch sends real requests: their protocol values are always fresh.
        const bool fixedProtocolValue = option == "--no-version" || option == "--timestamp" || option == "--nonce";
        // A bare word, or any option outside kValueOptions other than --no-version, is rejected
        // here. Under fetch, --timestamp, --nonce and --no-version are rejected before the
        // duplicate check.
        if ((!takesValue && option != "--no-version") || (fetching && fixedProtocolValue)) {
            throw UsageError {option.starts_with("-") ? "unknown option " + std::string(option)
                                                      : "unexpected argument \"" + std::string(option) + "\""};
        }
        // Only --param may repeat; --no-version counts once like the rest.
        if (option != "--param" && !given.insert(option).second)
            throw UsageError {std::string(option) + " given twice"};
        if (option == "--no-version") {
            options.withVersion = false;
            continue;
        }
        // The next argument is taken as the value even if it starts with "-": "--token --nonce"
        // makes "--nonce" the token.
        if (i + 1 >= arguments.size())
            throw UsageError {"missing value after " + std::string(option)};
        // ++i consumes the value, so the loop does not read it as an option.
        std::string value(arguments[++i]);
        if (option == "--method") {
            options.method = value;
        } else if (option == "--url") {
            // Takes the view into arguments, not value: value is destroyed at the end of this
            // pass.
            urlText = arguments[i];
        } else if (option == "--param") {
            // The split is at the first '=', so "a=b=c" gives the name "a" and the value "b=c". An
            // empty name ("=x") is rejected; an empty value ("a=") is kept.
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
        } else if (option == "--timestamp" && !fetching) {
            // Digits only: "0" passes, while "", "-5" and "1.5" fail.
            if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                throw UsageError {"--timestamp wants whole seconds, not \"" + value + "\""};
            options.timestamp = value;
        } else if (option == "--nonce" && !fetching) {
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
    // Only the part before '#' is checked, so characters in a fragment are never looked at.
    checkURLText(withoutFragment);
    options.url = URL::parse(withoutFragment);
    // A relative reference, or one without an authority part, is refused.
    if (!options.url || !options.url->isAbsolute() || !options.url->hasAuthority())
        throw UsageError {"--url wants an absolute URL, not \"" + std::string(*urlText) + "\""};
    if (!options.consumerKey || !options.consumerSecret)
        throw UsageError {"--consumer-key and --consumer-secret are required"};
    // A token and its secret must come as a pair.
    if (options.tokenSecret && !options.token)
        throw UsageError {"--token-secret needs --token"};
    if (options.token && !options.tokenSecret)
        throw UsageError {"--token needs --token-secret (--token-secret \"\" for an empty one)"};
    // One without the other would sign with a fresh value for it: neither reproducible nor real.
    if (options.timestamp.has_value() != options.nonce.has_value())
        throw UsageError {"--timestamp and --nonce go together"};
    // Past this point method, url, consumerKey and consumerSecret are set, and token and
    // tokenSecret are either both set or both unset.
    return options;
}

// The store of the options' keys and token. Nothing here reads or writes the keychain.
Dictionary credentialsOf(const Options& options)
{
    // The signature method is stored beside the consumer key and secret, and the store takes it
    // from there when signing.
    Dictionary credentials {{std::string(kMPOAuthCredentialConsumerKey), *options.consumerKey},
        {std::string(kMPOAuthCredentialConsumerSecret), *options.consumerSecret},
        {std::string(kMPOAuthSignatureMethod), options.signatureMethod}};
    // parse guarantees tokenSecret whenever token is set, so the dereference below holds.
    if (options.token) {
        credentials.set(std::string(kMPOAuthCredentialAccessToken), *options.token);
        credentials.set(std::string(kMPOAuthCredentialAccessTokenSecret), *options.tokenSecret);
    }
    return credentials;
}

int sign(const Options& options)
{
    // Built from the options only, so signing needs no saved state.
    MPOAuthCredentialConcreteStore store(credentialsOf(options));

    // The store supplies the protocol parameters. Only timestamp and nonce are replaced, and only
    // when given; parse lets through both or neither.
    std::vector<MPURLRequestParameter> protocol = store.oauthParameters();
    for (MPURLRequestParameter& parameter : protocol) {
        if (parameter.name == "oauth_timestamp" && options.timestamp)
            parameter.value = options.timestamp;
        if (parameter.name == "oauth_nonce" && options.nonce)
            parameter.value = options.nonce;
    }
    // Dropped before the parameters are added to the request, so oauth_version is neither signed
    // nor sent.
    if (!options.withVersion)
        std::erase_if(protocol, [](const MPURLRequestParameter& p) { return p.name == "oauth_version"; });

    // Signed as an existing request: its query becomes parameters, its URL is signed without it.
    MPOAuthURLRequest request(MPURLRequest(*options.url, options.method));
    // The user's parameters go in first and the protocol ones after them; signing sorts them all.
    request.addParameters(options.parameters);
    request.addParameters(protocol);
    // The printed URL and body come from this signed request.
    const MPURLRequest& signedRequest = request.urlRequestSignedWithSecret(store.signingKey(), store.signatureMethod());

    // Signing left the parameters sorted, as the base string lists them.
    std::string parameterText = MPURLRequestParameter::parameterStringForParameters(request.parameters());
    // The signature is computed again from the same parameter string, key and method so that its
    // value can be printed; a missing value prints as empty.
    MPOAuthSignatureParameter signature(parameterText, store.signingKey(), request, store.signatureMethod());

    std::cout << "base string: "
              << MPOAuthSignatureParameter::signatureBaseStringUsingParameterString(parameterText, request)
              << "\nsignature: " << signature.value.value_or("") << "\nurl: " << signedRequest.url.absoluteString()
              << "\n";
    // The body line appears only when the signed request has a body.
    if (signedRequest.HTTPBody)
        std::cout << "body: " << std::string(signedRequest.HTTPBody->begin(), signedRequest.HTTPBody->end()) << "\n";
    return 0;
}

// Standard output must take everything: a full disk or a closed pipe fails the run.
int finishOutput(int status)
{
    // The flush comes before the state test, so a failed buffered write shows up here and not
    // after main returns.
    std::cout.flush();
    if (std::cout)
        return status;
    std::cerr << "vemo-oauth: cannot write the output: " << std::strerror(errno) << "\n";
    return 1;
}

// Unlike sign, no protocol parameters are added here; the request and the store go to
// sendSynchronousRequest as they are.
int fetch(const Options& options)
{
    MPOAuthCredentialConcreteStore store(credentialsOf(options));
    // Sent as an existing request: its query becomes parameters, its URL is signed without it.
    MPOAuthURLRequest request(MPURLRequest(*options.url, options.method));
    request.addParameters(options.parameters);
    MPOAuthURLResponse response;
    std::optional<Error> error;
    // No body means failure; error may still be empty, and then a general message is printed.
    std::optional<Data> body = MPOAuthConnection::sendSynchronousRequest(request, store, &response, &error);
    if (!body) {
        std::cerr << "vemo-oauth: "
                  << (error ? error->localizedDescription() + " (" + error->domain() + " "
                                 + std::to_string(error->code()) + ")"
                            : std::string("the exchange failed"))
                  << "\n";
        return 1;
    }
    // 0 when no HTTP response is available, which the last line counts as failure.
    int status = response.urlResponse() ? response.urlResponse()->statusCode : 0;
    std::cerr << "HTTP " << status << "\n";
    // The body is written as raw bytes, with no newline added.
    std::cout.write(reinterpret_cast<const char*>(body->data()), static_cast<std::streamsize>(body->size()));
    std::cout.flush();
    // A failed write exits 1 even after a 2xx status.
    if (!std::cout)
        return 1;
    // Only 200 to 299 exit 0; a 302 or a 404 exits 1.
    return status >= 200 && status < 300 ? 0 : 1;
}

// Options given as --name VALUE, each at most once.
std::map<std::string, std::string, std::less<>> parseNamed(
    const std::vector<std::string_view>& arguments, std::initializer_list<std::string_view> names)
{
    // std::less<> lets find and contains take a string_view without building a std::string.
    std::map<std::string, std::string, std::less<>> values;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        if (option == "--help" || option == "-h")
            throw HelpWanted {};
        // Every argument in an option's place must be a listed name, so a stray bare word is
        // reported as an unknown option.
        if (std::find(names.begin(), names.end(), option) == names.end())
            throw UsageError {"unknown option " + std::string(option)};
        if (i + 1 >= arguments.size())
            throw UsageError {"missing value after " + std::string(option)};
        // emplace leaves an existing entry alone and reports false, which marks a repeated option.
        if (!values.emplace(option, arguments[++i]).second)
            throw UsageError {std::string(option) + " is given twice"};
    }
    return values;
}

// Throws when the option is missing or its value is not an absolute URL with an authority.
URL requiredURL(const std::map<std::string, std::string, std::less<>>& values, std::string_view option)
{
    auto found = values.find(option);
    if (found == values.end())
        throw UsageError {std::string(option) + " is required"};
    std::optional<URL> url = URL::parse(found->second);
    if (!url || !url->isAbsolute() || !url->hasAuthority())
        throw UsageError {std::string(option) + " wants an absolute URL, not \"" + found->second + "\""};
    return *url;
}

// Runs the handshake in two rounds, each followed by a wait of up to kPatience: first until the
// page is shown, then until the API is authenticated.
int authorize(const std::vector<std::string_view>& arguments)
{
    auto values = parseNamed(arguments,
        {"--request-token-url", "--authorize-url", "--access-token-url", "--consumer-key", "--consumer-secret",
            "--callback"});
    URL requestTokenURL = requiredURL(values, "--request-token-url");
    URL authorizeURL = requiredURL(values, "--authorize-url");
    URL accessTokenURL = requiredURL(values, "--access-token-url");
    if (!values.contains("--consumer-key") || !values.contains("--consumer-secret"))
        throw UsageError {"--consumer-key and --consumer-secret are required"};
    std::optional<URL> callback;
    // "oob" leaves callback empty, so the delegate gets no callback function; any other value must
    // be an absolute URL.
    if (auto given = values.find("--callback"); given != values.end() && given->second != "oob")
        callback = requiredURL(values, "--callback");

    // The request-token endpoint names the service: its host files the keychain items.
    MPOAuthAPI api(Dictionary {{std::string(kMPOAuthCredentialConsumerKey), values["--consumer-key"]},
                       {std::string(kMPOAuthCredentialConsumerSecret), values["--consumer-secret"]}},
        requestTokenURL, requestTokenURL, false);
    // nullptr when the API's method is some other kind; the handshake endpoints below need the
    // OAuth one.
    auto* handshake = dynamic_cast<MPOAuthAuthenticationMethodOAuth*>(&api.authenticationMethod());
    if (!handshake) {
        std::cerr << "vemo-oauth: the configured authentication method for " << requestTokenURL.absoluteString()
                  << " is not OAuth\n";
        return 1;
    }
    // The three endpoints are set on the handshake before the first authenticate call.
    handshake->setOauthRequestTokenURL(requestTokenURL);
    handshake->setOauthAuthorizeTokenURL(authorizeURL);
    handshake->setOauthGetAccessTokenURL(accessTokenURL);

    RunLoop& loop = RunLoop::current();
    std::optional<Error> failure;
    bool pageShown = false;
    std::optional<std::string> verifier;
    // The callbacks capture this function's locals by reference; they stay valid because the run
    // loop is only run from within this function.
    MPOAuthAuthenticationMethodOAuthDelegate delegate;
    if (callback)
        delegate.callbackURLForCompletedUserAuthorization = [&] { return *callback; };
    // Prints the page address and records pageShown, which ends the first wait; returning true is
    // passed back to the handshake.
    delegate.automaticallyRequestAuthenticationFromURL = [&](const URL& page, const std::optional<URL>&) {
        std::cerr << "authorisation page: " << page.absoluteString() << "\n";
        pageShown = true;
        return true;
    };
    // Gives nothing until a verifier has been read from standard input below.
    delegate.oauthVerifierForCompletedUserAuthorization = [&] { return verifier; };
    // A recorded failure ends either wait.
    delegate.authenticationDidFailWithError = [&](const Error& error) { failure = error; };
    handshake->setDelegate(delegate);

    auto fail = [&] {
        std::cerr << "vemo-oauth: " << (failure ? failure->localizedDescription() : std::string("no answer")) << "\n";
        return 1;
    };
    // Generous: the service may be slow, but a handshake that never ends helps nobody.
    constexpr auto kPatience = std::chrono::minutes(2);
    api.authenticate();
    // Either a false result from runUntil or a recorded failure ends the run with status 1.
    if (!loop.runUntil([&] { return pageShown || failure; }, kPatience) || failure)
        return fail();

    std::string line;
    // Only in 1.0a mode is a verifier read. Otherwise the result of getline is ignored, so end of
    // input goes on as Enter would.
    if (handshake->oauth10aModeActive()) {
        std::cerr << "verifier shown by the service: " << std::flush;
        // End of input or an empty line exits 1.
        if (!std::getline(std::cin, line) || line.empty()) {
            std::cerr << "\nvemo-oauth: no verifier given\n";
            return 1;
        }
        verifier = line;
    } else {
        std::cerr << "press Enter once the application is authorised" << std::flush;
        std::getline(std::cin, line);
    }
    // The second call runs once the verifier, if one is needed, is in place.
    api.authenticate();
    if (!loop.runUntil([&] { return api.isAuthenticated() || failure; }, kPatience) || failure)
        return fail();
    // A value the credentials lack prints as empty.
    std::cout << "token: " << api.credentials()->accessToken().value_or("") << "\n"
              << "token secret: " << api.credentials()->accessTokenSecret().value_or("") << "\n";
    // flush returns the stream, which tests false after a failed write.
    return std::cout.flush() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before any command.
    registerVemoBundle();
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    // With no command at all, the usage goes to standard error and the exit status is 2.
    if (arguments.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    // --help and --version are read here only as the first argument; after a command, --help
    // reaches parse or parseNamed and comes back as HelpWanted.
    if (arguments[0] == "--help" || arguments[0] == "-h") {
        std::cout << kUsage;
        return finishOutput(0);
    }
    if (arguments[0] == "--version") {
        std::cout << vemoVersionLine("vemo-oauth") << "\n";
        return finishOutput(0);
    }
    std::string_view command = arguments[0];
    std::vector<std::string_view> rest(arguments.begin() + 1, arguments.end());
    try {
        // Each command's status passes through finishOutput, which turns a failed write to
        // standard output into 1.
        if (command == "sign")
            return finishOutput(sign(parse(rest)));
        if (command == "fetch")
            return finishOutput(fetch(parse(rest, true)));
        if (command == "authorize")
            return finishOutput(authorize(rest));
        std::cerr << "vemo-oauth: unknown command " << command << "\n" << kUsage;
        return 2;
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
