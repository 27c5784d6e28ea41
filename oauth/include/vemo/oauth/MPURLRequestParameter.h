#pragma once

#include "vemo/core/Value.h"

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// One name/value pair of a query, a form body or an OAuth parameter list. Either member may be
// absent; an absent value is written as the empty text ("a="), an absent name likewise ("=1").
//
// Parameter dictionaries are vemo::Dictionary values whose entries hold text; their order is the
// dictionary's own (insertion order), and only signing sorts.
struct MPURLRequestParameter {
    std::optional<std::string> name;
    std::optional<std::string> value;

    MPURLRequestParameter() = default;
    MPURLRequestParameter(std::optional<std::string> name, std::optional<std::string> value)
        : name(std::move(name))
        , value(std::move(value))
    {
    }

    // The pairs of a query text in text order. Pairs are separated by "&"; each pair is split at
    // its first "="; names and values are percent-decoded as UTF-8 ("+" stays "+"). An empty
    // value or a pair without "=" gives an absent value, a pair that starts with "=" an absent
    // name. A name or value that holds a malformed escape, or that does not decode to UTF-8, is
    // kept exactly as written rather than dropped. White space before a name or value is skipped.
    static std::vector<MPURLRequestParameter> parametersFromString(std::optional<std::string_view> query);
    // One parameter per entry, in the dictionary's order. Text entries give their text, numbers
    // their digits, booleans "true"/"false"; any other kind (null included) gives an absent value.
    static std::vector<MPURLRequestParameter> parametersFromDictionary(const Dictionary& dictionary);
    // Name -> decoded value, parsed as parametersFromString does; a later pair replaces an
    // earlier one of the same name. Absent members become the empty text, so that no pair of the
    // query is lost when the dictionary is written back. Nothing given gives an empty dictionary.
    static Dictionary parameterDictionaryFromString(std::optional<std::string_view> query);
    // Each parameter's URLEncodedParameterString, joined by "&".
    static std::string parameterStringForParameters(std::span<const MPURLRequestParameter> parameters);
    static std::string parameterStringForDictionary(const Dictionary& dictionary);

    // Percent-encoded name, "=", percent-encoded value.
    std::string URLEncodedParameterString() const;

    // The order in which parameters enter an OAuth signature base string: by name, then by
    // value, each compared byte by byte in its percent-encoded form (RFC 5849 section
    // 3.4.1.3.2). For letters, digits and most punctuation this is plain character-code order,
    // upper case before lower case; it differs where encoding moves a character, so that "c@"
    // (c%40) sorts before "c2" exactly as a server orders them when it checks the signature.
    std::strong_ordering compare(const MPURLRequestParameter& other) const noexcept;

    // "<MPURLRequestParameter: 0x... a=1>", for diagnostics.
    std::string description() const;

    friend bool operator==(const MPURLRequestParameter&, const MPURLRequestParameter&) = default;

protected:
    std::string describe(std::string_view className) const;
};

} // namespace vemo
