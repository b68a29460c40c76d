// What the window does to accounts: add, edit, move, remove, and the next code
// of a counter-based account. Each change is saved at once by the open store;
// a failed save shows a warning and leaves the rows as they were. After a
// change the rows are rebuilt from the store, so what another process changed
// shows too.
#pragma once

#include "codes/entry.h"
#include "vault/open_store.h"
#include "window/import_preview.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class QPoint;

namespace velmora {

struct codes_window;

// Runs one store edit; a store_error is reported (standard error and a warning
// box naming the reason) instead of thrown. Whether the edit was saved.
bool save_edit(codes_window& w, const std::function<void()>& edit);

// Adds `accounts` to the store (those it holds already are skipped), rebuilds
// the rows and gives the last one added the focus. Nothing when the save
// failed (a warning was shown). Every way of adding accounts ends here.
std::optional<add_result> add_accounts(codes_window& w, std::vector<entry> accounts);

// add_accounts for `w`, as the sources of accounts from elsewhere (a file, the
// clipboard, a drop, the screen) take it.
add_callback add_to(codes_window& w);

// A row's commands, as its menu and its keys run them.
enum class row_command { edit, show_qr, move_up, move_down, remove };

// Runs `command` on row i: Edit… and Remove… ask first; moving the first row
// up or the last down does nothing.
void run_row_command(codes_window& w, std::size_t i, row_command command);

// Row i's menu at `global` (screen coordinates): "Edit…" (F2), "Show QR code",
// "Move up" (Alt+Up), "Move down" (Alt+Down), "Remove…" (Delete); the moves
// that can't be made are disabled.
void show_row_menu(codes_window& w, std::size_t i, const QPoint& global);

// "Next code" of row i: the counter is raised and saved first; only then does
// the new code show.
void next_code(codes_window& w, std::size_t i);

// Ctrl+N opens the Add account dialog; F2, Alt+Up, Alt+Down, Delete and
// Shift+F10 act on the row whose button has the focus. Ctrl+Shift+V adds
// accounts from the clipboard, and files, images and text dropped on the
// window are read for accounts too.
void add_account_shortcuts(codes_window& w);

}  // namespace velmora
