// The change of the store's password, one path for the terminal's
// --change-password and the window's Settings.
#pragma once

#include "store/errors.h"
#include "vault/open_store.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// The step of a change of password that failed.
enum class password_change_step {
    new_password,      // the new password may not be used (check_new_password); nothing read
    lock,              // the store lock couldn't be taken
    current_password,  // the current password doesn't open the store (any of the unlock's kinds)
    replace,           // the new store couldn't be written, or didn't read back; the old one stays
};

// A failed change: the step, and the store's failure of its kind.
class password_change_error : public store_error {
public:
    password_change_error(password_change_step step, store_fault kind, const std::string& detail)
        : store_error(kind, detail), step_(step) {}
    password_change_step step() const noexcept { return step_; }

private:
    password_change_step step_;
};

// Re-seals the store at `path` from `current` to `new_password`: the new
// password is checked first; then, under the store lock, the store is unlocked
// with `current` and its payload moves across byte for byte (blank lines,
// carriage returns and a final line feed kept) through open_store::replace,
// which reads the new file back and opens it with the new key, and seals
// every backup that `current` opens again under the new password. Returns the
// store, open under the new password. Throws password_change_error; any other
// failure of a step is given as that step's, of kind `system`.
open_store change_store_password(const std::filesystem::path& path, std::string_view current,
                                 std::string_view new_password);

}  // namespace velmora
