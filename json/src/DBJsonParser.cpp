#include "vemo/json/DBJsonParser.h"

#include "JsonText_p.h"

#include <cstring>
#include <iterator>
#include <memory>

namespace vemo {
namespace {

struct ByteClasses {
    bool digit[256] = {};
    signed char hex[256] = {};
    constexpr ByteClasses()
    {
        for (int b = 0; b < 256; ++b)
            hex[b] = -1;
        for (int b = '0'; b <= '9'; ++b) {
            digit[b] = true;
            hex[b] = static_cast<signed char>(b - '0');
        }
        for (int b = 'a'; b <= 'f'; ++b) {
            hex[b] = static_cast<signed char>(b - 'a' + 10);
            hex[b - 'a' + 'A'] = static_cast<signed char>(b - 'a' + 10);
        }
    }
};
constexpr ByteClasses kClasses;

inline bool isDigit(char c) noexcept
{
    return kClasses.digit[static_cast<unsigned char>(c)];
}

// "0x%x" of a 16-bit value: lower-case hexadecimal without leading zeros.
std::string hexText(unsigned value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "0x";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        unsigned nibble = (value >> shift) & 0xF;
        if (nibble != 0 || started || shift == 0) {
            text += kHex[nibble];
            started = true;
        }
    }
    return text;
}

// A byte as the escape and control-character messages show it: from 0x80 up as its 16-bit sign
// extension (0xff80 to 0xffff).
std::string byteInMessage(unsigned char byte)
{
    return hexText(byte < 0x80 ? byte : 0xFF00u | byte);
}

void appendUtf8(std::string& text, std::uint32_t cp)
{
    char bytes[4];
    std::size_t n;
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    text.append(bytes, n);
}

// Exponents are limited to nine significant digits: far beyond any value the service or a double
// can carry, and small enough that exact decimal comparisons never saturate.
constexpr std::ptrdiff_t kMaxExponentDigits = 9;

} // namespace

// An open array or object: where its collected elements or members start in the scratch stacks.
struct DBJsonParser::Frame {
    Frame(std::size_t s, bool o)
        : start(s)
        , object(o)
    {
    }
    std::size_t start;
    bool object;
};

DBJsonParser::DBJsonParser() = default;
DBJsonParser::~DBJsonParser() = default;

std::optional<DBJsonValue> DBJsonParser::fragmentWithString(std::optional<std::string_view> input)
{
    clearErrorTrace();
    errorOffset_.reset();
    if (!input) {
        addErrorWithCode(DBJsonErrorNilInput, "Input was 'nil'");
        return std::nullopt;
    }
    depth_ = 0;
    depthLimit_ = maxDepth();
    c_ = input->data();
    end_ = c_ + input->size();
    resetScratch(); // in case an earlier call ended in an exception (out of memory)

    std::optional<DBJsonValue> result(std::in_place);
    bool ok = scanValueTree(*result) && scanIsAtEnd();
    if (!ok)
        errorOffset_ = static_cast<std::size_t>(c_ - input->data());
    resetScratch();
    c_ = end_ = nullptr;
    if (!ok)
        return std::nullopt;
    return result;
}

void DBJsonParser::resetScratch() noexcept
{
    // Drops whatever a failed call left behind, and keeps the capacity for the next call.
    frames_.clear();
    elements_.clear();
    members_.clear();
    escapedKeys_.clear();
}

std::optional<DBJsonValue> DBJsonParser::objectWithString(std::optional<std::string_view> input)
{
    std::optional<DBJsonValue> value = fragmentWithString(input);
    if (!value)
        return std::nullopt;
    if (value->isContainer())
        return value;
    addErrorWithCode(DBJsonErrorFragment, "Valid fragment, but not JSON");
    errorOffset_ = static_cast<std::size_t>(
        jsontext::skipWhitespace(input->data(), input->data() + input->size()) - input->data());
    return std::nullopt;
}

inline void DBJsonParser::skipWhitespace() noexcept
{
    c_ = jsontext::skipWhitespace(c_, end_);
}

bool DBJsonParser::scanIsAtEnd()
{
    skipWhitespace();
    if (atEnd())
        return true;
    addErrorWithCode(DBJsonErrorTrailingGarbage, "Garbage after JSON");
    return false;
}

bool DBJsonParser::enterContainer()
{
    ++depth_;
    if (depthLimit_ != 0 && depth_ > depthLimit_) {
        addErrorWithCode(DBJsonErrorDepth, "Nested too deep");
        return false;
    }
    return true;
}

