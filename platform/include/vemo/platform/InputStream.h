#pragma once

#include "vemo/core/Value.h"
#include "vemo/core/Result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vemo {

// A source of bytes read front to back once, such as the body of a request being sent. A stream
// that must be read again is replaced by a new one (see URLConnectionDelegate::needNewBodyStream).
class InputStream {
public:
    // A stream over the file's bytes, read as they are asked for (the file is never held whole).
    // Fails when the file cannot be opened for reading or is not a regular file.
    static Result<std::unique_ptr<InputStream>> fromFile(const std::string& path);
    // A stream over bytes in memory.
    static std::unique_ptr<InputStream> fromData(Data data);

    virtual ~InputStream() = default;
    // Up to buffer.size() bytes into the buffer; 0 at the end of the stream.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
    // How many bytes the whole stream holds, when known in advance.
    virtual std::optional<std::uint64_t> length() const = 0;

protected:
    InputStream() = default;
    InputStream(const InputStream&) = default;
    InputStream& operator=(const InputStream&) = default;
};

} // namespace vemo
