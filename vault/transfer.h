// Import and Export: between the plain codes file and the code store.
#pragma once

#include "base/secret.h"

#include <filesystem>
#include <string_view>

namespace velmora {


// The bytes of the plain codes file at `file_path`, checked as an unlock would
// read them once sealed: valid UTF-8, and every non-empty line a usable entry.
// Throws store_error naming the line number and the fault, never the line's text.
secret read_plain_codes(const std::filesystem::path& file_path);

// Import: seals the plain codes file at `file_path` (checked as read_plain_codes
// does, then taken byte for byte) under `password` into `file_path` + ".encrypted",
// replacing any store there, and prints "File encrypted successfully with password.".
// Throws store_error and writes nothing if the file is missing or fails the check.
void encrypt_file_with_password(const std::filesystem::path& file_path, std::string_view password);

// Export: writes the payload of the store at `encrypted_file_path` to the same
// path without ".encrypted" (owner-only access, ours, replacing a regular file
// there; see write_plain_file), and prints "File decrypted successfully with
// password.". Throws store_error and writes nothing if the store is missing or
// doesn't open with `password`, or if the plain path is a symbolic link. The
// store itself may be a link, which is followed.
void decrypt_file_with_password(const std::filesystem::path& encrypted_file_path, std::string_view password);

}  // namespace velmora
