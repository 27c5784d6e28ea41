/*
 * Implements the shared base: the default depth limit, the chaining of error records, and the
 * one-line text forms of records and traces.
 */
#include "vemo/json/DBJsonBase.h"

#include <memory>

namespace vemo {

DBJsonBase::DBJsonBase()
{
    // A virtual call made in a constructor reaches only this class's setMaxDepth, so subclasses
    // that forward the limit must set it again.
    setMaxDepth(kDefaultMaxDepth);
}

DBJsonBase::~DBJsonBase() = default;

void DBJsonBase::addErrorWithCode(unsigned code, std::string description)
{
    if (!errorTrace_) {
        errorTrace_.emplace();
        // The first record of a trace has no underlying error.
        errorTrace_->emplace_back(DBJsonTraceDomain, code, std::move(description));
        return;
    }
    // The new record holds the current last record as its underlying error.
    auto underlying = std::make_shared<const Error>(errorTrace_->back());
    errorTrace_->emplace_back(DBJsonTraceDomain, code, std::move(description), std::move(underlying));
}

std::string DBJsonDescribeRecord(const Error& record)
{
    std::string line = record.toString();
    std::string escaped;
    escaped.reserve(line.size());
    for (char ch : line) {
        auto byte = static_cast<unsigned char>(ch);
        // Bytes below 0x20 and 0x7F are escaped. Bytes from 0x80 up pass through unchanged, so
        // UTF-8 text stays readable. For example, 0x1B becomes \x1b.
        if (byte >= 0x20 && byte != 0x7F) {
            escaped += ch;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        switch (ch) {
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

std::string DBJsonDescribeTrace(const DBJsonErrorTrace& trace)
{
    // An empty trace gives "()".
    std::string text = "(";
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (i != 0)
            text += ", ";
        text += DBJsonDescribeRecord(trace[i]);
    }
    text += ')';
    return text;
}

} // namespace vemo
