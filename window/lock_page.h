// The window's lock and its desktop manners. Locked, the window holds no
// account, key or code: only a password field and an Unlock button. The lock
// comes with Ctrl+L, after a time without input, when the screen locks and
// before the machine sleeps.
#pragma once

#include <string_view>

namespace velmora {

struct codes_window;

inline constexpr const char* WRONG_PASSWORD = "Wrong password";

// The idle time before the window locks, in minutes (0 never), as kept in the
// user's configuration folder; DEFAULT_LOCK_AFTER_MINUTES when none is kept.
int lock_after_minutes();
void set_lock_after_minutes(int minutes);

// Whether a copied code is taken off the clipboard after a while (true unless
// the user turned it off), as kept in the user's configuration folder.
bool clears_clipboard();
void set_clears_clipboard(bool clear);

// The --desktop password dialog: a wrong password says WRONG_PASSWORD under the
// field, clears it and asks again. Whether w.store was unlocked (false: cancelled).
bool unlock_until_right(codes_window& w);

// What the --desktop first run chose when the folder has no store.
enum class first_run { create_and_add, create_and_add_from_file, cancelled };

// The --desktop first-run page: "There is no store in this folder yet." with
// "Create a new store" and "Add from a file or QR code…". Either asks for a new
// password twice and creates an empty store in w.store; cancelled when the
// page or the password is cancelled.
first_run create_store_first(codes_window& w);

// Adds the lock page (hidden), Ctrl+L and the lock watch to a built window.
void add_lock(codes_window& w);

// Locks: the rows go, the store is closed, our code leaves the clipboard, the
// refresh stops and only the lock page shows. Nothing when already locked.
void lock_window(codes_window& w);
bool is_locked(const codes_window& w);

// Unlocks with `password`: the rows come back and the search has the focus.
// Whether it opened the store; a wrong one says WRONG_PASSWORD on the lock page.
bool unlock_window(codes_window& w, std::string_view password);

}  // namespace velmora
