// The code store: one file holding the user's entries, sealed under a password.
//
// File layout: a 16-byte random salt, then a Fernet token (version 0x80) as
// padded base64url text with no line break around it. The token's key is
// PBKDF2-HMAC-SHA-256 of the password's UTF-8 bytes and the salt, 100000
// iterations, 32 bytes: the first 16 sign (HMAC-SHA-256), the last 16 encrypt
// (AES-128-CBC, PKCS#7). Inside is the payload: UTF-8 text, one otpauth URI
// per line.
#pragma once

#include "base/locked_memory.h"
#include "base/secret.h"
#include "store/errors.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr const char* STORE_PATH = "./codes.txt.encrypted";
inline constexpr const char* PLAIN_PATH = "./codes.txt";
// A store's name is its plain file's name with this after it.
inline constexpr std::string_view ENCRYPTED_SUFFIX = ".encrypted";
inline constexpr std::size_t SALT_SIZE = 16;
inline constexpr std::size_t KEY_SIZE = 32;
inline constexpr unsigned PBKDF2_ITERATIONS = 100000;
// The longest password, in bytes, on every path: typed, piped, given as an
// argument or in a dialog. A terminal hands over at most 4095 bytes of a line
// and silently drops the rest, so the limit stays well below that: a line the
// terminal cut is always seen as too long, never taken as a different password.
inline constexpr std::size_t MAX_PASSWORD_BYTES = 1024;

// Throws store_error (password_refused) unless `password` may seal a store:
// at most MAX_PASSWORD_BYTES, and no control character (C0, DEL, or C1 written
// in UTF-8), which no terminal or dialog could type back. Every path that sets
// a new password checks it before anything is written.
void check_new_password(std::string_view password);

// The 32-byte store key for `password` and `salt`, in locked memory. Never fails.
locked_secret derive_key(std::string_view password, std::span<const unsigned char, SALT_SIZE> salt);

// Complete store-file bytes for `payload`: a fresh salt, then a fresh token.
std::string seal_store(std::string_view payload, std::string_view password);

// Throws store_error (damaged, naming the fault) unless `file_bytes` are a
// well-formed store: a salt, then a Fernet token in base64url with version
// 0x80, room for its fixed fields and whole cipher blocks. No password opens
// a file that fails this; it costs no key derivation.
void check_store_form(std::string_view file_bytes);

// The payload of a store file, in locked memory, byte for byte (UTF-8 is the
// reader's check: split_lines). Throws store_error: damaged for a file
// check_store_form refuses (before the key is derived) and for bad padding
// under a valid signature; wrong_password when the signature doesn't match,
// which a wrong password and changed bytes alike cause.
locked_secret unseal_store(std::string_view file_bytes, std::string_view password);

// A derived store key and the salt it was derived with: what an open store
// keeps so that saving a change needs no new derivation.
struct store_key {
    std::array<unsigned char, SALT_SIZE> salt{};
    locked_secret key;
};

// The key of `password` under a fresh random salt.
store_key new_store_key(std::string_view password);

// The key of `password` under the salt of the store file `file_bytes`; throws
// store_error (damaged) for a file check_store_form refuses, before deriving.
store_key key_for_store(std::string_view file_bytes, std::string_view password);

// Store-file bytes for `payload` under `key`: its salt, then a fresh token.
std::string seal_with_key(std::string_view payload, const store_key& key);

// The payload of a store file under `key`, in locked memory, checked as
// unseal_store checks it; a file whose salt is not the key's (the store was
// sealed again since) is changed.
locked_secret unseal_with_key(std::string_view file_bytes, const store_key& key);

// Splits a payload into entry lines: UTF-8 checked strictly, cut at every line
// feed, empty pieces dropped, everything else (carriage returns, spaces) kept.
// Throws store_error (damaged) if the payload isn't valid UTF-8.
std::vector<secret> split_lines(std::string_view payload);

// Reads, unseals and splits the store at `encrypted_file_path`. Every failure
// is a store_error of its kind (see read_file and unseal_store); the file is
// never changed.
std::vector<secret> decrypt_to_lines(const std::filesystem::path& encrypted_file_path,
                                     std::string_view password);

}  // namespace velmora
