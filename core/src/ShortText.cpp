/*
 * Keeps text on the heap: initHeap copies the characters and stores their pointer and length in
 * the inline bytes, and releaseHeap frees them.
 */
#include "vemo/core/ShortText.h"

namespace vemo::detail {

void ShortText::initHeap(std::string_view text)
{
    char* heap = new char[text.size()];
    std::memcpy(heap, text.data(), text.size());
    std::size_t size = text.size();
    std::memcpy(bytes_, &heap, sizeof heap);
    std::memcpy(bytes_ + sizeof heap, &size, sizeof size);
    tag_ = kHeapTag;
}

void ShortText::releaseHeap() noexcept
{
    delete[] heapText();
    tag_ = 0;
}

} // namespace vemo::detail
