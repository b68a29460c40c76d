// Base64url as Fernet tokens are written: the decoder is strict, so text it
// accepts is exactly the encoding of the bytes it gives, and the encoding of
// any bytes is accepted and gives them back.
#include "fuzz/fuzz_check.h"
#include "base/encodings.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::span<const unsigned char> input(data, size);

    const std::string encoded = base64url_encode(input);
    require(encoded.size() == (size + 2) / 3 * 4, "four characters per started group of three bytes");
    require(base64url_decode(encoded) == std::vector<unsigned char>(input.begin(), input.end()),
            "encoded bytes decode back to themselves");

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<unsigned char> decoded;
    try {
        decoded = base64url_decode(text);
    } catch (const encoding_error&) {
        return 0;
    }
    require(base64url_encode(decoded) == text, "text that decodes is the canonical encoding of its bytes");
    return 0;
}
