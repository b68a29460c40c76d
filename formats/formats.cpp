// Which format a file holds, told by its content alone: the readers below, asked
// in this order, the first that knows the file reads it. The file is examined
// once for all of them: its text without a byte-order mark, whether it is text,
// and its JSON value, parsed once (under the bounds of parse_json) and shared
// by detection and reading.
#include "formats/formats.h"

#include "base/limits.h"
#include "base/utf8.h"
#include "formats/readers.h"
#include "formats/support.h"

#include <array>

namespace velmora {
namespace {

constexpr std::array READERS = {
    reader{"QR code image", is_image, read_qr_image},
    reader{"Aegis vault", is_aegis_plain, read_aegis_plain},
    reader{"Aegis vault (encrypted)", is_aegis_encrypted, read_aegis_encrypted},
    reader{"2FAS backup", is_twofas_plain, read_twofas_plain},
    reader{"2FAS backup (encrypted)", is_twofas_encrypted, read_twofas_encrypted},
    reader{"FreeOTP+ backup", is_freeotp_plus, read_freeotp_plus},
    reader{"Bitwarden export (JSON)", is_bitwarden_json, read_bitwarden_json},
    reader{"Bitwarden export (encrypted)", is_bitwarden_encrypted, refuse_bitwarden_encrypted},
    reader{"Proton Authenticator export", is_proton_plain, read_proton},
    reader{"Proton Authenticator export (password-protected)", is_proton_protected, refuse_proton_protected},
    reader{"andOTP backup", is_andotp_plain, read_andotp_plain},
    reader{"Bitwarden export (CSV)", is_bitwarden_csv, read_bitwarden_csv},
    reader{"otpauth URIs", is_otpauth_lines, read_uri_lines},
    reader{"Google Authenticator export", is_migration_lines, read_uri_lines},
    reader{"andOTP backup (encrypted)", is_andotp_encrypted, read_andotp_encrypted},
};

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// UTF-8 without control characters other than tab, line feed and carriage return.
bool only_text(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return false;
    }
    return is_valid_utf8(bytes);
}

// True when the text's first character that isn't white space opens a JSON object or list.
bool opens_like_json(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

// `bytes` examined for every reader, `value` holding their JSON value.
// Throws format_error for a file beyond the size limit or JSON beyond parse_json's bounds.
file_content examine(std::string_view bytes, std::optional<json>& value) {
    if (bytes.size() > MAX_FILE_SIZE) {
        throw format_error("the file is larger than " + std::to_string(MAX_FILE_SIZE >> 20) + " MiB");
    }
    file_content file{bytes, bytes};
    if (file.text.starts_with(BYTE_ORDER_MARK)) file.text.remove_prefix(BYTE_ORDER_MARK.size());
    file.is_text = only_text(file.text);
    if (opens_like_json(file.text)) {
        value = parse_json(file.text);
        if (value) file.value = &*value;
    }
    return file;
}

found_accounts read_with(const reader& r, const file_content& file, const password_source& password) {
    found_accounts found = r.read(file, password);
    found.format = std::string(r.name);
    return found;
}

}  // namespace

std::span<const reader> readers() { return READERS; }

const json& json_of(const file_content& file, std::string_view format) {
    if (file.value == nullptr) throw format_error(std::string(format) + " is not valid JSON (damaged or cut short)");
    return *file.value;
}

std::string detect_format(std::string_view bytes) {
    try {
        std::optional<json> value;
        const file_content file = examine(bytes, value);
        for (const reader& r : READERS) {
            if (r.detect(file)) return std::string(r.name);
        }
    } catch (const format_error&) {
        // Too large to be read: no format we read.
    }
    return {};
}

found_accounts read_accounts(std::string_view bytes, const password_source& password) {
    std::optional<json> value;
    const file_content file = examine(bytes, value);
    for (const reader& r : READERS) {
        if (r.detect(file)) return read_with(r, file, password);
    }
    if (opens_like_json(file.text) && file.value == nullptr) {
        throw format_error("the file is JSON that is damaged or cut short");
    }
    throw format_error("not a format Velmora reads: otpauth URIs, a QR code image, or a backup from Aegis, 2FAS, "
                       "andOTP, FreeOTP+, Bitwarden or Proton Authenticator");
}

found_accounts read_as(std::string_view format, std::string_view bytes, const password_source& password) {
    for (const reader& r : READERS) {
        if (r.name != format) continue;
        std::optional<json> value;
        return read_with(r, examine(bytes, value), password);
    }
    throw format_error("no reader is named " + std::string(format));
}

}  // namespace velmora
