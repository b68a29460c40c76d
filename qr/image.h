// PNG and JPEG bytes to 8-bit grey pixels, for the QR reader. Internal to qr/.
#pragma once

#include "base/secret.h"

#include <string_view>
#include <vector>

namespace velmora {

// Grey pixels, one byte each, rows `width` bytes apart; wiped when freed.
struct grey_image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char, wiping_allocator<unsigned char>> pixels;
};

// Decodes a PNG or JPEG image to grey, transparent parts drawn on white. Throws
// qr_error for other formats, damage, or sizes beyond the limits in qr.h, which
// are checked from the header before decoding.
grey_image decode_grey(std::string_view image_bytes);

}  // namespace velmora
