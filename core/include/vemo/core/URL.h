#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// A URI reference as RFC 3986 defines it: scheme, authority (user info, host, port), path, query
// and fragment. Components are kept exactly as written, percent-escapes included; nothing is
// decoded or case-folded behind the caller's back. A component that is absent is told apart from
// one that is present but empty ("http://h/p?" has an empty query, "http://h/p" has none).
//
// Every URL value is a valid URI reference whose absoluteString() parses back to an equal value.
class URL {
public:
    // Parses a URI reference (an absolute URI or a relative reference). Nothing when the text is
    // not one: characters outside the URI set (spaces, controls, non-ASCII, "<>\"{}|\\^`"), a
    // malformed percent-escape, an invalid scheme, IPv6 literal or port (ports run to 65535), or a
    // colon in the first segment of a relative path.
    static std::optional<URL> parse(std::string_view text);
    // Parses the text as a reference and resolves it against the base.
    static std::optional<URL> parse(std::string_view reference, const URL& base);

    // Resolves a reference against a base by RFC 3986 section 5.2 (strict: a reference with a
    // scheme is taken as absolute even when the scheme equals the base's). The base should be
    // absolute; a relative base yields a relative result by the same steps.
    static URL resolve(const URL& reference, const URL& base);
    URL resolved(const URL& reference) const { return resolve(reference, *this); }
    std::optional<URL> resolved(std::string_view reference) const { return parse(reference, *this); }

    // Whether the URL carries a scheme.
    bool isAbsolute() const noexcept { return scheme_.has_value(); }
    // Whether "//" and an authority follow the scheme ("file:///x" has one with an empty host).
    bool hasAuthority() const noexcept { return host_.has_value(); }

    const std::optional<std::string>& scheme() const noexcept { return scheme_; }
    const std::optional<std::string>& userInfo() const noexcept { return userInfo_; }
    // The host as written, without the brackets of an IP literal ("[::1]" gives "::1").
    std::optional<std::string> host() const;
    // Whether the host is a bracketed IP literal.
    bool hasIPLiteralHost() const noexcept { return host_ && !host_->empty() && host_->front() == '['; }
    // The explicit port; nothing when there is none or when the text after ":" is empty.
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    // The authority as written: [user info "@"] host [":" port].
    std::optional<std::string> authority() const;
    // Always present; empty for "http://h".
    const std::string& path() const noexcept { return path_; }
    const std::optional<std::string>& query() const noexcept { return query_; }
    const std::optional<std::string>& fragment() const noexcept { return fragment_; }

    // Scheme and host compare case-insensitively; these give the forms to compare or look up by.
    std::string lowercaseScheme() const;
    std::string lowercaseHost() const;
    // The explicit port, else 80 for http and 443 for https (any case); nothing otherwise.
    std::optional<std::uint16_t> portOrDefault() const;

    // The text recomposed from the components (RFC 3986 section 5.3).
    std::string absoluteString() const;

    // The same URL with the given query (nothing removes it). Characters that cannot stand in a
    // query ("#", a "%" that starts no escape, spaces, non-ASCII bytes...) are percent-encoded so
    // that the result stays a valid URL; valid query text is taken unchanged.
    URL withQuery(std::optional<std::string> query) const;
    URL withoutQuery() const { return withQuery(std::nullopt); }

    // Component-wise, exactly as written.
    friend bool operator==(const URL& a, const URL& b) = default;

private:
    URL() = default;
    void disambiguatePath();

    std::optional<std::string> scheme_;
    std::optional<std::string> userInfo_;
    // Present exactly when there is an authority; kept as written, brackets included.
    std::optional<std::string> host_;
    // The text after the authority's ":" (possibly empty), kept so the URL recomposes as written.
    std::optional<std::string> portText_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace vemo
