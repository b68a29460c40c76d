// Which format a file holds, told by its content alone:
//   PNG or JPEG                                   -> QR code image
//   JSON object with "header" and "db"            -> Aegis vault
//   JSON object with "schemaVersion" and "services" or "servicesEncrypted" -> 2FAS
//   JSON object with "tokens"                     -> FreeOTP+
//   JSON object with "items" or a boolean "encrypted" -> Bitwarden (JSON)
//   JSON object with an "entries" list whose entries have "content", or with
//   "version" and "salt" and "content" texts (password-protected) -> Proton Authenticator
//   JSON list of objects with "secret" and "type" (or an empty list) -> andOTP
//   text whose first non-empty line is an otpauth:// or otpauth-migration:// URI -> URI lines
//   text whose first line names a login_totp column -> Bitwarden (CSV)
//   anything else that isn't text, long enough for andOTP's header and with a
//   plausible iteration count at its start       -> andOTP (encrypted)
#include "formats/formats.h"

#include "base/limits.h"

#include "formats/readers.h"
#include "formats/support.h"
#include "qr/qr.h"
#include "base/utf8.h"

namespace velmora {
namespace {

// andOTP's encrypted header (iterations, salt, nonce) and tag.
constexpr std::size_t ANDOTP_MINIMUM = 4 + 12 + 12 + 16;

enum class format { none, image, aegis, twofas, freeotp_plus, bitwarden_json, proton, andotp, uri_lines,
                    bitwarden_csv, andotp_encrypted };

const char* name_of(format f) {
    switch (f) {
        case format::image: return "QR code image";
        case format::aegis: return "Aegis vault";
        case format::twofas: return "2FAS backup";
        case format::freeotp_plus: return "FreeOTP+ backup";
        case format::bitwarden_json: return "Bitwarden export";
        case format::proton: return "Proton Authenticator export";
        case format::andotp: return "andOTP backup";
        case format::uri_lines: return "otpauth URIs";
        case format::bitwarden_csv: return "Bitwarden export (CSV)";
        case format::andotp_encrypted: return "andOTP backup (encrypted)";
        case format::none: break;
    }
    return "";
}

bool has(const json& object, std::string_view key) { return object.is_object() && object.contains(key); }

format json_format(const json& value) {
    if (value.is_array()) {
        if (value.empty()) return format::andotp;
        const json& first = value.front();
        return has(first, "secret") && has(first, "type") ? format::andotp : format::none;
    }
    if (!value.is_object()) return format::none;
    if (has(value, "header") && has(value, "db")) return format::aegis;
    if (has(value, "schemaVersion") && (has(value, "services") || has(value, "servicesEncrypted"))) {
        return format::twofas;
    }
    if (has(value, "tokens")) return format::freeotp_plus;
    if (has(value, "items") || (has(value, "encrypted") && value["encrypted"].is_boolean())) {
        return format::bitwarden_json;
    }
    if (const json* entries = member(value, "entries"); entries != nullptr && entries->is_array()) {
        if (entries->empty() || has(entries->front(), "content")) return format::proton;
    }
    const json* salt = member(value, "salt");
    const json* content = member(value, "content");
    if (has(value, "version") && salt != nullptr && salt->is_string() && content != nullptr && content->is_string()) {
        return format::proton;  // password-protected
    }
    return format::none;
}

// UTF-8 without control characters other than tab, line feed and carriage return.
bool is_text(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return false;
    }
    return is_valid_utf8(bytes);
}

format text_format(std::string_view text) {
    const std::string_view first_line = text.substr(0, text.find('\n'));
    if (first_line.find("login_totp") != std::string_view::npos) return format::bitwarden_csv;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim_whitespace(text.substr(0, end));
        if (!line.empty()) {
            const bool uri = starts_with_ignoring_case(line, "otpauth://") ||
                             starts_with_ignoring_case(line, "otpauth-migration://");
            return uri ? format::uri_lines : format::none;
        }
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return format::none;
}

bool plausible_andotp(std::string_view bytes) {
    if (bytes.size() < ANDOTP_MINIMUM) return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t iterations = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                                     std::uint32_t{data[2]} << 8 | data[3];
    return iterations >= 1 && iterations <= ANDOTP_MAX_ITERATIONS;
}

format detect(std::string_view bytes) {
    if (bytes.size() > MAX_FILE_SIZE) return format::none;
    if (looks_like_image(bytes)) return format::image;
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (const std::optional<json> value = parse_json(text)) return json_format(*value);
    if (is_text(text)) return text_format(text);
    return plausible_andotp(bytes) ? format::andotp_encrypted : format::none;
}

}  // namespace

std::string detect_format(std::string_view bytes) { return name_of(detect(bytes)); }

found_accounts read_accounts(std::string_view bytes, const password_source& password) {
    if (bytes.size() > MAX_FILE_SIZE) throw format_error("the file is larger than " + std::to_string(MAX_FILE_SIZE >> 20) + " MiB");
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    switch (detect(bytes)) {
        case format::image: return read_qr_image(bytes);
        case format::aegis: return read_aegis(text, password);
        case format::twofas: return read_twofas(text, password);
        case format::freeotp_plus: return read_freeotp_plus(text);
        case format::bitwarden_json: return read_bitwarden_json(text);
        case format::proton: return read_proton(text);
        case format::andotp: return read_andotp(text, password);
        case format::uri_lines: return read_uri_lines(text);
        case format::bitwarden_csv: return read_bitwarden_csv(text);
        case format::andotp_encrypted: return read_andotp(bytes, password);
        case format::none: break;
    }
    const std::string_view start = trim_whitespace(text.substr(0, 64));
    if ((start.starts_with('{') || start.starts_with('[')) && !parse_json(text)) {
        throw format_error("the file is JSON that is damaged or cut short");
    }
    throw format_error("not a format Velmora reads: otpauth URIs, a QR code image, or a backup from Aegis, 2FAS, "
                       "andOTP, FreeOTP+, Bitwarden or Proton Authenticator");
}

}  // namespace velmora
