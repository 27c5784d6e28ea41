// Runs the vemo-oauth binary over the published OAuth 1.0 signature vectors and checks that it
// prints their base strings and signatures, and that it reports bad requests.
//
// The client sorts parameters by their plain texts where RFC 5849 sorts their encodings; a
// published case that comes out differently under that rule is listed as an expected difference,
// with the base string the tool prints instead. Every other case gives the published values.

#include "vemo/json/DBJsonConversions.h"
#include "vemo/testing/FakeOAuthProvider.h"
#include "vemo/testing/ScopedEnvironment.h"
#include "vemo/testing/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace vemo;

namespace {

using vemo::testing::readAll;
using vemo::testing::ToolRun;

// Standard output goes to `output` when one is named.
ToolRun runTool(const std::vector<std::string>& arguments, const std::string& output = "")
{
    // An empty `output` becomes nullopt, leaving the helper to capture standard output itself.
    return vemo::testing::runTool(
        VEMO_OAUTH_TOOL, arguments, output.empty() ? std::nullopt : std::optional<std::string>(output));
}

// Parses the vectors file once, on first use, into a function-local static. A file that does not
// parse, or whose top level is not a dictionary, gives an empty dictionary, so every section then
// comes back empty.
const Dictionary& vectors()
{
    static const Dictionary dictionary = [] {
        auto parsed = JSONValue(readAll(VEMO_OAUTH_VECTORS));
        return parsed && parsed->dictionary() ? *parsed->dictionary() : Dictionary();
    }();
    return dictionary;
}

// Returns the dictionaries listed under `name`. A missing key or a value that is not a list gives
// an empty vector. Each entry is taken as a dictionary.
std::vector<Dictionary> section(std::string_view name)
{
    std::vector<Dictionary> cases;
    if (const Value* list = vectors().find(name); list && list->list()) {
        for (const Value& entry : *list->list())
            cases.push_back(*entry.dictionary());
    }
    return cases;
}

// An absent key and a value that is not text both give nullopt.
std::optional<std::string> text(const Dictionary& d, std::string_view key)
{
    const Value* value = d.find(key);
    return value && value->text() ? std::optional<std::string>(*value->text()) : std::nullopt;
}

// Percent-encodes each byte except ASCII letters, digits and "-._~", with uppercase hex. For
// example, "a b=" becomes "a%20b%3D". The 4-byte buffer fits '%', two hex digits and the
// terminating NUL.
std::string encoded(const std::string& value)
{
    std::string result;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            result += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            result += escape;
        }
    }
    return result;
}

// The command line that makes the tool sign a vector's request: protocol parameters become their
// options, everything else a --param. Nothing when the case is not one the tool can express.
std::optional<std::vector<std::string>> commandFor(const Dictionary& vector)
{
    // A vector lacking either field is one of the bare base-string cases, which the tool cannot
    // express.
    auto signatureMethod = text(vector, "signature_method");
    auto consumerSecret = text(vector, "consumer_secret");
    if (!signatureMethod || !consumerSecret)
        return std::nullopt;
    std::vector<std::string> command {"sign", "--method", *text(vector, "method"), "--url", *text(vector, "url"),
        "--consumer-secret", *consumerSecret, "--signature-method", *signatureMethod};
    // These four protocol parameters have options of their own. oauth_version is accepted only as
    // "1.0" and is not passed on. oauth_signature_method comes from the separate field, and
    // oauth_signature is what the tool computes, so both are dropped. Every other parameter
    // becomes --param NAME=VALUE in vector order.
    std::map<std::string, std::string> option {{"oauth_consumer_key", "--consumer-key"}, {"oauth_token", "--token"},
        {"oauth_timestamp", "--timestamp"}, {"oauth_nonce", "--nonce"}};
    bool hasVersion = false;
    for (const Value& entry : *vector.find("parameters")->list()) {
        std::string name = *text(*entry.dictionary(), "name");
        std::string value = *text(*entry.dictionary(), "value");
        if (option.contains(name)) {
            // contains() is checked first, so operator[] here never inserts into the map.
            command.insert(command.end(), {option[name], value});
        } else if (name == "oauth_version") {
            if (value != "1.0")
                return std::nullopt;
            hasVersion = true;
        } else if (name != "oauth_signature_method" && name != "oauth_signature") {
            command.insert(command.end(), {"--param", name + "=" + value});
        }
    }
    // A missing or empty token secret adds no option.
    if (auto tokenSecret = text(vector, "token_secret"); tokenSecret && !tokenSecret->empty())
        command.insert(command.end(), {"--token-secret", *tokenSecret});
    // Without oauth_version in the published request, --no-version keeps it out of the base string
    // the tool builds.
    if (!hasVersion)
        command.push_back("--no-version");
    return command;
}

