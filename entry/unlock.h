// Unlocking ./codes.txt.encrypted for a terminal command: one way for every
// command, and the classic answer to a failure.
#pragma once

#include "base/secret.h"
#include "vault/open_store.h"

#include <unistd.h>

#include <optional>

namespace velmora {

// The store unlocked with `password` (nothing: none was given). On failure
// prints "ERROR: CHECK PASSWORD" on standard output and, where it helps (no
// store, not a file), the cause on standard error; returns nothing.
std::optional<open_store> unlock_or_explain(const std::optional<secret>& password);

// Asks for the store's password on `input` ("Password: ") and unlocks with it
// as unlock_or_explain does; a password line too long fails the same way, the
// limit named on standard error.
std::optional<open_store> ask_and_unlock(int input = STDIN_FILENO);

}  // namespace velmora
