/*
 * Fills buffers from the kernel's random source, using getrandom and falling back to /dev/urandom
 * when the call is missing or forbidden. Any other failure throws instead of returning fewer
 * bytes. random32 and randomUniform build integers on top of fillRandomBytes, and randomUniform
 * does so without modulo bias.
 */
#include "vemo/platform/Random.h"

#include "vemo/core/Exception.h"
#include "vemo/core/FileDescriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <unistd.h>

namespace vemo {

namespace {

[[noreturn]] void failRandomSource(int errnum)
{
    throw Exception("RandomSourceUnavailableException",
        "the system's random generator cannot be read (errno " + std::to_string(errnum) + ")");
}

// Kernels before getrandom (3.17) and seccomp filters that forbid it still offer the device.
void fillFromDevice(std::span<std::uint8_t> buffer)
{
    FileDescriptor fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd)
        failRandomSource(errno);
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::read(fd.get(), buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A read that returns zero bytes is reported as EIO, so the loop cannot spin forever on a
        // source that gives nothing.
        if (n <= 0) {
            int errnum = n < 0 ? errno : EIO;
            fd.reset();
            failRandomSource(errnum);
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

void fillRandomBytes(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        // Requests above 256 bytes may return short; the loop takes care of it.
        ssize_t n = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // ENOSYS means the kernel has no such call and EPERM means a filter forbids it; only
            // the part not yet filled is taken from the device.
            if (errno == ENOSYS || errno == EPERM) {
                fillFromDevice(buffer.subspan(done));
                return;
            }
            failRandomSource(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

Data randomBytes(std::size_t count)
{
    Data bytes(count);
    fillRandomBytes(bytes);
    return bytes;
}

std::uint32_t random32()
{
    std::uint8_t bytes[4];
    fillRandomBytes(bytes);
    // Bytes are put together low byte first, so the result does not depend on the host's byte
    // order.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
        | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t randomUniform(std::uint32_t upperBound)
{
    // Bounds 0 and 1 both return 0 without using any randomness.
    if (upperBound < 2)
        return 0;
    // Draws below 2^32 mod upperBound would make the low results more likely; redraw them.
    std::uint32_t floor = (0u - upperBound) % upperBound;
    for (;;) {
        std::uint32_t r = random32();
        if (r >= floor)
            return r % upperBound;
    }
}

} // namespace vemo
