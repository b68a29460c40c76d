#include "qr/qr.h"

#include <openssl/crypto.h>
#include <qrencode.h>

#include <memory>

namespace velmora {
namespace {

// Wipes the modules before freeing: they spell the text out.
struct qrcode_deleter {
    void operator()(QRcode* code) const noexcept {
        OPENSSL_cleanse(code->data, static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
        QRcode_free(code);
    }
};

}  // namespace

qr_matrix make_qr(std::string_view text) {
    if (text.empty()) throw qr_error("no text for a QR code");
    if (text.size() > 2331) throw qr_error("text too long for one QR code");
    const std::unique_ptr<QRcode, qrcode_deleter> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M));
    if (!code) throw qr_error("text too long for one QR code");

    qr_matrix matrix;
    matrix.size = code->width;
    matrix.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
    // Each module is a byte whose lowest bit is set for dark.
    for (std::size_t i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

}  // namespace velmora
