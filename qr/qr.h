// QR codes: read every code in an image from outside (a file, the clipboard, a
// screenshot) and draw one for a text. No Qt: the terminal modes use it too.
//
// Images are outside input. Only PNG and JPEG are decoded, and only up to the
// limits below, checked from the header before any pixel is decoded. The scan
// runs in a child process under a processor-time budget (child_scan.h: 2 s for
// a 4K screen, in proportion above that): a picture that would cost ZXing more
// is given up on. Decoded texts carry secrets, so they come back as `secret`;
// the grey pixels we decode into are wiped before they are freed, and ZXing's
// own working buffers end with the child process (the decoders' are out of our
// reach).
#pragma once

#include "base/limits.h"
#include "base/secret.h"

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace velmora {

// An image we don't read: not PNG or JPEG, damaged, or beyond the limits; or a
// text too long for one code.
struct qr_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t MAX_IMAGE_BYTES = MAX_FILE_SIZE;
inline constexpr int MAX_IMAGE_SIDE = 10000;
inline constexpr long MAX_IMAGE_PIXELS = 40'000'000;  // an 8K screen (7680x4320) fits

// True when `bytes` start like a PNG or JPEG file. Says nothing about the rest.
bool looks_like_image(std::string_view bytes);

// The text of every QR code in a PNG or JPEG image, in reading order (rows top
// to bottom, left to right within a row); empty when it holds none. Transparent
// pixels count as white. Throws qr_error when the bytes are not a PNG or JPEG
// image we can decode, exceed MAX_IMAGE_BYTES, MAX_IMAGE_SIDE or
// MAX_IMAGE_PIXELS, or take the scan longer than its budget.
std::vector<secret> read_qr_codes(std::string_view image_bytes);

// The same for 8-bit grey pixels (0 black, 255 white), `row_stride` bytes from
// one row's start to the next. Throws qr_error when the sizes are out of range
// or the scan takes longer than its budget.
std::vector<secret> read_qr_codes_grey(const unsigned char* pixels, int width, int height, int row_stride);

// A square of size*size modules, row-major, true for dark; the quiet zone of
// four light modules a reader needs around it is not included.
struct qr_matrix {
    int size = 0;
    std::vector<bool, wiping_allocator<bool>> dark;

    bool dark_at(int row, int column) const { return dark[static_cast<std::size_t>(row * size + column)]; }
};

// The smallest QR code for the bytes of `text` (UTF-8 as given, byte mode,
// error correction level M). Throws qr_error if `text` is empty or longer than
// one code holds (2331 bytes).
qr_matrix make_qr(std::string_view text);

}  // namespace velmora