// One published case; test listings show its id.
struct PublishedCase {
    Dictionary data;

    // GoogleTest finds this through argument-dependent lookup and shows the case id, or "case",
    // instead of dumping the dictionary.
    friend void PrintTo(const PublishedCase& vector, std::ostream* out)
    {
        const Value* id = vector.data.find("id");
        *out << (id && id->text() ? *id->text() : std::string("case"));
    }
};

class SignatureVector : public ::testing::TestWithParam<PublishedCase> { };

// A published case that the client's rules answer differently, and the base string they give.
struct ExpectedDifference {
    const char* id;
    const char* rule;
    const char* baseString;
};

// Each id here must be a signable case, which OnlyBareBaseStringsAreLeftOut checks. Encoded, "c@"
// is "c%40", and '%' (0x25) sorts before '2' (0x32). Plain, '@' (0x40) sorts after '2', which is
// why this base string has c2 before c%2540.
const ExpectedDifference kDifferences[] = {
    {"rfc5849-3.4.1-base-string-example",
        "parameters sort by their plain names: \"c2\" before \"c@\" ('2' is 0x32, '@' 0x40), where RFC 5849 sorts "
        "the encoded \"c%40\" first",
        "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c2%3D%26"
        "c%2540%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_method%3D"
        "HMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkk9d7dh3k39sjv7"},
};

// Linear lookup by id. A case that is not listed gives nullptr.
const ExpectedDifference* differenceFor(std::string_view id)
{
    for (const ExpectedDifference& difference : kDifferences) {
        if (id == difference.id)
            return &difference;
    }
    return nullptr;
}

TEST_P(SignatureVector, ToolPrintsThePublishedBaseStringAndSignature)
{
    const Dictionary& vector = GetParam().data;
    auto command = commandFor(vector);
    // Only cases with a command are instantiated, so this assertion guards the filter.
    ASSERT_TRUE(command);
    ToolRun run = runTool(*command);
    ASSERT_EQ(run.status, 0) << run.err;
    if (const ExpectedDifference* difference = differenceFor(*text(vector, "id"))) {
        EXPECT_EQ(run.field("base string"), difference->baseString) << difference->rule;
        // This fails once the tool matches the published base string, so a stale entry in
        // kDifferences is caught.
        EXPECT_NE(run.field("base string"), *text(vector, "expected_base_string")) << "no longer differs";
        // Such a case has no signature that could come out; only its base string is checked.
        EXPECT_FALSE(text(vector, "expected_signature"));
        return;
    }
    EXPECT_EQ(run.field("base string"), *text(vector, "expected_base_string"));
    auto signature = text(vector, "expected_signature");
    if (!signature)
        return; // no verified signature published for this request
    EXPECT_EQ(run.field("signature"), *signature);
    // For GET the signed parameters travel in the URL query, otherwise in the body. Either way the
    // signature comes last, percent-encoded.
    std::string carried = *text(vector, "method") == "GET" ? run.field("url") : run.field("body");
    EXPECT_TRUE(carried.ends_with("&oauth_signature=" + encoded(*signature))) << carried;
}

// The cases the tool can sign: all but the bare base strings, which have no protocol parameters
// while the tool always sends them.
std::vector<PublishedCase> signableCases()
{
    std::vector<PublishedCase> cases;
    // The vector returned by section lives for the whole loop, so each entry can be moved into the
    // case list.
    for (Dictionary& vector : section("signature_cases")) {
        if (commandFor(vector))
            cases.push_back({std::move(vector)});
    }
    return cases;
}