// The whole value at the cursor, containers included. Instead of one call per nesting level, open
// containers live on frames_, and the values they have collected so far on elements_ (arrays) and
// members_ (objects), so the call stack stays flat however deep the input nests. The value being
// scanned always goes to the "slot" of the innermost open container: a new last element, the
// value of the member whose key was just read, or the result when nothing is open.
bool DBJsonParser::scanValueTree(DBJsonValue& result)
{
    // Puts a finished value into the slot of the innermost container, constructing it in place
    // where it can.
    auto store = [&](auto&&... made) {
        if (frames_.empty()) {
            result = DBJsonValue(std::forward<decltype(made)>(made)...);
        } else if (frames_.back().object) {
            // The member's value is still null: build the new one in its place.
            DBJsonValue& slot = members_.back().value;
            std::destroy_at(&slot);
            std::construct_at(&slot, std::forward<decltype(made)>(made)...);
        } else {
            elements_.emplace_back(std::forward<decltype(made)>(made)...);
        }
    };
    // After the innermost container's own error: the containers around it add their records.
    auto failInFrame = [&]() {
        unwindFrames(frames_.size() - 1);
        return false;
    };
    // After a value failed: every open container adds its record.
    auto failInValue = [&]() {
        unwindFrames(frames_.size());
        return false;
    };
    // Object step at the start of each member: '}' closes the object (returns 1), a key and its
    // colon ready the member's value (returns 0), anything else fails (returns -1).
    auto scanMemberStart = [&]() -> int {
        skipWhitespace();
        char b = c_ == end_ ? '\0' : *c_;
        if (b == '}') {
            ++c_;
            return 1;
        }
        if (b != '"') {
            addErrorWithCode(DBJsonErrorParse, "Object key string expected");
            return -1;
        }
        ++c_;
        std::string_view key = scanRestOfString();
        if (!key.data()) {
            addErrorWithCode(DBJsonErrorParse, "Object key string expected");
            return -1;
        }
        // The key is kept as a view until its object closes and it is copied, once, into its
        // entry; an escaped key's text needs a home that the next string scan leaves alone.
        if (key.data() == unescaped_.data())
            key = escapedKeys_.emplace_back(key);
        members_.emplace_back(key);
        skipWhitespace();
        if (c_ == end_ || *c_ != ':') {
            addErrorWithCode(DBJsonErrorParse, "Expected ':' separating key and value");
            return -1;
        }
        ++c_;
        return 0;
    };
    // The steps of an open container before each element or member: input must remain; then
    // either the closing bracket (returns 1) or the next value is due (returns 0); -1 on failure.
    auto stepInContainer = [&](bool object) -> int {
        if (atEnd()) {
            addErrorWithCode(DBJsonErrorEndOfInput,
                object ? "End of input while parsing object" : "End of input while parsing array");
            return -1;
        }
        if (object)
            return scanMemberStart();
        skipWhitespace();
        if (c_ == end_ || *c_ != ']')
            return 0;
        ++c_;
        return 1;
    };
    // Closes the innermost container into the slot of the one around it.
    auto close = [&]() {
        if (frames_.back().object)
            store(std::in_place_type<Dictionary>, closeDictionary());
        else
            store(std::in_place_type<List>, closeArray());
    };

    for (;;) {
        // scanValue: one value at the cursor, into the slot of the innermost container.
        skipWhitespace();
        char b = c_ == end_ ? '\0' : *c_;
        switch (b) {
        case '[':
        case '{': {
            if (!enterContainer())
                return failInValue();
            ++c_;
            bool object = b == '{';
            // Its own slot in the container around it is taken when it closes, after its
            // elements have left the scratch stack.
            frames_.emplace_back(object ? members_.size() : elements_.size(), object);
            int step = stepInContainer(object);
            if (step < 0)
                return failInFrame();
            if (step == 0)
                continue;
            close();
            break;
        }
        case '"': {
            ++c_;
            std::string_view text = scanRestOfString();
            if (!text.data())
                return failInValue();
            store(std::in_place_type<std::string>, text);
            break;
        }
        case 't':
        case 'f':
        case 'n':
            ++c_;
            if (!scanLiteral(b))
                return failInValue();
            if (b == 'n')
                store(nullptr);
            else
                store(b == 't');
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            std::string_view number = scanNumber();
            if (!number.data())
                return failInValue();
            store(std::in_place_type<Decimal>, Decimal::validated, number);
            break;
        }
        case '+':
            addErrorWithCode(DBJsonErrorNumber, "Leading + disallowed in number");
            return failInValue();
        case '\0':
            addErrorWithCode(DBJsonErrorEndOfInput, "Unexpected end of string");
            return failInValue();
        default:
            addErrorWithCode(DBJsonErrorParse, "Unrecognised leading character");
            return failInValue();
        }
        // A value is complete: move on within the innermost container, closing every container
        // that ends here, until another value is due.
        for (;;) {
            if (frames_.empty())
                return true;
            // The separator step, the same for arrays and objects but for the closing bracket.
            bool object = frames_.back().object;
            skipWhitespace();
            if (c_ != end_ && *c_ == ',') {
                ++c_;
                skipWhitespace();
                if (c_ != end_ && *c_ == (object ? '}' : ']')) {
                    addErrorWithCode(DBJsonErrorTrailingComma,
                        object ? "Trailing comma disallowed in object" : "Trailing comma disallowed in array");
                    return failInFrame();
                }
            }
            int step = stepInContainer(object);
            if (step < 0)
                return failInFrame();
            if (step == 0)
                break;
            close();
        }
    }
}

