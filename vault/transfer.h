// Import and Export: between the plain codes file and the code store. Neither
// prints: the caller says what was done.
#pragma once

#include "base/secret.h"
#include "vault/open_store.h"

#include <filesystem>
#include <string_view>

namespace velmora {

// The bytes of the plain codes file at `file_path`, checked as an unlock would
// read them once sealed: valid UTF-8, and every non-empty line a usable entry.
// Throws store_error (bad_line) naming the line number and the fault, never
// the line's text; as read_file does when the file can't be read.
secret read_plain_codes(const std::filesystem::path& file_path);

// Import: the plain codes file at `file_path` (checked as read_plain_codes
// does, then taken byte for byte) becomes the whole payload of `store`, sealed
// under `password` (open_store::replace), whatever the store held. Throws
// store_error and writes nothing if the file is missing or fails the check.
void encrypt_file_with_password(open_store& store, const std::filesystem::path& file_path,
                                std::string_view password);

// The same into the store at `file_path` + ".encrypted", which need not open
// or exist (open_store::at).
void encrypt_file_with_password(const std::filesystem::path& file_path, std::string_view password);

// Export: writes the payload of the store at `encrypted_file_path` to the same
// path without ".encrypted" (owner-only access, ours, replacing a regular file
// there; see write_plain_file). Throws store_error and writes nothing if the
// store is missing or doesn't open with `password` (of the unlock's kinds),
// or if the plain path is a symbolic link (link_refused). The store itself may
// be a link, which is followed.
void decrypt_file_with_password(const std::filesystem::path& encrypted_file_path, std::string_view password);

}  // namespace velmora
