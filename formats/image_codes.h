// The one thing the formats library asks of the QR library: the texts of the
// codes in an image. The readers call image_codes(); the program that links
// them says where it comes from. image_codes.cpp (in velmora_formats, for the
// window, the tests and the tools) calls the QR library directly; the terminal
// program, which must not load the image and QR libraries for anything else,
// defines it by loading the QR module, velmora-qr.so, whose entry point is
// declared here too.
#pragma once

#include "base/secret.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora {

// The texts of the QR codes in the PNG or JPEG `image_bytes`, in reading order;
// empty when it holds none. Throws format_error when the image can't be read
// (damaged, too large, too costly to scan) or the QR reader can't be loaded.
std::vector<secret> image_codes(std::string_view image_bytes);

}  // namespace velmora

extern "C" {

// Receives one code's text (not NUL-terminated) from the QR module.
typedef void (*velmora_qr_text_sink)(void* context, const char* text, std::size_t size);

// The QR module's one exported function: passes the text of each code in the
// PNG or JPEG `image` to `sink`, in reading order, and returns 0; or returns 1
// with a message (NUL-terminated, cut to fit) in `error`.
int velmora_qr_read_codes(const char* image, std::size_t size, velmora_qr_text_sink sink, void* context, char* error,
                          std::size_t error_size);
}
