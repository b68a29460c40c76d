#include "qr/image.h"

#include "qr/qr.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstddef>
#include <memory>

namespace velmora {
namespace {

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
constexpr std::string_view JPEG_START = "\xFF\xD8\xFF";

// Throws unless width x height is within the limits; zero means the header had no size.
void check_size(long width, long height) {
    if (width < 1 || height < 1) throw qr_error("damaged image");
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || width * height > MAX_IMAGE_PIXELS) {
        throw qr_error("image too large");
    }
}

// Frees what libpng holds for an image on every path; freeing twice is harmless.
struct png_reader {
    png_image image{};
    png_reader() { image.version = PNG_IMAGE_VERSION; }
    png_reader(const png_reader&) = delete;
    png_reader& operator=(const png_reader&) = delete;
    ~png_reader() { png_image_free(&image); }
};

// libpng's simplified reader turns any PNG into grey; transparency of every
// kind (an alpha channel, a colour key) is drawn on white.
grey_image decode_png(std::string_view bytes) {
    png_reader png;
    if (png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()) == 0) {
        throw qr_error("damaged image");
    }
    check_size(png.image.width, png.image.height);
    grey_image image;
    image.width = static_cast<int>(png.image.width);
    image.height = static_cast<int>(png.image.height);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    png.image.format = PNG_FORMAT_GRAY;
    const png_color white{255, 255, 255};
    if (png_image_finish_read(&png.image, &white, image.pixels.data(), image.width, nullptr) == 0) {
        throw qr_error("damaged image");
    }
    return image;
}

struct tj_deleter {
    void operator()(void* handle) const noexcept { tjDestroy(handle); }
};

// libjpeg-turbo's luminance straight into our buffer. A file cut short or with
// minor damage still decodes (a warning), the missing part grey; a progressive
// file may not have more than 500 scans.
grey_image decode_jpeg(std::string_view bytes) {
    const std::unique_ptr<void, tj_deleter> decoder(tjInitDecompress());
    if (!decoder) throw qr_error("no JPEG decoder");
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    grey_image image;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(decoder.get(), data, bytes.size(), &image.width, &image.height, &subsampling,
                            &colorspace) != 0) {
        throw qr_error("damaged image");
    }
    check_size(image.width, image.height);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    if (tjDecompress2(decoder.get(), data, bytes.size(), image.pixels.data(), image.width, image.width,
                      image.height, TJPF_GRAY, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(decoder.get()) != TJERR_WARNING) {
        throw qr_error("damaged image");
    }
    return image;
}

}  // namespace

bool looks_like_image(std::string_view bytes) {
    return bytes.starts_with(PNG_SIGNATURE) || bytes.starts_with(JPEG_START);
}

grey_image decode_grey(std::string_view image_bytes) {
    if (!looks_like_image(image_bytes)) throw qr_error("not a PNG or JPEG image");
    if (image_bytes.size() > MAX_IMAGE_BYTES) throw qr_error("image file too large");
    return image_bytes.starts_with(PNG_SIGNATURE) ? decode_png(image_bytes) : decode_jpeg(image_bytes);
}

}  // namespace velmora