List DBJsonParser::closeArray()
{
    std::size_t start = frames_.back().start;
    frames_.pop_back();
    --depth_;
    auto first = elements_.begin() + static_cast<std::ptrdiff_t>(start);
    List list(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    elements_.erase(first, elements_.end());
    return list;
}

Dictionary DBJsonParser::closeDictionary()
{
    std::size_t start = frames_.back().start;
    frames_.pop_back();
    --depth_;
    auto first = members_.begin() + static_cast<std::ptrdiff_t>(start);
    // A repeated key keeps its first position and takes the later value.
    Dictionary dictionary = Dictionary::fromMembers(std::span(members_).subspan(start));
    members_.erase(first, members_.end());
    return dictionary;
}

void DBJsonParser::unwindFrames(std::size_t count)
{
    // The pending key of an open object is its last member; members of containers inside it come
    // after that, so walk outwards remembering where the next object out ends.
    std::size_t memberEnd = members_.size();
    for (std::size_t i = frames_.size(); i-- > count;) {
        if (frames_[i].object)
            memberEnd = frames_[i].start;
    }
    for (std::size_t i = count; i-- > 0;) {
        if (!frames_[i].object) {
            addErrorWithCode(DBJsonErrorParse, "Expected value while parsing array");
        } else {
            addErrorWithCode(
                DBJsonErrorParse, "Object value expected for key: " + std::string(members_[memberEnd - 1].key));
            memberEnd = frames_[i].start;
        }
    }
}

bool DBJsonParser::scanLiteral(char first)
{
    std::string_view rest = first == 't' ? "rue" : first == 'f' ? "alse" : "ull";
    if (static_cast<std::size_t>(end_ - c_) >= rest.size() && std::memcmp(c_, rest.data(), rest.size()) == 0) {
        c_ += rest.size();
        return true;
    }
    --c_; // the error is the literal's, from its first letter
    addErrorWithCode(DBJsonErrorParse,
        first == 't'       ? "Expected 'true'"
            : first == 'f' ? "Expected 'false'"
                           : "Expected 'null'");
    return false;
}

std::string_view DBJsonParser::scanRestOfString()
{
    // Most strings hold no escape: their text is then the input itself, found with one search.
    const char* run = c_;
    bool nonAscii = false;
    const char* stop = jsontext::findStop(run, end_, nonAscii);
    if (nonAscii && !checkUtf8(run, stop))
        return {};
    if (stop != end_ && *stop == '"') {
        c_ = stop + 1;
        return std::string_view(run, static_cast<std::size_t>(stop - run));
    }
    // Otherwise the text is put together in a scratch buffer, run by run and escape by escape.
    unescaped_.assign(run, stop);
    c_ = stop;
    for (;;) {
        char b = c_ == end_ ? '\0' : *c_;
        if (b == '"') {
            ++c_;
            return unescaped_;
        }
        if (b != '\\') {
            // Any other stop byte is a control character; the end of input counts as NUL.
            unsigned char control = static_cast<unsigned char>(b);
            addErrorWithCode(
                DBJsonErrorControlCharacter, "Unescaped control character '" + byteInMessage(control) + "'");
            return {};
        }
        ++c_;
        if (!scanEscape(unescaped_))
            return {};
        if (atEnd()) {
            addErrorWithCode(DBJsonErrorEndOfInput, "Unexpected EOF while parsing string");
            return {};
        }
        run = c_;
        stop = jsontext::findStop(run, end_, nonAscii);
        if (nonAscii && !checkUtf8(run, stop))
            return {};
        unescaped_.append(run, stop);
        c_ = stop;
    }
}

bool DBJsonParser::checkUtf8(const char* run, const char* stop)
{
    const char* bad = jsontext::findInvalidUtf8Fast(run, stop);
    if (!bad)
        return true;
    c_ = bad;
    addErrorWithCode(
        DBJsonErrorUnicode, "Invalid UTF-8 byte '" + hexText(static_cast<unsigned char>(*bad)) + "' in string");
    return false;
}

bool DBJsonParser::scanEscape(std::string& text)
{
    char b = c_ == end_ ? '\0' : *c_;
    char decoded;
    switch (b) {
    case '"':
    case '\\':
    case '/':
        decoded = b;
        break;
    case 'b':
        decoded = '\b';
        break;
    case 'f':
        decoded = '\f';
        break;
    case 'n':
        decoded = '\n';
        break;
    case 'r':
        decoded = '\r';
        break;
    case 't':
        decoded = '\t';
        break;
    case 'u':
        ++c_;
        if (!scanUnicodeChar(text)) {
            addErrorWithCode(DBJsonErrorUnicode, "Broken unicode character");
            return false;
        }
        return true;
    default:
        addErrorWithCode(
            DBJsonErrorEscape, "Illegal escape sequence '" + byteInMessage(static_cast<unsigned char>(b)) + "'");
        return false;
    }
    text += decoded;
    ++c_;
    return true;
}

bool DBJsonParser::scanUnicodeChar(std::string& text)
{
    std::uint16_t high;
    if (!scanHexQuad(high)) {
        addErrorWithCode(DBJsonErrorUnicode, "Missing hex quad");
        return false;
    }
    if (high < 0xD800 || high >= 0xE000) {
        appendUtf8(text, high);
        return true;
    }
    if (high >= 0xDC00) {
        addErrorWithCode(DBJsonErrorUnicode, "Invalid high character in surrogate pair");
        return false;
    }
    std::uint16_t low;
    if (end_ - c_ < 2 || c_[0] != '\\' || c_[1] != 'u') {
        addErrorWithCode(DBJsonErrorUnicode, "Missing low character in surrogate pair");
        return false;
    }
    c_ += 2;
    if (!scanHexQuad(low)) {
        addErrorWithCode(DBJsonErrorUnicode, "Missing low character in surrogate pair");
        return false;
    }
    if (low < 0xDC00 || low > 0xDFFF) {
        addErrorWithCode(DBJsonErrorUnicode, "Invalid low surrogate char");
        return false;
    }
    appendUtf8(text, 0x10000u + ((std::uint32_t {high} - 0xD800u) << 10) + (std::uint32_t {low} - 0xDC00u));
    return true;
}

bool DBJsonParser::scanHexQuad(std::uint16_t& value)
{
    unsigned result = 0;
    for (int i = 0; i < 4; ++i) {
        signed char digit = c_ == end_ ? -1 : kClasses.hex[static_cast<unsigned char>(*c_)];
        if (digit < 0) {
            if (c_ != end_)
                ++c_;
            addErrorWithCode(DBJsonErrorUnicode, "Missing hex digit in quad");
            return false;
        }
        ++c_;
        result = result << 4 | static_cast<unsigned>(digit);
    }
    value = static_cast<std::uint16_t>(result);
    return true;
}

std::string_view DBJsonParser::scanNumber()
{
    // A local cursor: the compiler keeps it in a register through the digit loops.
    const char* p = c_;
    const char* const end = end_;
    auto digits = [&] {
        while (p != end && isDigit(*p))
            ++p;
    };
    auto fail = [&](const char* message) {
        c_ = p;
        addErrorWithCode(DBJsonErrorNumber, message);
        return std::string_view();
    };
    const char* start = p;
    if (*p == '-') {
        ++p;
        if (p == end || !isDigit(*p))
            return fail("No digits after initial minus");
    }
    if (*p == '0') {
        ++p;
        if (p != end && isDigit(*p))
            return fail("Leading 0 disallowed in number");
    } else {
        digits();
    }
    if (p != end && *p == '.') {
        ++p;
        if (p == end || !isDigit(*p))
            return fail("No digits after decimal point");
        digits();
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        if (p == end || !isDigit(*p))
            return fail("No digits after exponent");
        while (p != end && *p == '0')
            ++p;
        const char* significant = p;
        digits();
        if (p - significant > kMaxExponentDigits)
            return fail("Failed creating decimal instance");
    }
    c_ = p;
    return std::string_view(start, static_cast<std::size_t>(p - start));
}

} // namespace vemo