// Pins the filter: exactly these two ids are dropped and seven are kept. A change to the vectors
// file or to commandFor that shifts a case between the groups fails here rather than silently.
TEST(VemoOAuthTool, OnlyBareBaseStringsAreLeftOut)
{
    std::vector<std::string> leftOut;
    for (const Dictionary& vector : section("signature_cases")) {
        if (!commandFor(vector))
            leftOut.push_back(*text(vector, "id"));
    }
    EXPECT_EQ(leftOut,
        (std::vector<std::string> {"wiki-testcases-concatenate-simple", "wiki-testcases-concatenate-empty-path"}));
    std::vector<PublishedCase> signable = signableCases();
    EXPECT_EQ(signable.size(), 7u);
    for (const ExpectedDifference& difference : kDifferences) {
        EXPECT_TRUE(std::any_of(signable.begin(), signable.end(),
            [&](const PublishedCase& c) { return text(c.data, "id") == difference.id; }))
            << difference.id << " is not a signable case";
    }
}

// Test names take the case id with every non-alphanumeric character turned into '_'. For example,
// "rfc5849-3.4.1-base-string-example" becomes "rfc5849_3_4_1_base_string_example".
INSTANTIATE_TEST_SUITE_P(Published, SignatureVector, ::testing::ValuesIn(signableCases()),
    [](const ::testing::TestParamInfo<PublishedCase>& info) {
        std::string name = text(info.param.data, "id").value_or("case");
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST(VemoOAuthTool, PlaintextSignatures)
{
    std::vector<Dictionary> cases = section("plaintext_cases");
    // Asserting a non-empty section keeps a missing section from passing with no checks.
    ASSERT_FALSE(cases.empty());
    for (const Dictionary& vector : cases) {
        // The request, key, timestamp and nonce are fixed, and only the secrets vary per case. A
        // token and its secret are added only when the case has a non-empty token secret.
        std::vector<std::string> command {"sign", "--method", "POST", "--url",
            "https://photos.example.net/request_token", "--consumer-key", "dpx95u4j0o4d8s18", "--consumer-secret",
            *text(vector, "consumer_secret"), "--signature-method", "PLAINTEXT", "--timestamp", "1191242090", "--nonce",
            "hsu94j3884jdopsl"};
        if (std::string tokenSecret = *text(vector, "token_secret"); !tokenSecret.empty())
            command.insert(command.end(), {"--token", "hh8y41x9cueuliin", "--token-secret", tokenSecret});
        ToolRun run = runTool(command);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.field("signature"), *text(vector, "expected_signature"));
        EXPECT_TRUE(run.field("body").ends_with(
            "&oauth_signature=" + *text(vector, "expected_authorization_header_signature_value")))
            << run.field("body");
        // For POST the parameters go in the body, so the URL stays bare.
        EXPECT_EQ(run.field("url"), "https://photos.example.net/request_token");
    }
}

TEST(VemoOAuthTool, FixedNonceAndTimestampMakeTheOutputReproducible)
{
    std::vector<std::string> base {"sign", "--method", "GET", "--url",
        "https://api.example.com/1/account/info?locale=en", "--consumer-key", "ck", "--consumer-secret", "cs",
        "--token", "t", "--token-secret", "ts"};
    std::vector<std::string> fixed = base;
    // A fixed timestamp and nonce must make two runs print identical output. The URL prefix shows
    // the query's own locale=en first, then the protocol parameters sorted by name, including
    // oauth_version=1.0 by default.
    fixed.insert(fixed.end(), {"--timestamp", "1300000000", "--nonce", "n1"});
    ToolRun first = runTool(fixed), second = runTool(fixed);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.field("url").substr(0, first.field("url").find("&oauth_signature=")),
        "https://api.example.com/1/account/info?locale=en&oauth_consumer_key=ck&oauth_nonce=n1"
        "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=1300000000&oauth_token=t&oauth_version=1.0");

    // Without --timestamp and --nonce, two runs must give different signatures, and the URL still
    // carries a generated oauth_nonce.
    ToolRun fresh = runTool(base), again = runTool(base);
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_NE(fresh.field("signature"), again.field("signature"));
    EXPECT_NE(fresh.field("url").find("oauth_nonce="), std::string::npos);
}

