// Fernet tokens (version 0x80): AES-128-CBC with PKCS#7, then HMAC-SHA-256 over
// version, timestamp, IV and ciphertext, the whole written as padded base64url.
#pragma once

#include "base/locked_memory.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::size_t FERNET_IV_SIZE = 16;

// A token for `payload` under the 32-byte `key`, stamped with `timestamp`
// (seconds since the epoch), with a fresh random IV. Throws store_error: system
// if the random source or the cipher fails, too_large for a payload over 2 GiB.
std::string fernet_seal(std::string_view key, std::string_view payload, std::uint64_t timestamp);

// The bytes of `token`, decoded, once they are checked to be a token's: padded
// base64url, version 0x80, the fixed fields and at least one whole cipher
// block. Throws store_error (damaged) naming what is wrong; needs no key.
std::vector<unsigned char> fernet_token_bytes(std::string_view token);

// The payload inside `token`, in locked memory. Throws store_error: damaged
// for a malformed token (see fernet_token_bytes) or bad padding under a valid
// HMAC, wrong_password when the HMAC doesn't match the key. The timestamp is
// never checked: tokens don't expire.
locked_secret fernet_open(std::string_view key, std::string_view token);

}  // namespace velmora
