#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The user's preferred languages and the application's localised texts. Languages are written as
// BCP 47 tags: "de", "de-DE", "pt-BR". A text is its own key and is shown as it is in the
// development language ("en") and in any language whose table lacks it.
namespace vemo {

inline constexpr const char* kDevelopmentLanguage = "en";

// The locale variables that decide the language of messages, as the process sees them.
struct LocaleEnvironment {
    std::string language; // LANGUAGE: a colon-separated list of preferences
    std::string lcAll; // LC_ALL
    std::string lcMessages; // LC_MESSAGES
    std::string lang; // LANG

    static LocaleEnvironment current();
};

// The languages the user prefers, most preferred first, each locale name giving its full tag and
// then its bare language ("de_DE.UTF-8" gives "de-DE", "de"); never empty. Follows gettext: the
// messages locale is the first of LC_ALL, LC_MESSAGES and LANG that is set; when it is "C" or
// "POSIX" (or nothing is set) the answer is "en" and LANGUAGE is ignored, otherwise the entries of
// LANGUAGE come before it.
std::vector<std::string> preferredLanguages(const LocaleEnvironment& environment);
std::vector<std::string> preferredLanguages();

// The languages the application has texts for, the development language first.
std::vector<std::string> applicationLocalizations();

// The application language for this user: the first preferred language the application has texts
// for, else the development language.
std::string currentLanguage();

// The text for `key` in the current language, or in `language`; the key itself when there is no
// translation.
std::string localizedString(std::string_view key);
std::string localizedString(std::string_view key, std::string_view language);

// Adds translations (key, text) for a language, replacing earlier texts for the same keys. Libraries
// call this once at start-up for the texts they show. Safe to call from any thread.
void addLocalizedStrings(std::string_view language, const std::vector<std::pair<std::string, std::string>>& texts);

} // namespace vemo
