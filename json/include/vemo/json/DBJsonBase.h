#pragma once

#include "vemo/core/Error.h"
#include "vemo/core/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace vemo {

// The JSON library reads and writes the shared value type.
using DBJsonValue = Value;

// The domain of every error record the parser and the writer add to their traces.
inline constexpr const char* DBJsonTraceDomain = "org.vemo.json";

enum DBJsonErrorCode : unsigned {
    DBJsonErrorUnsupported = 1, // a value or key cannot be written
    DBJsonErrorNumber = 2, // malformed number
    DBJsonErrorParse = 3, // syntax error
    DBJsonErrorFragment = 4, // top level is not an array or object
    DBJsonErrorControlCharacter = 5, // control byte inside a string
    DBJsonErrorUnicode = 6, // bad \u escape or surrogate pair, ill-formed UTF-8
    DBJsonErrorDepth = 7, // nesting deeper than maxDepth
    DBJsonErrorEscape = 8, // illegal escape sequence
    DBJsonErrorTrailingComma = 9, // comma right before ] or }
    DBJsonErrorTrailingGarbage = 10, // text after the top-level value
    DBJsonErrorEndOfInput = 11, // input ended inside a value
    DBJsonErrorNilInput = 12, // no input text given
};

// The records of one failed call, innermost cause first. Each record after the first holds the
// record before it as its underlying error, so the last one leads back through all of them.
using DBJsonErrorTrace = std::vector<Error>;

// What the parser, the writer and the facade share: the error trace of the last call and the
// nesting limit. A component serves one call at a time.
class DBJsonBase {
public:
    static constexpr unsigned kDefaultMaxDepth = 512;

    DBJsonBase();
    virtual ~DBJsonBase();

    DBJsonBase(const DBJsonBase&) = delete;
    DBJsonBase& operator=(const DBJsonBase&) = delete;

    // The deepest nesting of arrays and objects allowed; 0 means no limit. The top-level array or
    // object is level 1.
    virtual unsigned maxDepth() const { return maxDepth_; }
    virtual void setMaxDepth(unsigned maxDepth) { maxDepth_ = maxDepth; }

    // The nesting level of the call in progress (or where the last call stopped).
    unsigned depth() const noexcept { return depth_; }

    // Absent (not merely empty) until a record is added after the last clear.
    const std::optional<DBJsonErrorTrace>& errorTrace() const noexcept { return errorTrace_; }

    // Appends a record with domain DBJsonTraceDomain; it holds the previous last record, if any,
    // as its underlying error.
    void addErrorWithCode(unsigned code, std::string description);
    void clearErrorTrace() noexcept { errorTrace_.reset(); }

protected:
    void setErrorTrace(std::optional<DBJsonErrorTrace> trace) { errorTrace_ = std::move(trace); }

    unsigned depth_ = 0;

private:
    std::optional<DBJsonErrorTrace> errorTrace_;
    unsigned maxDepth_ = 0;
};

// "domain code message", with control characters in the message escaped so that one record
// always takes one line.
std::string DBJsonDescribeRecord(const Error& record);
// The records of a trace in one line: "(record, record, ...)".
std::string DBJsonDescribeTrace(const DBJsonErrorTrace& trace);

} // namespace vemo
