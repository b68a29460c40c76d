// One reader per format, each turning a whole file's bytes into accounts or
// throwing format_error; read_accounts picks one by content.
#pragma once

#include "formats/formats.h"

#include <string_view>

namespace velmora {

// otpauth:// URIs one per line (the plain codes file; Ente Auth's plain export,
// whose URIs carry a codeDisplay parameter), and otpauth-migration:// URIs.
found_accounts read_uri_lines(std::string_view bytes);

// One otpauth-migration://offline?data=... URI: Google Authenticator's export.
found_accounts read_migration_uri(std::string_view uri);

// Aegis vaults, plain or encrypted (scrypt password slots, AES-256-GCM).
found_accounts read_aegis(std::string_view bytes, const password_source& password);

// 2FAS backups (schema versions 3 and 4), plain or with servicesEncrypted.
found_accounts read_twofas(std::string_view bytes, const password_source& password);

// andOTP backups: plain JSON, or the encrypted binary form.
found_accounts read_andotp(std::string_view bytes, const password_source& password);

// FreeOTP+ JSON backups.
found_accounts read_freeotp_plus(std::string_view bytes);

// Bitwarden exports: JSON and CSV.
found_accounts read_bitwarden_json(std::string_view bytes);
found_accounts read_bitwarden_csv(std::string_view bytes);

// Proton Authenticator JSON exports.
found_accounts read_proton(std::string_view bytes);

// Images (PNG, JPEG) of one or more QR codes, each holding one of the URI forms above.
found_accounts read_qr_image(std::string_view bytes);

}  // namespace velmora
