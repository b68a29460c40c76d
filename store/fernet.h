// Fernet tokens (version 0x80): AES-128-CBC with PKCS#7, then HMAC-SHA-256 over
// version, timestamp, IV and ciphertext, the whole written as padded base64url.
#pragma once

#include "base/locked_memory.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t FERNET_IV_SIZE = 16;

// A token for `payload` under the 32-byte `key`, stamped with `timestamp`
// (seconds since the epoch), with a fresh random IV. Throws store_error only if
// the random source or the cipher fails.
std::string fernet_seal(std::string_view key, std::string_view payload, std::uint64_t timestamp);

// The payload inside `token`, in locked memory, or store_error if the token is
// malformed, its HMAC doesn't match the key, or its padding is bad. The
// timestamp is never checked: tokens don't expire.
locked_secret fernet_open(std::string_view key, std::string_view token);

}  // namespace velmora
