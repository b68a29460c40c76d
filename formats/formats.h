// Accounts from other places: lists of otpauth URIs, Google Authenticator's
// migration URIs, images of QR codes, and other authenticators' backups. The
// format is told by the content, never by a file's name.
#pragma once

#include "codes/entry.h"
#include "base/secret.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Bytes that are no format we read, or a file of a known format that is
// damaged, truncated or of a version we don't know. The message names the
// format and the fault, never a secret.
struct format_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An encrypted backup that the given password doesn't open (or no password was given).
struct wrong_password : format_error {
    using format_error::format_error;
};

// One account found, and what of it the store can't keep (empty when nothing
// was left out), e.g. "icon not kept" or "note not kept".
struct found_account {
    entry account;
    std::string note;
};

// One part of a multi-part migration export: part `index` (0-based) of `count`
// in the batch `batch_id`.
struct migration_part {
    int index = 0;
    int count = 1;
    long long batch_id = 0;
};

struct found_accounts {
    std::string format;                  // e.g. "Aegis vault (encrypted)", "otpauth URIs"
    std::vector<found_account> accounts; // in the file's order
    std::vector<std::string> skipped;    // entries that were not accounts we can use, with the reason
    std::vector<migration_part> parts;   // the migration parts read, for multi-part exports
};

// One line per multi-part export among `parts`, in the order of their batch ids,
// saying what was read and what is missing, e.g. "Export in 3 parts: read part
// 1 of 3; parts 2 and 3 are missing; add them the same way." or "Export in 2
// parts: all 2 parts read."; nothing for single-part exports. Parts count from 1.
std::vector<std::string> parts_summary(const std::vector<migration_part>& parts);

// Asked at most once, only for an encrypted file: the file's password, or
// nothing when the user gives none.
using password_source = std::function<std::optional<secret>()>;

// The name of the format `bytes` hold, as read_accounts names it, or empty when
// it is none we read.
std::string detect_format(std::string_view bytes);

// Every account in `bytes`, whatever the format. What a file may cost is
// bounded: at most 100,000 entries in a list and 2,000,000 JSON values, key
// derivations of at most 4 times the work the file's own app asks for, and a
// QR scan of at most its processor-time budget. Throws format_error for bytes
// of no known format, a damaged file or one beyond those bounds (naming what it
// asks for), wrong_password for an encrypted file the password doesn't open.
found_accounts read_accounts(std::string_view bytes, const password_source& password);

}  // namespace velmora
