// Unlocking ./codes.txt.encrypted for a terminal command: one way for every
// command, and the classic answer to a failure.
#pragma once

#include "base/secret.h"
#include "store/errors.h"
#include "vault/open_store.h"

#include <unistd.h>

#include <optional>
#include <string>

namespace velmora {

// What a terminal command says on standard error (after "velmora: ") about a
// failure of the store ./codes.txt.encrypted: the kind's words with the
// store's name (store_fault_text), or for a missing store how to make one.
std::string store_failure_line(const store_error& e);

// The store unlocked with `password` (nothing: none was given). On failure
// prints "ERROR: CHECK PASSWORD" on standard output and the failure's kind on
// standard error (store_failure_line); returns nothing.
std::optional<open_store> unlock_or_explain(const std::optional<secret>& password);

// Asks for the store's password on `input` ("Password: ") and unlocks with it
// as unlock_or_explain does; a password line too long fails the same way, the
// limit named on standard error. With no store here it fails so before asking.
std::optional<open_store> ask_and_unlock(int input = STDIN_FILENO);

}  // namespace velmora
