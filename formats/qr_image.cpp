// Images of QR codes: each code holds an otpauth:// or otpauth-migration:// URI
// (one image may show several, e.g. every part of a migration export).
#include "formats/image_codes.h"
#include "formats/readers.h"
#include "formats/support.h"

#include <string>

namespace velmora {

bool is_image(const file_content& file) {
    // PNG's signature, or a JPEG's start-of-image marker and the next marker's first byte.
    return file.bytes.starts_with("\x89PNG\r\n\x1a\n") || file.bytes.starts_with("\xFF\xD8\xFF");
}

found_accounts read_qr_image(const file_content& file, const password_source&) {
    const std::vector<secret> codes = image_codes(file.bytes);
    if (codes.empty()) throw format_error("no QR code found in the image");

    found_accounts found;
    std::size_t usable = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::string_view text = trim_whitespace(view(codes[i]));
        const std::string where = "QR code " + std::to_string(i + 1);
        if (!starts_with_ignoring_case(text, "otpauth:") && !starts_with_ignoring_case(text, "otpauth-migration:")) {
            found.skipped.push_back(where + ": not an otpauth URI");
            continue;
        }
        try {
            add_uri(found, text);
        } catch (const format_error& fault) {
            throw format_error(where + ": " + fault.what());
        }
        ++usable;
    }
    if (usable == 0) throw format_error("no QR code in the image holds an otpauth URI");
    return found;
}

}  // namespace velmora
