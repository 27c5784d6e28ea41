#pragma once

#include "vemo/core/Value.h"
#include "vemo/platform/HTTPURLResponse.h"

#include <optional>

namespace vemo {

// The result record of an OAuth exchange: the HTTP response, and the OAuth parameters found in
// its body (filled in by the loaders that read token responses). Both are absent at first.
class MPOAuthURLResponse {
public:
    MPOAuthURLResponse() = default;

    const std::optional<HTTPURLResponse>& urlResponse() const noexcept { return urlResponse_; }
    void setUrlResponse(std::optional<HTTPURLResponse> response) { urlResponse_ = std::move(response); }
    const std::optional<Dictionary>& oauthParameters() const noexcept { return oauthParameters_; }
    void setOauthParameters(std::optional<Dictionary> parameters) { oauthParameters_ = std::move(parameters); }

private:
    std::optional<HTTPURLResponse> urlResponse_;
    std::optional<Dictionary> oauthParameters_;
};

} // namespace vemo
