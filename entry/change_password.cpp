#include "entry/change_password.h"

#include "entry/backup_commands.h"
#include "entry/unlock.h"
#include "store/files.h"
#include "store/store.h"
#include "vault/open_store.h"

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
    // A password no terminal or dialog could type back is refused before anything else.
    try {
        check_new_password(new_password);
    } catch (const store_error& e) {
        std::cerr << "velmora: " << e.what() << "; nothing was changed\n";
        return failed();
    }

    // One writer at a time: the store read here is the one replaced here.
    std::optional<store_lock> lock;
    try {
        lock.emplace(STORE_PATH);
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        return failed();
    }

    std::optional<open_store> store;
    try {
        store.emplace(open_store::unlock(STORE_PATH, old_password));
    } catch (const store_error& e) {
        return incorrect(store_failure_line(e));
    } catch (const std::exception& e) {
        return incorrect(e.what());
    }

    // The payload moves across as bytes, so blank lines, carriage returns and a
    // final line feed survive unaltered. The new store is read again and opened
    // with the new key before the change counts; a failed write leaves the old
    // store whole.
    try {
        store->replace(store->payload(), new_password, old_password);
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        return failed();
    }
    std::cout << "Successfully changed password" << std::endl;
    // The status says what became of the store (the change stands): a backup
    // problem is told on standard error alone.
    report_backup_problems(*store);
    return 0;
}

}  // namespace velmora
