#include "entry/change_password.h"

#include "entry/backup_commands.h"
#include "entry/unlock.h"
#include "store/files.h"
#include "store/store.h"
#include "vault/password_change.h"

#include <iostream>
#include <optional>
#include <string>

namespace velmora {
namespace {

int failed() {
    std::cout << "ERROR: FAILED" << std::endl;
    return 2;
}

// The current password doesn't open the store; `why` says what kept it shut.
int incorrect(const std::string& why) {
    std::cout << "ERROR: INCORRECT PASSWORD" << std::endl;
    std::cerr << "velmora: " << why << '\n';
    return 1;
}

}  // namespace

int change_password(std::string_view old_password, std::string_view new_password) {
    // The same path as the window's change of password; the old store stays
    // whole unless the new one was written, read back and opened with the new key.
    std::optional<open_store> store;
    try {
        store.emplace(change_store_password(STORE_PATH, old_password, new_password));
    } catch (const password_change_error& e) {
        switch (e.step()) {
            case password_change_step::new_password:
                // A password no terminal or dialog could type back is refused before anything else.
                std::cerr << "velmora: " << e.what() << "; nothing was changed\n";
                return failed();
            case password_change_step::current_password:
                return incorrect(store_failure_line(e));
            case password_change_step::lock:
            case password_change_step::replace:
                std::cerr << "velmora: " << e.what() << '\n';
                return failed();
        }
    }
    std::cout << "Successfully changed password" << std::endl;
    // The status says what became of the store (the change stands): a backup
    // problem is told on standard error alone.
    report_backup_problems(*store);
    return 0;
}

}  // namespace velmora
