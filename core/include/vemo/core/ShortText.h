#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace vemo::detail {

// The text storage of Value and Decimal: 23 bytes, so that a Value holding text or a number is
// 24 bytes in all. Texts of up to 22 bytes (nearly every number, key-like word and short label)
// are kept inline; a longer text is kept in one heap block of exactly its size. A moved-from
// ShortText is empty.
class ShortText {
public:
    static constexpr std::size_t kInlineCapacity = 22;

    ShortText() noexcept
        : tag_(0)
    {
    }
    explicit ShortText(std::string_view text) { init(text); }
    ShortText(const ShortText& other) { init(other.view()); }
    ShortText(ShortText&& other) noexcept
    {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        tag_ = other.tag_;
        other.tag_ = 0;
    }
    ShortText& operator=(const ShortText& other)
    {
        if (this != &other)
            assign(other.view());
        return *this;
    }
    ShortText& operator=(ShortText&& other) noexcept
    {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            tag_ = other.tag_;
            other.tag_ = 0;
        }
        return *this;
    }
    ~ShortText() { release(); }

    std::string_view view() const noexcept
    {
        return tag_ != kHeapTag ? std::string_view(bytes_, tag_) : std::string_view(heapText(), heapSize());
    }
    // The bytes of the text, to change in place.
    std::span<char> bytes() noexcept
    {
        return tag_ != kHeapTag ? std::span<char>(bytes_, tag_) : std::span<char>(heapText(), heapSize());
    }

    // For texts known to fit inline (at most kInlineCapacity bytes): never allocates.
    void assignInline(std::string_view text) noexcept
    {
        release();
        copyShort(bytes_, text.data(), text.size());
        tag_ = static_cast<unsigned char>(text.size());
    }
    void assign(std::string_view text)
    {
        // Built aside first: `text` may be a view of this very text.
        ShortText replacement(text);
        *this = std::move(replacement);
    }

private:
    static constexpr unsigned char kHeapTag = 0xFF;

    void init(std::string_view text)
    {
        if (text.size() <= kInlineCapacity) {
            copyShort(bytes_, text.data(), text.size());
            tag_ = static_cast<unsigned char>(text.size());
        } else {
            initHeap(text);
        }
    }
    // Copies n <= kInlineCapacity bytes with a few fixed-size moves (two that may overlap)
    // rather than a call to memcpy: texts are short, and parsers make millions of them.
    static void copyShort(char* to, const char* from, std::size_t n) noexcept
    {
        if (n >= 8) {
            if (n >= 16)
                std::memcpy(to, from, 16);
            else
                std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    char* heapText() const noexcept
    {
        char* heap;
        std::memcpy(&heap, bytes_, sizeof heap);
        return heap;
    }
    std::size_t heapSize() const noexcept
    {
        std::size_t size;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }
    void initHeap(std::string_view text);
    void release() noexcept
    {
        if (tag_ == kHeapTag)
            releaseHeap();
    }
    void releaseHeap() noexcept;

    // Inline: the text in bytes_, its length in tag_. On the heap: a pointer and a length copied
    // into bytes_, and tag_ == kHeapTag.
    char bytes_[kInlineCapacity];
    unsigned char tag_;
};

static_assert(sizeof(ShortText) == 23 && alignof(ShortText) == 1);

} // namespace vemo::detail
