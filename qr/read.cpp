/*
 * Finds QR codes in an image and returns their texts as secrets, in reading order. Both entry
 * points hand a luminance view to bounded_scan, which runs the ZXing scan in a child process under
 * a time limit set by the pixel count. take reduces each valid result to its edges and text and
 * wipes the plain copies, and in_reading_order arranges the codes in rows.
 */
#include "qr/child_scan.h"
#include "qr/image.h"
#include "qr/qr.h"

#include <ZXing/ReadBarcode.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <string>

namespace velmora {
namespace {

struct found_code {
    // The edges start at the extremes so that the first corner sets each one.
    int top = INT_MAX;
    int bottom = INT_MIN;
    int left = INT_MAX;
    secret text;
};

found_code take(ZXing::Result& result) {
    found_code code;
    for (const ZXing::PointI& corner : result.position()) {
        code.top = std::min(code.top, corner.y);
        code.bottom = std::max(code.bottom, corner.y);
        code.left = std::min(code.left, corner.x);
    }
    // The text is copied into a secret, then the temporary string and the result's decoded bytes
    // are overwritten, so neither plain copy is left as it was.
    std::string text = result.text();
    code.text = make_secret(text);
    OPENSSL_cleanse(text.data(), text.size());
    // The result is ours to change; its decoded bytes are the same secret.
    auto& bytes = const_cast<ZXing::ByteArray&>(result.bytes());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return code;
}

// Rows top to bottom, each row left to right; codes whose heights overlap share a row.
std::vector<secret> in_reading_order(std::vector<found_code> codes) {
    std::sort(codes.begin(), codes.end(), [](const found_code& a, const found_code& b) { return a.top < b.top; });
    std::vector<secret> texts;
    // Each row starts at the highest remaining code and takes in the following codes while their
    // top is at or above the row's growing bottom. Example: A (top 0, bottom 100, left 50), B (top
    // 80, bottom 180, left 10) and C (top 200) give the rows B, A, then C, because 80 <= 100.
    for (auto row = codes.begin(); row != codes.end();) {
        int row_bottom = row->bottom;
        auto end = row + 1;
        for (; end != codes.end() && end->top <= row_bottom; ++end) row_bottom = std::max(row_bottom, end->bottom);
        std::sort(row, end, [](const found_code& a, const found_code& b) { return a.left < b.left; });
        for (; row != end; ++row) texts.push_back(std::move(row->text));
    }
    return texts;
}

// Every code ZXing finds, in reading order. Run in a child process: see child_scan.h.
std::vector<secret> scan(const ZXing::ImageView& image) {
    const auto hints = ZXing::DecodeHints()
                           .setFormats(ZXing::BarcodeFormat::QRCode)
                           .setTryHarder(true)
                           .setTryRotate(false)
                           .setTryDownscale(true);
    ZXing::Results results = ZXing::ReadBarcodes(image, hints);
    std::vector<found_code> codes;
    for (ZXing::Result& result : results) {
        if (result.isValid()) codes.push_back(take(result));
    }
    return in_reading_order(std::move(codes));
}

std::vector<secret> bounded_scan(const ZXing::ImageView& image) {
    // The pixel count is computed as long, so width times height is not done in int.
    return in_child_process([&image] { return scan(image); },
                            scan_seconds(static_cast<long>(image.width()) * image.height()));
}

}  // namespace

std::vector<secret> read_qr_codes(std::string_view image_bytes) {
    const grey_image image = decode_grey(image_bytes);
    return bounded_scan(ZXing::ImageView(image.pixels.data(), image.width, image.height, ZXing::ImageFormat::Lum));
}

std::vector<secret> read_qr_codes_grey(const unsigned char* pixels, int width, int height, int row_stride) {
    // Refuses a null buffer, a side or area out of range, and a stride shorter than one row.
    if (pixels == nullptr || width < 1 || height < 1 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE ||
        static_cast<long>(width) * height > MAX_IMAGE_PIXELS || row_stride < width) {
        throw qr_error("grey image of a size out of range");
    }
    return bounded_scan(ZXing::ImageView(pixels, width, height, ZXing::ImageFormat::Lum, row_stride));
}

}  // namespace velmora
