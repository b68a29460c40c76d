#include "entry/unlock.h"

#include "entry/prompt.h"
#include "store/store.h"

#include <filesystem>
#include <iostream>

namespace velmora {
namespace {

void check_password_failed() { std::cout << "ERROR: CHECK PASSWORD" << std::endl; }

// After "ERROR: CHECK PASSWORD": a missing store, or one that isn't a file, is
// said so on standard error; a wrong password needs no more words.
void explain(const std::exception& e) {
    std::error_code error;
    if (!std::filesystem::exists(STORE_PATH, error)) {
        std::cerr << "velmora: there is no store " << STORE_PATH
                  << " in this folder; make one with: velmora --add=FILE (a file of otpauth:// URIs or a QR code image)\n";
    } else if (!std::filesystem::is_regular_file(STORE_PATH, error)) {
        std::cerr << "velmora: " << e.what() << '\n';
    }
}

}  // namespace

std::optional<open_store> unlock_or_explain(const std::optional<secret>& password) {
    try {
        if (!password) throw store_error("no password given");
        return open_store::unlock(STORE_PATH, view(*password));
    } catch (const std::exception& e) {
        check_password_failed();
        explain(e);
        return std::nullopt;
    }
}

std::optional<open_store> ask_and_unlock(int input) {
    std::optional<secret> password;
    try {
        password = read_password("Password: ", input);
    } catch (const password_error& e) {
        check_password_failed();
        std::cerr << "velmora: " << e.what() << '\n';
        return std::nullopt;
    }
    return unlock_or_explain(password);
}

}  // namespace velmora
