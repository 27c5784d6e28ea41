#pragma once

// The scriptable loopback HTTP(S) server of testing/http_test_server.py (or a fake of a service
// built on it, such as testing/fake_oauth_provider.py), started by a test and
// stopped by its process id. Its certificates come from the folder named by VEMO_TEST_CERTS (made
// by testing/make_test_certs.sh; scripts/test makes one and exports it); without that variable
// the server offers plain HTTP only and certificatesFolder() is empty, so HTTPS tests skip.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vemo::testing {

class TestHTTPServer {
public:
    // Another server script of testing/ may be named (it must print the same first line), with
    // arguments of its own after "--certs DIR".
    explicit TestHTTPServer(
        std::string script = VEMO_TESTING_DIR "/http_test_server.py", std::vector<std::string> extraArguments = {})
    {
        if (const char* certs = std::getenv("VEMO_TEST_CERTS"); certs && *certs)
            certificates_ = certs;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> arguments {"/usr/bin/python3", std::move(script)};
        if (!certificates_.empty()) {
            arguments.push_back("--certs");
            arguments.push_back(certificates_);
        }
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // The first line names the ports: {"http": 40001, "https": 40002, ...}.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        static const std::regex entry("\"([a-z-]+)\": ([0-9]+)");
        for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it)
            ports_[(*it)[1]] = std::stoi((*it)[2]);
    }
    ~TestHTTPServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
        }
    }
    TestHTTPServer(const TestHTTPServer&) = delete;
    TestHTTPServer& operator=(const TestHTTPServer&) = delete;

    bool running() const { return ports_.count("http") > 0; }
    // The folder of the test certificates; empty when VEMO_TEST_CERTS is not set.
    const std::string& certificatesFolder() const { return certificates_; }
    std::string certificate(const std::string& name) const { return certificates_ + "/" + name; }

    // "http://127.0.0.1:PORT" + path on the plain port, or on the HTTPS port of that name
    // ("https", "https-expired", "https-other", "https-wrong-host", "https-intermediate").
    std::string url(const std::string& path, const std::string& listener = "http") const
    {
        auto found = ports_.find(listener);
        if (found == ports_.end())
            return "http://127.0.0.1:1/no-such-listener";
        std::string scheme = listener == "http" ? "http" : "https";
        return scheme + "://127.0.0.1:" + std::to_string(found->second) + path;
    }
    int port(const std::string& listener = "http") const
    {
        auto found = ports_.find(listener);
        return found == ports_.end() ? 0 : found->second;
    }

private:
    pid_t pid_ = -1;
    std::string certificates_;
    std::map<std::string, int> ports_;
};

// A fixture whose tests share one server, started before the first of them and stopped after
// the last.
class TestHTTPServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new TestHTTPServer(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->running()) << "the test server did not start"; }
    static TestHTTPServer& server() { return *server_; }

private:
    static inline TestHTTPServer* server_ = nullptr;
};

// Skips the current test when the test certificates are not there.
#define VEMO_REQUIRE_TEST_CERTS(server)                                                                                \
    do {                                                                                                               \
        if ((server).certificatesFolder().empty())                                                                     \
            GTEST_SKIP() << "VEMO_TEST_CERTS is not set: run testing/make_test_certs.sh DIR and export it";            \
    } while (0)

} // namespace vemo::testing
