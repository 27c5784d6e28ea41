#pragma once

#include "vemo/json/DBJsonBase.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// Turns JSON text into a DBJsonValue tree.
//
// The grammar is JSON with a few particular rules: whitespace also includes vertical tab and form
// feed; the comma between array elements and between object members may be left out (a trailing
// comma is still an error); the first NUL byte ends the input; numbers keep the exact digits of
// their text; a key given twice keeps the later value. Strings must be well-formed UTF-8.
//
// Where the grammar leaves a choice:
// - A string holding ill-formed UTF-8 (overlong forms, surrogates, values above U+10FFFF, stray
//   or missing continuation bytes) fails with code 6 (DBJsonErrorUnicode), "Invalid UTF-8 byte
//   '0x%x' in string", naming the first byte of the ill-formed sequence.
// - Numbers keep every digit, whatever their size; an exponent of more than nine significant
//   digits is outside the range of the decimal numbers and fails with "Failed creating decimal
//   instance".
//
// Containers are scanned with an explicit stack, so deep input never exhausts the call stack,
// whatever maxDepth is. A parser object serves one call at a time and may be reused; each call
// clears the error trace and, on failure, leaves the records of that call in it. It keeps its
// scratch space between calls.
class DBJsonParser : public DBJsonBase {
public:
    DBJsonParser();
    ~DBJsonParser() override;

    // Any JSON value, or nothing on failure. std::nullopt stands for absent input.
    std::optional<DBJsonValue> fragmentWithString(std::optional<std::string_view> input);
    // Only an array or an object at the top level; anything else fails with
    // "Valid fragment, but not JSON".
    std::optional<DBJsonValue> objectWithString(std::optional<std::string_view> input);

    // Where the last call failed, as a byte offset into its input: the byte the parser could not
    // take (the input's size, or the first NUL, when the input ended too early; the first byte of
    // the value for "Valid fragment, but not JSON"). Nothing after a call that succeeded or had no
    // input.
    std::optional<std::size_t> errorOffset() const noexcept { return errorOffset_; }

private:
    struct Frame;
    // The scanning steps. Each returns false after adding its error records.
    bool scanValueTree(DBJsonValue& result);
    // The text of the string whose opening quote the cursor has passed: a view of the input, or
    // of unescaped_ when the string holds escapes (valid until the next string is scanned). The
    // steps that yield a view return one without data on failure; views come back in registers.
    std::string_view scanRestOfString();
    bool checkUtf8(const char* run, const char* stop);
    bool scanEscape(std::string& text);
    bool scanUnicodeChar(std::string& text);
    bool scanHexQuad(std::uint16_t& value);
    // Checks the number at the cursor and yields its text.
    std::string_view scanNumber();
    // The rest of true, false or null, chosen by its first byte, which the cursor has passed.
    bool scanLiteral(char first);
    bool scanIsAtEnd();
    void skipWhitespace() noexcept;
    bool atEnd() const noexcept { return c_ == end_ || *c_ == '\0'; }

    void resetScratch() noexcept;
    bool enterContainer();
    List closeArray();
    Dictionary closeDictionary();
    // Adds the record that each open container from `count` downwards gives for a failed element,
    // innermost first.
    void unwindFrames(std::size_t count);

    // The cursor: the next byte to read, valid during one call.
    const char* c_ = nullptr;
    const char* end_ = nullptr;
    unsigned depthLimit_ = 0; // maxDepth(), read once per call
    std::optional<std::size_t> errorOffset_;

    // Scratch reused between calls: the open containers and the values they have collected so far.
    std::vector<Frame> frames_;
    std::vector<DBJsonValue> elements_;
    // The members of open objects: keys are views of the input (or of escapedKeys_).
    std::vector<DictionaryMember> members_;
    std::string unescaped_;
    std::deque<std::string> escapedKeys_; // grows without moving what it holds
};

} // namespace vemo
