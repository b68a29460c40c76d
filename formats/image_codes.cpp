// image_codes() from the QR library, linked in: for the window, the tests and
// the tools. The QR module is built from this too (qr_module.cpp).
#include "formats/image_codes.h"

#include "formats/formats.h"
#include "qr/qr.h"

#include <string>

namespace velmora {

std::vector<secret> image_codes(std::string_view image_bytes) {
    try {
        return read_qr_codes(image_bytes);
    } catch (const qr_error& fault) {
        throw format_error(std::string("image: ") + fault.what());
    }
}

}  // namespace velmora
