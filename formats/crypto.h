// The primitives other apps' encrypted backups use, over OpenSSL.
#pragma once

#include "base/encodings.h"
#include "base/secret.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace velmora {

// The most work a file may ask one key derivation for, as a multiple of what
// the app that wrote it asks for by default. Each reader that takes KDF
// parameters from a file refuses more, naming the parameters, before deriving;
// the bounds below are only the primitives' own sanity limits.
inline constexpr std::uint64_t MAX_WORK_FACTOR = 4;

// PBKDF2 with HMAC-SHA-1 or HMAC-SHA-256, `length` bytes.
secret pbkdf2_sha1(std::string_view password, std::span<const unsigned char> salt, unsigned iterations,
                   std::size_t length);
secret pbkdf2_sha256(std::string_view password, std::span<const unsigned char> salt, unsigned iterations,
                     std::size_t length);

// scrypt (RFC 7914), `length` bytes. Throws format_error for parameters out of
// the range a backup can sensibly use (n a power of two up to 2^20, r * p bounded).
secret scrypt(std::string_view password, std::span<const unsigned char> salt, std::uint64_t n,
              std::uint64_t r, std::uint64_t p, std::size_t length);

// AES-256-GCM: `ciphertext` and its 16-byte `tag` under the 32-byte key and
// the nonce (12 bytes usually). Throws wrong_password when the tag doesn't match.
secret aes256_gcm_open(const secret& key, std::span<const unsigned char> nonce,
                       std::span<const unsigned char> ciphertext, std::span<const unsigned char> tag);

// The ciphertext of `plaintext` and its 16-byte tag, written to `tag`.
std::string aes256_gcm_seal(const secret& key, std::span<const unsigned char> nonce, std::string_view plaintext,
                            std::span<unsigned char, 16> tag);

// `n` bytes from the secure random source.
std::string random_bytes(std::size_t n);

}  // namespace velmora
