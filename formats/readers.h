// The readers, one per format and variant, in one table (formats.cpp): each
// tells its format from a file's content and turns the file into accounts or
// throws format_error. Internal to the formats library, its tests and fuzzers.
#pragma once

#include "formats/formats.h"
#include "formats/support.h"

#include <span>
#include <string_view>

namespace velmora {

// A file as every reader sees it, each part worked out once.
struct file_content {
    std::string_view bytes;       // the whole file
    std::string_view text;        // the bytes without a UTF-8 byte-order mark
    const json* value = nullptr;  // the JSON value of `text`, or nullptr when it is none
    bool is_text = false;         // UTF-8 without control characters other than tab and line breaks
};

struct reader {
    std::string_view name;  // the format's name, as found_accounts::format and detect_format give it
    bool (*detect)(const file_content& file);
    found_accounts (*read)(const file_content& file, const password_source& password);
};

// Every reader, in the order detection asks them.
std::span<const reader> readers();

// `bytes` read by the reader named `format`, whether or not it would be told
// from their content (for tests and fuzzing). Throws format_error as the reader
// does, or for a name no reader has.
found_accounts read_as(std::string_view format, std::string_view bytes, const password_source& password);

// One otpauth-migration://offline?data=... URI: Google Authenticator's export.
found_accounts read_migration_uri(std::string_view uri);

// What each reader tells and reads, by format.
//   QR code image: PNG or JPEG bytes, each code holding one of the URI forms below.
bool is_image(const file_content& file);
found_accounts read_qr_image(const file_content& file, const password_source& password);
//   otpauth:// URIs one a line (the plain codes file; Ente Auth's plain export),
//   or only otpauth-migration:// ones (Google Authenticator's export).
bool is_otpauth_lines(const file_content& file);
bool is_migration_lines(const file_content& file);
found_accounts read_uri_lines(const file_content& file, const password_source& password);
//   Aegis vaults, plain or encrypted (scrypt password slots, AES-256-GCM).
bool is_aegis_plain(const file_content& file);
bool is_aegis_encrypted(const file_content& file);
found_accounts read_aegis_plain(const file_content& file, const password_source& password);
found_accounts read_aegis_encrypted(const file_content& file, const password_source& password);
//   2FAS backups (schema versions 3 and 4), plain or with servicesEncrypted.
bool is_twofas_plain(const file_content& file);
bool is_twofas_encrypted(const file_content& file);
found_accounts read_twofas_plain(const file_content& file, const password_source& password);
found_accounts read_twofas_encrypted(const file_content& file, const password_source& password);
//   andOTP backups: a plain JSON list, or the encrypted binary form.
bool is_andotp_plain(const file_content& file);
bool is_andotp_encrypted(const file_content& file);
found_accounts read_andotp_plain(const file_content& file, const password_source& password);
found_accounts read_andotp_encrypted(const file_content& file, const password_source& password);
//   FreeOTP+ JSON backups.
bool is_freeotp_plus(const file_content& file);
found_accounts read_freeotp_plus(const file_content& file, const password_source& password);
//   Bitwarden exports: plain JSON, encrypted JSON (refused) and CSV.
bool is_bitwarden_json(const file_content& file);
bool is_bitwarden_encrypted(const file_content& file);
bool is_bitwarden_csv(const file_content& file);
found_accounts read_bitwarden_json(const file_content& file, const password_source& password);
found_accounts refuse_bitwarden_encrypted(const file_content& file, const password_source& password);
found_accounts read_bitwarden_csv(const file_content& file, const password_source& password);
//   Proton Authenticator exports: plain JSON, and password-protected (refused).
bool is_proton_plain(const file_content& file);
bool is_proton_protected(const file_content& file);
found_accounts read_proton(const file_content& file, const password_source& password);
found_accounts refuse_proton_protected(const file_content& file, const password_source& password);

// The JSON value of `file`, for a reader of `format`; throws format_error when
// the file isn't JSON.
const json& json_of(const file_content& file, std::string_view format);

}  // namespace velmora
