// The store's failures, each of a kind: one table gives every kind its name and
// the sentence a user reads, and store_error carries the kind, so callers choose
// words and statuses by kind, never by an error's text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

enum class store_fault {
    wrong_password,    // the signature doesn't match: a wrong password, or bytes changed under it
    damaged,           // not a well-formed store, or bad inside a valid signature
    missing,           // the file isn't there
    unreadable,        // the file can't be read (the OS's reason in the detail)
    too_large,         // over MAX_FILE_SIZE, reading or writing
    busy,              // another writer holds the store lock
    unwritable,        // the new file couldn't be made, written, flushed or renamed
    changed,           // another process changed the store since it was unlocked
    exists,            // a file that must be new is there already
    link_refused,      // a plain file would be written through a symbolic link
    password_refused,  // a password that may not be used: none, too long, a control character
    bad_line,          // a line of a plain codes file is not an account
    not_possible,      // an edit that can't be made: the store locked, nothing to move, no counter
    system,            // the random source or the cipher failed
};

// The kind's short name for logs and tests, e.g. "wrong-password".
const char* store_fault_name(store_fault kind);

// The sentence a user reads for the kind, e.g. "Wrong password, or the file
// was changed.": one sentence without the particular file or cause.
const char* store_fault_sentence(store_fault kind);

// The whole message for a failure of `kind` with `detail`, about the store at
// `store` (when empty, "the store"): for the unlock's kinds, e.g. "the store
// ./codes.txt.encrypted is damaged: its token is not base64url; no password
// will open it"; for the others `detail` itself, which names its file.
std::string store_fault_text(store_fault kind, std::string_view detail, std::string_view store = {});

// Every failure of the store and of the files it reads and writes.
class store_error : public std::runtime_error {
public:
    // A failure of `kind`; what() is store_fault_text(kind, detail).
    store_error(store_fault kind, const std::string& detail);

    store_fault kind() const noexcept { return kind_; }
    // What exactly went wrong, e.g. "its token is not base64url" or
    // "cannot open ./codes.txt.encrypted: Permission denied".
    const std::string& detail() const noexcept { return detail_; }

private:
    store_fault kind_;
    std::string detail_;
};

}  // namespace velmora
