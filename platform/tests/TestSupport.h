/*
 * Helpers shared by the platform tests. ScratchDirectory creates a unique directory with mkdtemp
 * under temporaryDirectory, and textOf turns Data bytes into a std::string.
 */
#pragma once

#include "vemo/platform/Files.h"
#include "vemo/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdlib.h>
#include <string>

namespace vemo::testing {

// A fresh directory for one test, removed with everything in it afterwards.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so after the call pattern holds the real
        // path. A failure throws instead of leaving an empty path.
        std::string pattern = temporaryDirectory() + "/vemo-platform-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // The result of removeItem is discarded, because a destructor has no way to report it.
    ~ScratchDirectory() { (void)removeItem(path_); }
    // Copying is deleted so that no two objects ever remove the same directory.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    // dir / "name" gives the path of an entry inside the scratch directory.
    std::string operator/(std::string_view name) const { return appendingPathComponent(path_, name); }

private:
    std::string path_;
};

inline std::string textOf(const Data& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace vemo::testing
