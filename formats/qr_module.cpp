// velmora-qr.so: the QR library (ZXing, libpng, libjpeg-turbo) behind one C
// function, so that the terminal program loads them only to read an image.
// Nothing else is exported; no C++ type or exception crosses the boundary.
#include "formats/formats.h"
#include "formats/image_codes.h"

#include <algorithm>
#include <cstring>
#include <exception>

extern "C" __attribute__((visibility("default"))) int velmora_qr_read_codes(const char* image, std::size_t size,
                                                                            velmora_qr_text_sink sink, void* context,
                                                                            char* error, std::size_t error_size) {
    const auto fail = [&](const char* message) {
        if (error_size > 0) {
            const std::size_t n = std::min(std::strlen(message), error_size - 1);
            std::memcpy(error, message, n);
            error[n] = '\0';
        }
        return 1;
    };
    try {
        for (const velmora::secret& text : velmora::image_codes({image, size})) sink(context, text.data(), text.size());
        return 0;
    } catch (const std::exception& fault) {
        return fail(fault.what());
    } catch (...) {
        return fail("the QR reader failed");
    }
}
