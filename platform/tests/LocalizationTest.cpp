/*
 * Checks how the preferred languages follow from the locale variables and how localized strings
 * fall back to their key. The first test passes explicit LocaleEnvironment values to
 * preferredLanguages, so the process environment plays no part in it. The second registers German
 * strings and then sets the real variables through ScopedEnvironment, so that currentLanguage and
 * the one-argument localizedString read them. Strings added by addLocalizedStrings stay registered
 * once added.
 */
#include "vemo/platform/Localization.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace vemo;
using vemo::testing::ScopedEnvironment;

TEST(Localization, PreferredLanguagesFromTheLocaleVariables)
{
    using List = std::vector<std::string>;
    // Each row gives the four variables in the order of the field comment and the list expected
    // back. A name with a region, such as de_DE.UTF-8, yields "de-DE" and then its bare language
    // "de". The charset and the @modifier are dropped. C, POSIX, C.UTF-8, an empty value and an
    // unparsable value all come down to just "en".
    struct Row {
        LocaleEnvironment env; // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        List expected;
    } rows[] = {
        {{"", "", "", "de_DE.UTF-8"}, {"de-DE", "de"}},
        {{"", "", "", "de"}, {"de"}},
        {{"", "", "", "sr_RS@latin"}, {"sr-RS", "sr"}},
        {{"", "", "", "es_419.UTF-8"}, {"es-419", "es"}},
        {{"", "", "", "C"}, {"en"}},
        {{"", "", "", "POSIX"}, {"en"}},
        {{"", "", "", "C.UTF-8"}, {"en"}},
        {{"", "", "", ""}, {"en"}},
        {{"", "", "", "garbage!"}, {"en"}},
        // The first of LC_ALL, LC_MESSAGES and LANG that is set decides.
        {{"", "fr_FR.UTF-8", "it_IT", "de_DE"}, {"fr-FR", "fr"}},
        {{"", "", "it_IT", "de_DE"}, {"it-IT", "it"}},
        // LANGUAGE lists preferences ahead of the locale...
        {{"pt_BR:fr:de_AT", "", "", "en_GB.UTF-8"}, {"pt-BR", "pt", "fr", "de-AT", "de", "en-GB", "en"}},
        {{"de:de_CH", "", "", "de_DE"}, {"de", "de-CH", "de-DE"}},
        {{"::bad name:nl", "", "", "en_US"}, {"nl", "en-US", "en"}},
        // ...but is ignored when messages are in the C locale, as gettext does.
        {{"de_DE", "C", "", "fr_FR"}, {"en"}},
        {{"de_DE", "", "", ""}, {"en"}},
    };
    // The row "de:de_CH" shows that a language appears only once, at its first place: "de" comes
    // from LANGUAGE, so de-CH and de-DE add no second "de". The row "::bad name:nl" shows that
    // empty and unparsable entries of LANGUAGE are skipped.
    for (const auto& row : rows) {
        EXPECT_EQ(preferredLanguages(row.env), row.expected)
            << "LANGUAGE=" << row.env.language << " LC_ALL=" << row.env.lcAll << " LC_MESSAGES=" << row.env.lcMessages
            << " LANG=" << row.env.lang;
    }
}

TEST(Localization, TextsFallBackToTheirKey)
{
    // Registering the same language twice merges the tables. The second call replaces "Quit" and
    // keeps "Space" from the first.
    addLocalizedStrings("de", {{"Space", "Leertaste"}, {"Quit", "Beenden"}});
    addLocalizedStrings("de", {{"Quit", "Schlie\u00dfen"}});

    EXPECT_EQ(localizedString("Space", "de"), "Leertaste");
    EXPECT_EQ(localizedString("Quit", "de"), "Schlie\u00dfen");
    // A key with no entry comes back unchanged. So does every key for "en", which has no table
    // here, and every key for a language that was never registered.
    EXPECT_EQ(localizedString("Untranslated", "de"), "Untranslated");
    EXPECT_EQ(localizedString("Space", "en"), "Space");
    EXPECT_EQ(localizedString("Space", "fr"), "Space");

    // Expected to list "en" first, followed by each language that was given strings, so "de" is in
    // the list.
    auto localizations = applicationLocalizations();
    ASSERT_FALSE(localizations.empty());
    EXPECT_EQ(localizations.front(), "en");
    EXPECT_NE(std::find(localizations.begin(), localizations.end(), "de"), localizations.end());

    // These three variables outrank LANG, so they are unset here. That leaves LANG alone to decide
    // for the rest of the test.
    ScopedEnvironment noAll("LC_ALL", std::nullopt);
    ScopedEnvironment noMessages("LC_MESSAGES", std::nullopt);
    ScopedEnvironment noLanguage("LANGUAGE", std::nullopt);
    {
        // de_AT.UTF-8 expands to de-AT and then de. Only de has strings, so the first preference
        // that the application offers is the one chosen.
        ScopedEnvironment lang("LANG", "de_AT.UTF-8");
        EXPECT_EQ(currentLanguage(), "de") << "de-AT falls back to the application's de";
        EXPECT_EQ(localizedString("Space"), "Leertaste");
    }
    // Japanese has no strings, so currentLanguage falls back to "en" and lookups return their key.
    ScopedEnvironment lang("LANG", "ja_JP.UTF-8");
    EXPECT_EQ(currentLanguage(), "en");
    EXPECT_EQ(localizedString("Space"), "Space");
}
