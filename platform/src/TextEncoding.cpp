/*
 * Converts text between UTF-8 and encodings named by the caller, using iconv for the conversion
 * itself. decodeText turns bytes into a UTF-8 string and encodeText turns a UTF-8 string into
 * bytes, and both go through the shared convert loop. That loop writes through a fixed stack
 * buffer, ends with a flush call, and maps iconv's errno to an error that gives the byte offset
 * where conversion stopped. For plain UTF-16 names, decodeText picks the byte order from a leading
 * byte order mark, takes big-endian when there is none, and removes the mark before converting.
 */
#include "vemo/platform/TextEncoding.h"

#include "vemo/core/Text.h"
#include "vemo/platform/PosixError.h"

#include <algorithm>
#include <errno.h>
#include <iconv.h>
#include <string>

namespace vemo {

namespace {

// Failures carry the POSIX errno as their code, so callers can tell EILSEQ from EINVAL and other
// system errors.
Error encodingError(int errnum, std::string description)
{
    return Error(kPOSIXErrorDomain, errnum, std::move(description));
}

// Runs the whole input through iconv from `from` to `to`; the output appends to `out`.
template <typename Output>
Result<void> convert(std::span<const std::uint8_t> input, std::string_view from, std::string_view to,
    std::string_view named, Output& out, std::size_t offsetBase = 0)
{
    // Suffixes such as "//IGNORE" or "//TRANSLIT" would silently drop or alter characters;
    // only plain names are accepted.
    if (named.empty() || named.find('/') != std::string_view::npos)
        return encodingError(EINVAL, "Unknown text encoding: " + std::string(named));
    // iconv_open takes the target first and the source second, so `to` and `from` are passed in
    // that order; `named` is used only for the check above and for messages.
    iconv_t cd = ::iconv_open(std::string(to).c_str(), std::string(from).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return encodingError(EINVAL, "Unknown text encoding: " + std::string(named));

    // iconv's signature takes a non-const input pointer, but it only reads through it; `in` and
    // `inLeft` advance as input is consumed.
    char* in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
    std::size_t inLeft = input.size();
    // Output goes out in chunks of at most this size; a longer result takes several passes through
    // the loop.
    char buffer[4096];
    Result<void> result;
    for (bool flushing = false;;) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        // The final call with no input writes any closing shift sequence of stateful encodings.
        std::size_t rc = flushing ? ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                  : ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // errno is saved at once, because the insert below and the error formatting may change it.
        int errnum = errno;
        // Whatever iconv converted before it stopped is kept, even on error, before the return
        // code is looked at.
        out.insert(out.end(), buffer, outPtr);
        // The first success means all input was consumed, so one flush pass follows; the second
        // success ends the loop.
        if (rc != static_cast<std::size_t>(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        // E2BIG only means the buffer filled; its contents are already appended, so the loop calls
        // again with an empty buffer.
        if (errnum == E2BIG)
            continue;
        // The offset counts from the start of the caller's bytes: a 2-byte mark skipped by
        // decodeText plus 10 bytes consumed before an invalid sequence gives offset 12.
        std::size_t offset = offsetBase + input.size() - inLeft;
        if (errnum == EILSEQ)
            result = encodingError(EILSEQ,
                "Invalid or unrepresentable character for " + std::string(named) + " at byte offset "
                    + std::to_string(offset));
        else if (errnum == EINVAL)
            result = encodingError(
                EINVAL, "Incomplete character for " + std::string(named) + " at byte offset " + std::to_string(offset));
        else
            result = encodingError(errnum, std::string(systemErrorMessage(errnum)));
        break;
    }
    ::iconv_close(cd);
    return result;
}

} // namespace

Result<std::string> decodeText(std::span<const std::uint8_t> bytes, std::string_view encoding)
{
    std::string text;
    std::string_view from = encoding;
    std::size_t skipped = 0;
    // iconv reads unmarked "UTF-16" in the machine's byte order; RFC 2781 says big-endian.
    if (equalsIgnoringCase(encoding, "UTF-16") || equalsIgnoringCase(encoding, "UTF16")) {
        from = "UTF-16BE";
        // A little-endian mark FF FE switches the byte order; FE FF, or no mark at all, keeps
        // big-endian.
        if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
            from = "UTF-16LE";
        // Either mark is dropped from the input and passed as the offset base, so error offsets
        // still refer to the caller's bytes.
        if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
            skipped = 2;
    }
    if (auto converted = convert(bytes.subspan(skipped), from, "UTF-8", encoding, text, skipped); !converted)
        return converted.error();
    return text;
}

Result<Data> encodeText(std::string_view text, std::string_view encoding)
{
    Data bytes;
    // The string's bytes are read in place as the UTF-8 input; encoding names the target and also
    // serves as the name in messages.
    auto input = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto converted = convert(input, "UTF-8", encoding, encoding, bytes); !converted)
        return converted.error();
    return bytes;
}

} // namespace vemo
