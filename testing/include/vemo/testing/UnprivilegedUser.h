#pragma once

// Runs part of a test as an ordinary user, for behaviour that root never meets: file permissions
// are not checked for root. As root, the part runs in a child process that has become the user
// named by $VEMO_TEST_USER (default "vemo-test"; scripts/lib/test_user.sh creates it); as anyone
// else, in a child process of the same user. Tests skip with the reason find() gives when there is
// no such user.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vemo::testing {

class UnprivilegedUser {
public:
    // The user, or nothing with `whyNot` set to the reason.
    static std::optional<UnprivilegedUser> find(std::string& whyNot)
    {
        if (::geteuid() != 0)
            return UnprivilegedUser(::geteuid(), ::getegid());
        const char* name = std::getenv("VEMO_TEST_USER");
        std::string user = name && *name ? name : "vemo-test";
        const passwd* entry = ::getpwnam(user.c_str());
        if (!entry || entry->pw_uid == 0) {
            whyNot = "no ordinary user \"" + user
                + "\" to run as (root ignores file permissions): scripts/test creates it through "
                  "scripts/lib/test_user.sh, or set VEMO_TEST_USER to one";
            return std::nullopt;
        }
        return UnprivilegedUser(entry->pw_uid, entry->pw_gid);
    }

    uid_t uid() const noexcept { return uid_; }
    gid_t gid() const noexcept { return gid_; }

    // Hands something the test made over to the user.
    ::testing::AssertionResult own(const std::string& path) const
    {
        if (::lchown(path.c_str(), uid_, gid_) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "chown " << path << " failed";
    }

    // Runs `body` as the user in a child process. Its failed expectations are printed as they
    // happen and make the result a failure.
    ::testing::AssertionResult run(const std::function<void()>& body) const
    {
        std::fflush(nullptr);
        pid_t child = ::fork();
        if (child < 0)
            return ::testing::AssertionFailure() << "fork failed";
        if (child == 0) {
            if (::geteuid() != uid_ && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0))
                ::_exit(3);
            body();
            std::fflush(nullptr);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) { }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return ::testing::AssertionSuccess();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            return ::testing::AssertionFailure() << "could not become user " << uid_;
        return ::testing::AssertionFailure() << "the part run as user " << uid_ << " failed (status " << status << ")";
    }

private:
    UnprivilegedUser(uid_t uid, gid_t gid)
        : uid_(uid)
        , gid_(gid)
    {
    }

    uid_t uid_;
    gid_t gid_;
};

} // namespace vemo::testing
