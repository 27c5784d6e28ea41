// libFuzzer entry point for the JSON parser and writer: every input must satisfy the round-trip
// property of checkJsonRoundTrip, whatever its bytes.

#include "JsonRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (std::optional<std::string> problem = vemo::fuzz::checkJsonRoundTrip(input)) {
        std::fprintf(stderr, "JSON round trip failed: %s\n", problem->c_str());
        std::abort();
    }
    return 0;
}
