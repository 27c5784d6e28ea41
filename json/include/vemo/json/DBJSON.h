#pragma once

#include "vemo/json/DBJsonBase.h"
#include "vemo/json/DBJsonParser.h"
#include "vemo/json/DBJsonWriter.h"

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// One parser and one writer behind a single object. Settings are forwarded to them; after a
// failed call the facade keeps its own copy of the failing component's error trace (a later
// successful call leaves that copy alone) and can hand back the outermost record.
class DBJSON : public DBJsonBase {
public:
    DBJSON();
    ~DBJSON() override;

    DBJsonParser& jsonParser() noexcept { return parser_; }
    DBJsonWriter& jsonWriter() noexcept { return writer_; }

    // The parser's limit; setting it sets the parser's and then the writer's.
    unsigned maxDepth() const override { return parser_.maxDepth(); }
    void setMaxDepth(unsigned maxDepth) override;

    bool humanReadable() const noexcept { return writer_.humanReadable(); }
    void setHumanReadable(bool humanReadable) noexcept { writer_.setHumanReadable(humanReadable); }
    bool sortKeys() const noexcept { return writer_.sortKeys(); }
    void setSortKeys(bool sortKeys) noexcept { writer_.setSortKeys(sortKeys); }

    // The forms taking `Error* error` store the outermost record there on failure (when error is
    // not null) and leave it untouched on success.
    std::optional<DBJsonValue> objectWithString(std::optional<std::string_view> input);
    std::optional<DBJsonValue> objectWithString(std::optional<std::string_view> input, bool allowScalar, Error* error);
    std::optional<DBJsonValue> objectWithString(std::optional<std::string_view> input, Error* error);
    std::optional<DBJsonValue> fragmentWithString(std::optional<std::string_view> input, Error* error);

    std::optional<std::string> stringWithObject(const DBJsonValue& value);
    std::optional<std::string> stringWithObject(const DBJsonValue& value, bool allowScalar, Error* error);
    std::optional<std::string> stringWithObject(const DBJsonValue& value, Error* error);
    std::optional<std::string> stringWithFragment(const DBJsonValue& value, Error* error);

private:
    template <typename Result> Result finish(Result result, const DBJsonBase& component, Error* error);

    DBJsonWriter writer_;
    DBJsonParser parser_;
};

} // namespace vemo
