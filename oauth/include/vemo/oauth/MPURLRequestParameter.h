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
    // A base of MPOAuthSignatureParameter; copies and moves stay as cheap as a plain pair's.
    virtual ~MPURLRequestParameter() = default;
    MPURLRequestParameter(const MPURLRequestParameter&) = default;
    MPURLRequestParameter(MPURLRequestParameter&&) noexcept = default;
    MPURLRequestParameter& operator=(const MPURLRequestParameter&) = default;
    MPURLRequestParameter& operator=(MPURLRequestParameter&&) noexcept = default;

    // The pairs of a query text in text order. A pair's name is everything up to the next "="
    // (so "a&b=c" is one pair named "a&b"), taken as written, without percent-decoding; its value
    // is everything after that "=" up to the next "&", percent-decoded as UTF-8 ("+" stays "+").
    // A value that is empty, missing, holds a malformed escape or does not decode to UTF-8 is
    // absent; a pair that starts with "=" has an absent name. White space and line breaks before a
    // name, a value or a separator are skipped; inside or after a name or value they stay.
    static std::vector<MPURLRequestParameter> parametersFromString(std::optional<std::string_view> query);
    // One parameter per entry, in the dictionary's order. Text entries give their text, numbers
    // their digits, booleans "true"/"false"; any other kind (null included) gives an absent value.
    static std::vector<MPURLRequestParameter> parametersFromDictionary(const Dictionary& dictionary);
    // Name -> value, read as parametersFromString does; a later pair replaces an earlier one of
    // the same name. An absent name or value becomes the empty text, so that no pair of the query
    // is lost when the dictionary is written back. Nothing given gives an empty dictionary.
    static Dictionary parameterDictionaryFromString(std::optional<std::string_view> query);
    // Each parameter's URLEncodedParameterString, joined by "&".
    static std::string parameterStringForParameters(std::span<const MPURLRequestParameter> parameters);
    static std::string parameterStringForDictionary(const Dictionary& dictionary);

    // Percent-encoded name, "=", percent-encoded value.
    std::string URLEncodedParameterString() const;

    // The order in which parameters enter an OAuth signature base string: by name, then by
    // value, each compared by character code on the plain (not percent-encoded) text, so upper
    // case sorts before lower case. An absent member compares like the empty text.
    std::strong_ordering compare(const MPURLRequestParameter& other) const noexcept;

    // "<MPURLRequestParameter: 0x... a=1>", for diagnostics; a derived parameter gives its own
    // class name, also when reached through this base.
    virtual std::string description() const;

    friend bool operator==(const MPURLRequestParameter&, const MPURLRequestParameter&) = default;

protected:
    std::string describe(std::string_view className) const;
};

} // namespace vemo
