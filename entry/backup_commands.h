// The terminal commands about the store's backups, and what every terminal
// write says of them.
#pragma once

#include "vault/open_store.h"

#include <string_view>

namespace velmora {

// --backups: the store's backups, newest first, one line each: the time, the
// number of accounts, whether it opens with the password given, and its file.
// 0 listed (also none); 3 ERROR: CHECK PASSWORD (the store is there and the
// password doesn't open it).
int list_backups_command();

// --restore=FILE: after the password that opens FILE and a yes on the
// terminal, FILE becomes the store; the store it replaces is kept as a backup.
// 0 restored; 1 nothing restored (no terminal to confirm on, a no, a failure)
// or a backup problem; 3 the password doesn't open FILE; 64 no FILE.
int restore_command(std::string_view file);

// --prune-backups: after the store's password, removes the backups the age
// rule lets go, also the last copies of accounts the store no longer has.
// 0 done; 1 a failure; 3 ERROR: CHECK PASSWORD.
int prune_backups_command();

// Prints each of the last write's backup problems on standard error; 1 when
// there were any, else 0.
int report_backup_problems(const open_store& store);

}  // namespace velmora
