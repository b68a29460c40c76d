// PBKDF2 (RFC 8018) over OpenSSL, for the store's key and for other apps' backups.
#pragma once

#include "base/secret.h"

#include <span>
#include <stdexcept>
#include <string_view>

namespace velmora {

// OpenSSL refused or failed a primitive; nothing an input can cause.
struct crypto_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class pbkdf2_hash { sha1, sha256 };

// `length` bytes of PBKDF2 with HMAC-`hash` of the password's bytes and `salt`.
// Throws crypto_error when OpenSSL fails or a size is beyond its int range.
// Callers bound `iterations` for what they read from outside.
secret pbkdf2(pbkdf2_hash hash, std::string_view password, std::span<const unsigned char> salt, unsigned iterations,
              std::size_t length);

// The same into `out`, all of it (for a key kept in locked memory).
void pbkdf2_into(pbkdf2_hash hash, std::string_view password, std::span<const unsigned char> salt,
                 unsigned iterations, std::span<unsigned char> out);

}  // namespace velmora
