#include "qr/image.h"

#include "qr/qr.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velmora {
namespace {

// stb_image allocates through these: each block remembers its size in front of
// the pointer it hands out, so that freeing it can wipe it first. That covers
// the decoded pixels and every buffer on the way (inflated PNG data, JPEG
// components), which hold the image as much as the pixels do.
constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
constexpr std::string_view JPEG_START = "\xFF\xD8\xFF";

constexpr std::size_t HEADER = alignof(std::max_align_t);

void* wiped_malloc(std::size_t size) {
    if (size > SIZE_MAX - HEADER) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    return block + HEADER;
}

std::size_t block_size(void* p) {
    std::size_t size;
    std::memcpy(&size, static_cast<unsigned char*>(p) - HEADER, sizeof size);
    return size;
}

void wiped_free(void* p) {
    if (p == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(p) - HEADER;
    OPENSSL_cleanse(block, block_size(p) + HEADER);
    std::free(block);
}

// Never grows in place, so the old block is always wiped.
void* wiped_realloc(void* p, std::size_t size) {
    if (p == nullptr) return wiped_malloc(size);
    void* fresh = wiped_malloc(size);
    if (fresh == nullptr) return nullptr;
    const std::size_t old_size = block_size(p);
    std::memcpy(fresh, p, old_size < size ? old_size : size);
    wiped_free(p);
    return fresh;
}

}  // namespace
}  // namespace velmora

// The one copy of stb_image's code: PNG and JPEG only, no files, no floats, its
// functions private to this file.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MALLOC(size) velmora::wiped_malloc(size)
#define STBI_REALLOC(p, size) velmora::wiped_realloc(p, size)
#define STBI_FREE(p) velmora::wiped_free(p)
#include <stb/stb_image.h>

namespace velmora {

bool looks_like_image(std::string_view bytes) {
    return bytes.starts_with(PNG_SIGNATURE) || bytes.starts_with(JPEG_START);
}

void pixels_deleter::operator()(unsigned char* pixels) const noexcept { stbi_image_free(pixels); }

grey_image decode_grey(std::string_view image_bytes) {
    if (!looks_like_image(image_bytes)) throw qr_error("not a PNG or JPEG image");
    if (image_bytes.size() > MAX_IMAGE_BYTES) throw qr_error("image file too large");
    const auto* data = reinterpret_cast<const stbi_uc*>(image_bytes.data());
    const int length = static_cast<int>(image_bytes.size());

    grey_image image;
    int channels = 0;
    if (stbi_info_from_memory(data, length, &image.width, &image.height, &channels) != 1) {
        throw qr_error("damaged or oversized image");  // stb_image refuses images above 1 GiB itself
    }
    if (image.width < 1 || image.height < 1 || image.width > MAX_IMAGE_SIDE || image.height > MAX_IMAGE_SIDE ||
        static_cast<long>(image.width) * image.height > MAX_IMAGE_PIXELS) {
        throw qr_error("image too large");
    }

    // Grey, with alpha for every PNG: its header alone doesn't tell whether a
    // colour key makes some pixels transparent.
    const bool alpha = image_bytes.starts_with(PNG_SIGNATURE);
    int width = 0;
    int height = 0;
    image.pixels.reset(stbi_load_from_memory(data, length, &width, &height, &channels, alpha ? 2 : 1));
    if (!image.pixels) throw qr_error("damaged image");
    if (width != image.width || height != image.height) throw qr_error("damaged image");

    if (alpha) {
        // Draw on white, packing the grey bytes to the front of the buffer.
        unsigned char* p = image.pixels.get();
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned grey = p[2 * i];
            const unsigned opacity = p[2 * i + 1];
            p[i] = static_cast<unsigned char>((grey * opacity + 255 * (255 - opacity) + 127) / 255);
        }
    }
    return image;
}

}  // namespace velmora
