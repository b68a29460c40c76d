// Images from outside: files, the clipboard, screenshots. Any bytes either read
// (a list of texts, maybe empty) or fail with qr_error; only bytes that start
// like a PNG or JPEG file can read at all.
#include "fuzz/fuzz_check.h"
#include "qr/qr.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        read_qr_codes(bytes);
    } catch (const qr_error&) {
        return 0;
    }
    require(looks_like_image(bytes), "only PNG and JPEG images read");
    return 0;
}