TEST(VemoOAuthTool, OutputThatCannotBeWrittenFails)
{
    for (const std::vector<std::string>& arguments :
        {std::vector<std::string> {"sign", "--method", "GET", "--url", "https://h.example/p", "--consumer-key", "k",
             "--consumer-secret", "s"},
            std::vector<std::string> {"--help"}}) {
        // Output goes to /dev/full, where every write fails, for both a signing run and --help.
        ToolRun run = runTool(arguments, "/dev/full");
        EXPECT_EQ(run.status, 1) << arguments[0];
        EXPECT_EQ(run.err, "vemo-oauth: cannot write the output: No space left on device\n") << arguments[0];
    }
}

TEST(VemoOAuthTool, HelpAnywhereAmongTheOptions)
{
    ToolRun top = runTool({"--help"});
    ASSERT_EQ(top.status, 0);
    EXPECT_TRUE(top.out.starts_with("usage: vemo-oauth sign "));
    // -h and --help are honoured after "sign" and after other options, and give the same text as
    // the top-level --help.
    for (const std::vector<std::string>& arguments :
        {std::vector<std::string> {"sign", "--help"}, std::vector<std::string> {"sign", "--method", "GET", "-h"}}) {
        ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, 0) << arguments.back();
        EXPECT_EQ(run.out, top.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(VemoOAuthTool, ReportsWhatItCannotSign)
{
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // The shared arguments deliberately leave out --method, so with({}) produces the "--method is
    // required" row.
    const std::vector<std::string> valid {
        "--url", "https://h.example/p", "--consumer-key", "k", "--consumer-secret", "s"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments {"sign"};
        arguments.insert(arguments.end(), valid.begin(), valid.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    // Rows with status 1 carry messages from the signing layer (unsupported HTTP or signature
    // method). Rows with status 2 are command-line checks. The URL rows cover a non-hex escape, a
    // truncated escape ("%4"), a raw non-ASCII character and a lone UTF-8 lead byte (%C3).
    const Row rows[] = {
        {with({"--method", "PUT"}), 1,
            "vemo-oauth: UnhandledHTTPMethodException: The requested HTTP method, PUT, is not supported\n"},
        {with({"--method", "GET", "--signature-method", "RSA-SHA1"}), 1,
            "vemo-oauth: Unsupported Signature Method: The signature method \"RSA-SHA1\" is not currently support by "
            "MPOAuthConnection\n"},
        {with({}), 2, "vemo-oauth: --method is required\n"},
        {with({"--method", "GET", "--timestamp", "soon"}), 2,
            "vemo-oauth: --timestamp wants whole seconds, not \"soon\"\n"},
        {with({"--method", "GET", "--param", "novalue"}), 2, "vemo-oauth: --param wants NAME=VALUE, not \"novalue\"\n"},
        {with({"--method", "GET", "--token-secret", "x"}), 2, "vemo-oauth: --token-secret needs --token\n"},
        {{"sign", "--method", "GET", "--url", "not a url", "--consumer-key", "k", "--consumer-secret", "s"}, 2,
            "vemo-oauth: --url wants an absolute URL, not \"not a url\"\n"},
        {{"verify"}, 2, "vemo-oauth: unknown command verify\n"},
        // Options are checked before their values are taken.
        {with({"--method", "GET", "--frob"}), 2, "vemo-oauth: unknown option --frob\n"},
        {with({"--frob", "x", "--method", "GET"}), 2, "vemo-oauth: unknown option --frob\n"},
        {with({"--method", "GET", "extra"}), 2, "vemo-oauth: unexpected argument \"extra\"\n"},
        {with({"--method", "GET", "--method", "POST"}), 2, "vemo-oauth: --method given twice\n"},
        {with({"--method", "GET", "--no-version", "--no-version"}), 2, "vemo-oauth: --no-version given twice\n"},
        {with({"--method", "GET", "--token", "t"}), 2,
            "vemo-oauth: --token needs --token-secret (--token-secret \"\" for an empty one)\n"},
        {with({"--method", "GET", "--timestamp", "1300000000"}), 2,
            "vemo-oauth: --timestamp and --nonce go together\n"},
        {with({"--method", "GET", "--nonce", "n1"}), 2, "vemo-oauth: --timestamp and --nonce go together\n"},
        // The URL's own problems, each named.
        {{"sign", "--method", "GET", "--url", "https://h.example/p?a=%zz", "--consumer-key", "k", "--consumer-secret",
             "s"},
            2,
            "vemo-oauth: --url has a bad percent escape \"%zz\": \"%\" must be followed by two hexadecimal digits\n"},
        {{"sign", "--method", "GET", "--url", "https://h.example/p%4", "--consumer-key", "k", "--consumer-secret", "s"},
            2, "vemo-oauth: --url has a bad percent escape \"%4\": \"%\" must be followed by two hexadecimal digits\n"},
        {{"sign", "--method", "GET", "--url", "https://h.example/caf\xC3\xA9", "--consumer-key", "k",
             "--consumer-secret", "s"},
            2,
            "vemo-oauth: --url holds the non-ASCII character \"\xC3\xA9\"; write it percent-encoded as UTF-8 "
            "(%C3%A9)\n"},
        {{"sign", "--method", "GET", "--url", "https://h.example/p?a=1&b=%C3", "--consumer-key", "k",
             "--consumer-secret", "s"},
            2, "vemo-oauth: --url has a query value that does not decode to UTF-8 text: \"%C3\"\n"},
    };
    for (const Row& row : rows) {
        ToolRun run = runTool(row.arguments);
        EXPECT_EQ(run.status, row.status) << row.message;
        // Only the first line of standard error is compared. find returns npos when there is no
        // newline, and npos + 1 wraps to 0, giving an empty prefix that fails the comparison.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), row.message);
        EXPECT_EQ(run.out, "");
    }
}

} // namespace

// fetch and authorize against the fake OAuth provider (testing/fake_oauth_provider.py) over
// HTTPS, with the stub browser of testing/stub-browser approving the authorisation page.
namespace {

// Each test runs the tool against the fake provider from the base suite. Tool state goes to a
// per-process scratch directory.
class VemoOAuthToolAgainstProvider : public vemo::testing::FakeOAuthProviderSuite {
protected:
    // Runs the tool in the scratch environment; its standard input gets `input` of what the stub
    // browser's log holds once it holds `waitFor` (at once when that is empty).
    ToolRun runAgainstProvider(const std::vector<std::string>& arguments, const std::string& waitFor = "",
        std::function<std::string(const std::string&)> input = {})
    {
        // The configuration, data and keychain directories all point into the scratch directory,
        // and the keychain is file-based. SSL_CERT_FILE is set to the provider's CA so HTTPS
        // verifies. PATH starts with the stub-browser directory so that browser is found first,
        // and VEMO_STUB_BROWSER_LOG tells it where to log.
        std::string log = scratch_ + "/browser.log";
        vemo::testing::ScopedEnvironment environment {{"XDG_CONFIG_HOME", scratch_ + "/config"},
            {"XDG_DATA_HOME", scratch_ + "/data"}, {"XDG_DATA_DIRS", scratch_ + "/share"}, {"VEMO_KEYCHAIN", "file"},
            {"SSL_CERT_FILE", server().certificate("ca.pem")}, {"VEMO_STUB_BROWSER_LOG", log},
            {"PATH", std::string(VEMO_TESTING_DIR "/stub-browser:") + std::getenv("PATH")}};
        vemo::testing::ToolInput feed;
        if (input) {
            feed = [&](int fd) {
                // Polls every 10 ms for up to 3000 rounds (30 s) until the log holds `waitFor`. An
                // empty `waitFor` is found at once, since find("") returns 0. After the wait, the
                // input is written whether or not the text appeared.
                for (int i = 0; i < 3000 && readAll(log).find(waitFor) == std::string::npos; ++i)
                    ::usleep(10000);
                std::string text = input(readAll(log));
                (void)!::write(fd, text.data(), text.size());
            };
        }
        return vemo::testing::runTool(VEMO_OAUTH_TOOL, arguments, std::nullopt, feed);
    }

    std::vector<std::string> consumer() const
    {
        return {"--consumer-key", kConsumerKey, "--consumer-secret", kConsumerSecret};
    }
    std::vector<std::string> authorizeArguments(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> arguments {"authorize", "--request-token-url", endpoint("request_token"),
            "--authorize-url", endpoint("authorize"), "--access-token-url", endpoint("access_token")};
        for (const std::string& argument : consumer())
            arguments.push_back(argument);
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // Declared before scratch_ so the directory exists and its path is set before scratch_ copies
    // it. Members are destroyed in reverse order, so the directory is removed last.
    struct Scratch {
        std::string path = std::filesystem::temp_directory_path() / ("vemo-oauth-tool-" + std::to_string(::getpid()));
        Scratch() { std::filesystem::create_directories(path); }
        ~Scratch() { std::filesystem::remove_all(path); }
    } scratchFolder_;
    std::string scratch_ = scratchFolder_.path;
};

// The verifier as the stub browser saw it on the page, or in the redirect to the callback.
std::string verifierIn(const std::string& log)
{
    std::smatch match;
    if (std::regex_search(log, match, std::regex("verifier: (\\S+)"))
        || std::regex_search(log, match, std::regex("oauth_verifier=([^&\\s]+)")))
        return match[1].str() + "\n";
    return "\n";
}

TEST_F(VemoOAuthToolAgainstProvider, AuthorizeThenFetch)
{
    struct Row {
        const char* description;
        std::string providerControl;
        std::vector<std::string> extra;
    };
    // The three rows cover 1.0a with out-of-band verification, 1.0a with a callback, and 1.0 where
    // the provider does not confirm the callback and the typed line may be empty.
    const Row rows[] = {
        {"1.0a, out of band: the verifier is typed in", "confirm_callback=1", {}},
        {"1.0a with a callback", "confirm_callback=1", {"--callback", "https://app.example/done"}},
        {"OAuth 1.0: Enter after approving", "confirm_callback=0", {"--callback", "oob"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        // Resets the provider and deletes the old browser log, so "done " can only match this
        // run's browser.
        control("reset=1&" + row.providerControl);
        std::filesystem::remove(scratch_ + "/browser.log");
        ToolRun run = runAgainstProvider(authorizeArguments(row.extra), "done ", verifierIn);
        ASSERT_EQ(run.status, 0) << run.err;
        // The authorisation page is announced on standard error with a request token beginning
        // "rt-". Access tokens begin "at-".
        EXPECT_NE(run.err.find("authorisation page: " + endpoint("authorize") + "?oauth_token=rt-"), std::string::npos)
            << run.err;
        std::string token = run.field("token"), secret = run.field("token secret");
        EXPECT_TRUE(token.starts_with("at-")) << run.out;

        // The tokens stay in the file keychain, under the store's usual names.
        std::string keychain = readAll(scratch_ + "/data/org.vemo.Vemo/keychain.json");
        EXPECT_NE(keychain.find("org.vemo.Vemo.kMPOAuthCredentialAccessToken"), std::string::npos);
        EXPECT_NE(keychain.find("org.vemo.Vemo.kMPOAuthCredentialAccessTokenSecret"), std::string::npos);

        // fetch signs with them, and the provider checks the signature.
        std::vector<std::string> fetch {"fetch", "--method", "POST", "--url", endpoint("resource") + "?q=1", "--param",
            "name=a b&c", "--token", token, "--token-secret", secret};
        for (const std::string& argument : consumer())
            fetch.push_back(argument);
        ToolRun fetched = runAgainstProvider(fetch);
        EXPECT_EQ(fetched.status, 0) << fetched.err;
        EXPECT_EQ(fetched.err, "HTTP 200\n");
        EXPECT_EQ(fetched.out, R"({"method": "POST", "parameters": {"name": "a b&c", "q": "1"}})");
    }
}

TEST_F(VemoOAuthToolAgainstProvider, FetchReportsWhatWentWrong)
{
    struct Row {
        const char* description;
        std::vector<std::string> arguments;
        std::string control;
        int status;
        std::string err; // the beginning of standard error
        std::string out;
    };
    // Appends the suite's consumer key and secret after the given arguments.
    auto with = [&](std::vector<std::string> arguments) {
        std::vector<std::string> full {"fetch"};
        full.insert(full.end(), arguments.begin(), arguments.end());
        for (const std::string& argument : consumer())
            full.push_back(argument);
        return full;
    };
    // The wrong-secret row builds its own consumer options instead of using with(). The dropped
    // connection checks only the "vemo-oauth: " prefix. The last row shows fetch rejects
    // --timestamp.
    const Row rows[] = {
        {"an unknown token",
            with({"--method", "GET", "--url", endpoint("resource"), "--token", "at-x", "--token-secret", "s"}), "", 1,
            "HTTP 401\n", "oauth_problem=token_rejected"},
        {"a request token by PLAINTEXT",
            with({"--method", "GET", "--url", endpoint("request_token"), "--signature-method", "PLAINTEXT", "--param",
                "oauth_callback=oob"}),
            "", 0, "HTTP 200\n", "oauth_token=rt-"},
        {"a wrong consumer secret",
            {"fetch", "--method", "GET", "--url", endpoint("request_token"), "--consumer-key", "vemo-consumer",
                "--consumer-secret", "wrong"},
            "", 1, "HTTP 401\n", "oauth_problem=signature_invalid"},
        {"a dropped connection", with({"--method", "GET", "--url", endpoint("request_token")}),
            "fail=request_token:drop", 1, "vemo-oauth: ", ""},
        {"a fixed timestamp is for sign only",
            with({"--method", "GET", "--url", endpoint("resource"), "--timestamp", "1"}), "", 2,
            "vemo-oauth: unknown option --timestamp\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        control("reset=1&" + row.control);
        ToolRun run = runAgainstProvider(row.arguments);
        EXPECT_EQ(run.status, row.status) << run.err;
        // Only prefixes are compared. substr of a shorter string returns all of it, so a too-short
        // output still fails.
        EXPECT_EQ(run.err.substr(0, row.err.size()), row.err) << run.err;
        EXPECT_EQ(run.out.substr(0, row.out.size()), row.out);
    }
}

TEST_F(VemoOAuthToolAgainstProvider, AuthorizeReportsFailures)
{
    struct Row {
        const char* description;
        std::vector<std::string> arguments;
        std::string control;
        int status;
        std::string err;
        std::string inputAfter = ""; // what the browser log holds when standard input ends
    };
    const Row rows[] = {
        {"a refused consumer", authorizeArguments(), "fail=request_token:problem:consumer_key_refused", 1,
            "vemo-oauth: The service gave no request token (HTTP status 401, oauth_problem consumer_key_refused)\n"},
        {"no verifier typed", authorizeArguments(), "", 1, "vemo-oauth: no verifier given\n", "done "},
        {"an option twice", authorizeArguments({"--callback", "oob", "--callback", "oob"}), "", 2,
            "vemo-oauth: --callback is given twice\n"},
        {"a missing endpoint", {"authorize", "--request-token-url", endpoint("request_token")}, "", 2,
            "vemo-oauth: --authorize-url is required\n"},
        {"not a URL", authorizeArguments({"--callback", "not a url"}), "", 2,
            "vemo-oauth: --callback wants an absolute URL, not \"not a url\"\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        control("reset=1&" + row.control);
        // Every row feeds empty input, so no verifier is ever typed. Rows with an empty inputAfter
        // write it at once.
        ToolRun run = runAgainstProvider(row.arguments, row.inputAfter, [](const std::string&) { return ""; });
        EXPECT_EQ(run.status, row.status) << run.err;
        // Takes the last line of standard error. Searching back from size()-2 skips the final
        // newline: for "a\nb\n", rfind('\n', 2) is 1, giving "b\n". With a single line, rfind
        // gives npos, and npos + 1 wraps to 0, giving the whole text.
        std::string last = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
        // For usage errors (status 2), the first line is compared instead.
        if (row.status == 2)
            last = run.err.substr(0, run.err.find('\n') + 1);
        EXPECT_EQ(last, row.err) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
