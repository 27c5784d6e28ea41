#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vemo::testing {

// Sets or (with nullopt) removes environment variables for one scope, and puts back what was
// there before, in reverse order, when the scope ends.
//
//     ScopedEnvironment environment {{"LANG", "de_AT.UTF-8"}, {"LC_ALL", std::nullopt}};
class ScopedEnvironment {
public:
    using Setting = std::pair<const char*, std::optional<std::string>>;

    ScopedEnvironment(std::initializer_list<Setting> settings)
    {
        for (const auto& [name, value] : settings) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            set(name, value);
        }
    }
    ScopedEnvironment(const char* name, std::optional<std::string> value)
        : ScopedEnvironment({Setting {name, std::move(value)}})
    {
    }
    ~ScopedEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            set(it->first, it->second);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::vector<Setting> saved_;
};

} // namespace vemo::testing
