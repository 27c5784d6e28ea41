/*
 * Works out the user's preferred languages from the POSIX locale variables and looks up translated
 * text in a process-wide table that maps language to key to text. The first non-empty of LC_ALL,
 * LC_MESSAGES and LANG sets the locale, and only then is the colon-separated LANGUAGE list used;
 * each entry yields "ll-RR" and then "ll". currentLanguage picks the first preferred language that
 * has a table, and localizedString returns the key itself when it finds no text. Tables are read
 * under a shared lock and filled under an exclusive one, so lookups and additions may run on
 * different threads.
 */
#include "vemo/platform/Localization.h"

#include "vemo/core/ProcessWide.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdlib.h>

namespace vemo {

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// "C", "POSIX" and their codeset or modifier variants name no language; preferredLanguages treats
// them as no locale at all.
bool isPortableLocale(std::string_view name)
{
    return name == "C" || name == "POSIX" || name.starts_with("C.") || name.starts_with("C@");
}

std::string getenvText(const char* name)
{
    const char* value = ::getenv(name);
    return value ? value : "";
}

struct LanguageTag {
    std::string language;
    std::string region;
};

// "de_DE.UTF-8@euro" -> {"de", "DE"}; nothing for a name that is not language[_REGION].
std::optional<LanguageTag> parseLocaleName(std::string_view name)
{
    if (isPortableLocale(name))
        return LanguageTag {kDevelopmentLanguage, {}};
    // Codeset and modifier are cut off first, so the '-' in "en.UTF-8" is not taken for a region
    // separator.
    name = name.substr(0, name.find_first_of(".@"));
    auto separator = name.find_first_of("_-");
    std::string_view language = name.substr(0, separator);
    std::string_view region = separator == std::string_view::npos ? std::string_view() : name.substr(separator + 1);
    // The language must be 2 or 3 ASCII letters, and the region 2 letters or 3 digits, as in
    // "es_419"; "english" or "en_USA" yield nothing.
    if (language.size() < 2 || language.size() > 3 || !std::all_of(language.begin(), language.end(), isAsciiLetter))
        return std::nullopt;
    bool regionValid = region.empty()
        || (region.size() == 2 && std::all_of(region.begin(), region.end(), isAsciiLetter))
        || (region.size() == 3 && std::all_of(region.begin(), region.end(), isAsciiDigit));
    if (!regionValid)
        return std::nullopt;
    LanguageTag tag;
    // Case is normalised, so "EN_us" gives "en" and "US".
    std::transform(language.begin(), language.end(), std::back_inserter(tag.language), lower);
    std::transform(region.begin(), region.end(), std::back_inserter(tag.region), upper);
    return tag;
}

void appendUnique(std::vector<std::string>& list, std::string value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(std::move(value));
}

// The regional tag goes before the bare language so the more specific match wins: "pt_BR" appends
// "pt-BR" and then "pt". Entries already listed keep their earlier position.
void appendLocale(std::vector<std::string>& list, std::string_view name)
{
    auto tag = parseLocaleName(name);
    if (!tag)
        return;
    if (!tag->region.empty())
        appendUnique(list, tag->language + "-" + tag->region);
    appendUnique(list, tag->language);
}

struct StringTables {
    std::shared_mutex mutex;
    // language -> key -> text; the development language is always present.
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> tables {
        {kDevelopmentLanguage, {}}};
};

StringTables& stringTables()
{
    return processWide<StringTables>();
}

} // namespace

LocaleEnvironment LocaleEnvironment::current()
{
    return {getenvText("LANGUAGE"), getenvText("LC_ALL"), getenvText("LC_MESSAGES"), getenvText("LANG")};
}

// Example: LANGUAGE="fr:de" and LANG="en_GB.UTF-8" give fr, de, en-GB, en. With LANG="C", LANGUAGE
// is ignored and only the development language is returned.
std::vector<std::string> preferredLanguages(const LocaleEnvironment& environment)
{
    std::string_view locale;
    for (const std::string* candidate : {&environment.lcAll, &environment.lcMessages, &environment.lang}) {
        if (!candidate->empty()) {
            locale = *candidate;
            break;
        }
    }
    std::vector<std::string> languages;
    if (!locale.empty() && !isPortableLocale(locale)) {
        std::string_view list = environment.language;
        // An empty entry, as in "fr::de", fails to parse and adds nothing.
        while (!list.empty()) {
            auto colon = list.find(':');
            appendLocale(languages, list.substr(0, colon));
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
        appendLocale(languages, locale);
    }
    // The result is never empty; the development language is the last resort.
    if (languages.empty())
        languages.emplace_back(kDevelopmentLanguage);
    return languages;
}

std::vector<std::string> preferredLanguages()
{
    return preferredLanguages(LocaleEnvironment::current());
}

std::vector<std::string> applicationLocalizations()
{
    auto& tables = stringTables();
    std::shared_lock lock(tables.mutex);
    // The development language comes first even though the map is sorted by name; appendUnique
    // drops its second occurrence.
    std::vector<std::string> languages {kDevelopmentLanguage};
    for (const auto& [language, texts] : tables.tables)
        appendUnique(languages, language);
    return languages;
}

// Only exact names match, so "pt-BR" needs a table under that name; otherwise the "pt" that
// follows it in the list is tried next.
std::string currentLanguage()
{
    auto localizations = applicationLocalizations();
    for (const auto& language : preferredLanguages()) {
        if (std::find(localizations.begin(), localizations.end(), language) != localizations.end())
            return language;
    }
    return kDevelopmentLanguage;
}

std::string localizedString(std::string_view key)
{
    return localizedString(key, currentLanguage());
}

// A missing language or key returns the key itself, so keys double as untranslated text. There is
// no fallback from "pt-BR" to "pt" here.
std::string localizedString(std::string_view key, std::string_view language)
{
    auto& tables = stringTables();
    std::shared_lock lock(tables.mutex);
    if (auto table = tables.tables.find(language); table != tables.tables.end()) {
        if (auto text = table->second.find(key); text != table->second.end())
            return text->second;
    }
    return std::string(key);
}

// Creates the language's table on first use. A key added again replaces its earlier text, and the
// last of several equal keys in one call wins.
void addLocalizedStrings(std::string_view language, const std::vector<std::pair<std::string, std::string>>& texts)
{
    auto& tables = stringTables();
    std::unique_lock lock(tables.mutex);
    auto table = tables.tables.find(language);
    if (table == tables.tables.end())
        table = tables.tables.emplace(std::string(language), std::map<std::string, std::string, std::less<>> {}).first;
    for (const auto& [key, text] : texts)
        table->second.insert_or_assign(key, text);
}

} // namespace vemo
