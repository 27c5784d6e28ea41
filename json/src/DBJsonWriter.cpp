#include "vemo/json/DBJsonWriter.h"

#include "JsonText_p.h"

#include <algorithm>
#include <cstring>

namespace vemo {

// An open list or dictionary: which member comes next. With sortKeys, a dictionary's members are
// visited through sortedMembers_ from sortedStart on.
struct DBJsonWriter::Frame {
    Frame(const DBJsonValue* c, std::size_t n, std::size_t total, std::size_t sorted, bool o)
        : container(c)
        , next(n)
        , count(total)
        , sortedStart(sorted)
        , object(o)
    {
    }
    const DBJsonValue* container;
    std::size_t next;
    std::size_t count;
    std::size_t sortedStart;
    bool object;
};

// The output text, written through a raw cursor and grown geometrically; the text is cut to
// its written length when the Output goes away. With a sink, the text grows to kPieceBytes and
// is then handed to the sink whenever it is full; what is left at the end stays in the text.
class DBJsonWriter::Output {
public:
    explicit Output(std::string& text, const Sink* sink = nullptr)
        : text_(text)
        , used_(text.size())
        , sink_(sink)
    {
    }
    ~Output() { text_.resize(used_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    char* reserve(std::size_t count)
    {
        if (text_.size() - used_ < count)
            makeRoom(count);
        return text_.data() + used_;
    }
    void commit(std::size_t count) noexcept { used_ += count; }
    void append(const char* bytes, std::size_t count)
    {
        std::memcpy(reserve(count), bytes, count);
        used_ += count;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void put(char c)
    {
        *reserve(1) = c;
        ++used_;
    }

private:
    void makeRoom(std::size_t count)
    {
        if (sink_ && text_.size() >= kPieceBytes && used_ != 0) {
            (*sink_)(std::string_view(text_.data(), used_));
            used_ = 0;
            if (text_.size() >= count)
                return;
        }
        text_.resize(std::max({text_.size() * 2, used_ + count, std::size_t {128}}));
    }

    std::string& text_;
    std::size_t used_;
    const Sink* sink_;
};

DBJsonWriter::DBJsonWriter() = default;
DBJsonWriter::~DBJsonWriter() = default;

std::string DBJsonWriter::indent() const
{
    std::string text(1 + 2 * std::size_t {depth_}, ' ');
    text[0] = '\n';
    return text;
}

std::optional<std::string> DBJsonWriter::stringWithObject(const DBJsonValue& value)
{
    if (value.isContainer())
        return stringWithFragment(value);
    clearErrorTrace();
    addErrorWithCode(DBJsonErrorFragment, "Not valid type for JSON");
    return std::nullopt;
}

std::optional<std::string> DBJsonWriter::stringWithFragment(const DBJsonValue& value)
{
    clearErrorTrace();
    depth_ = 0;
    std::string output;
    output.reserve(128);
    if (!appendValue(value, output))
        return std::nullopt;
    return output;
}

bool DBJsonWriter::writeFragment(const DBJsonValue& value, const Sink& sink)
{
    clearErrorTrace();
    depth_ = 0;
    std::string piece;
    if (!write(value, piece, &sink))
        return false;
    if (!piece.empty())
        sink(piece); // the last piece, which did not fill the buffer
    return true;
}

bool DBJsonWriter::appendValue(const DBJsonValue& root, std::string& output)
{
    return write(root, output, nullptr);
}

bool DBJsonWriter::write(const DBJsonValue& root, std::string& output, const Sink* sink)
{
    // A local Output: the compiler keeps its cursor in registers.
    Output out(output, sink);
    frames_.clear();
    sortedMembers_.clear();

    auto newLine = [&] {
        std::size_t spaces = 2 * std::size_t {depth_};
        char* p = out.reserve(spaces + 1);
        p[0] = '\n';
        std::memset(p + 1, ' ', spaces);
        out.commit(spaces + 1);
    };
    auto memberAt = [&](const Frame& frame) -> const DictionaryEntry& {
        if (sortKeys_)
            return *sortedMembers_[frame.sortedStart + frame.next];
        return *(frame.container->dictionary()->begin() + static_cast<std::ptrdiff_t>(frame.next));
    };
    auto enter = [&] {
        ++depth_;
        if (maxDepth() != 0 && depth_ > maxDepth()) {
            addErrorWithCode(DBJsonErrorDepth, "Nested too deep");
            return false;
        }
        return true;
    };
    // Points `next` at the frame's next element or member value, after writing the member's key
    // and separator.
    auto beginElement = [&](const Frame& frame, const DBJsonValue*& next) {
        if (!frame.object) {
            next = &(*frame.container->list())[frame.next];
            return true;
        }
        const DictionaryEntry& member = memberAt(frame);
        // Keys are always texts here; one that is not well-formed UTF-8 is no JSON string.
        if (!appendString(member.key, out)) {
            addErrorWithCode(DBJsonErrorUnsupported, "JSON object key must be string");
            return false;
        }
        out.append(humanReadable_ ? std::string_view(" : ") : std::string_view(":"));
        next = &member.value;
        return true;
    };

    const DBJsonValue* value = &root;
    for (;;) {
        switch (value->kind()) {
        case DBJsonValue::Kind::List:
        case DBJsonValue::Kind::Dictionary: {
            bool object = value->isDictionary();
            std::size_t count = object ? value->dictionary()->size() : value->list()->size();
            if (!enter())
                return fail(frames_.size());
            out.put(object ? '{' : '[');
            if (count == 0) {
                --depth_;
                out.put(object ? '}' : ']');
                break;
            }
            // Built in place: a frame assembled on the stack and copied in stalls store forwarding.
            const Frame& frame = frames_.emplace_back(value, 0, count, sortedMembers_.size(), object);
            if (object && sortKeys_) {
                for (const DictionaryEntry& member : *value->dictionary())
                    sortedMembers_.push_back(&member);
                std::sort(sortedMembers_.begin() + static_cast<std::ptrdiff_t>(frame.sortedStart), sortedMembers_.end(),
                    [](const DictionaryEntry* a, const DictionaryEntry* b) { return a->key < b->key; });
            }
            if (humanReadable_)
                newLine();
            if (!beginElement(frames_.back(), value))
                return fail(frames_.size() - 1);
            continue;
        }
        case DBJsonValue::Kind::Text:
            if (!appendString(*value->text(), out)) {
                addErrorWithCode(
                    DBJsonErrorUnsupported, "JSON serialisation not supported for Text with ill-formed UTF-8");
                return fail(frames_.size());
            }
            break;
        case DBJsonValue::Kind::Boolean:
            out.append(*value->boolean() ? std::string_view("true") : std::string_view("false"));
            break;
        case DBJsonValue::Kind::Number: {
            const Decimal& number = *value->number();
            if (!number.isFinite()) {
                // NaN and the infinities have no JSON text.
                addErrorWithCode(DBJsonErrorUnsupported,
                    "JSON serialisation not supported for Number " + std::string(number.text()));
                return fail(frames_.size());
            }
            out.append(number.text());
            break;
        }
        case DBJsonValue::Kind::Null:
            out.append(std::string_view("null"));
            break;
        default:
            addErrorWithCode(
                DBJsonErrorUnsupported, std::string("JSON serialisation not supported for ") + value->kindName());
            return fail(frames_.size());
        }

        // A value is written: go on to the next element or member, closing every container that
        // ends here.
        for (;;) {
            if (frames_.empty())
                return true;
            Frame& frame = frames_.back();
            if (++frame.next < frame.count) {
                out.put(',');
                if (humanReadable_)
                    newLine();
                if (!beginElement(frame, value))
                    return fail(frames_.size() - 1);
                break;
            }
            --depth_;
            if (humanReadable_)
                newLine();
            out.put(frame.object ? '}' : ']');
            if (frame.object && sortKeys_)
                sortedMembers_.resize(frame.sortedStart);
            frames_.pop_back();
        }
    }
}

bool DBJsonWriter::fail(std::size_t openFrames)
{
    // Lists add nothing of their own; each dictionary around the failure names the member.
    for (std::size_t i = openFrames; i-- > 0;) {
        const Frame& frame = frames_[i];
        if (!frame.object)
            continue;
        const DictionaryEntry& member = sortKeys_
            ? *sortedMembers_[frame.sortedStart + frame.next]
            : *(frame.container->dictionary()->begin() + static_cast<std::ptrdiff_t>(frame.next));
        addErrorWithCode(DBJsonErrorUnsupported, "Unsupported value for key " + member.key + " in object");
    }
    frames_.clear();
    sortedMembers_.clear();
    return false;
}

bool DBJsonWriter::appendString(std::string_view text, Output& out)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.put('"');
    const char* p = text.data();
    const char* end = p + text.size();
    for (;;) {
        bool nonAscii = false;
        const char* stop = jsontext::findStop(p, end, nonAscii);
        if (nonAscii && jsontext::findInvalidUtf8Fast(p, stop))
            return false;
        out.append(p, static_cast<std::size_t>(stop - p));
        if (stop == end)
            break;
        // Two-character escapes where JSON has them, \u00XX for the other control characters.
        static constexpr char kShortEscapes[0x20] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r'};
        auto c = static_cast<unsigned char>(*stop);
        char shortEscape = c == '"' || c == '\\' ? static_cast<char>(c) : c < 0x20 ? kShortEscapes[c] : 0;
        char* e = out.reserve(6);
        e[0] = '\\';
        if (shortEscape != 0) {
            e[1] = shortEscape;
            out.commit(2);
        } else {
            e[1] = 'u';
            e[2] = '0';
            e[3] = '0';
            e[4] = kHex[c >> 4];
            e[5] = kHex[c & 0xF];
            out.commit(6);
        }
        p = stop + 1;
    }
    out.put('"');
    return true;
}

} // namespace vemo
