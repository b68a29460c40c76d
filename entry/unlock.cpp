#include "entry/unlock.h"

#include "entry/prompt.h"
#include "store/store.h"

#include <iostream>

namespace velmora {
namespace {

void check_password_failed() { std::cout << "ERROR: CHECK PASSWORD" << std::endl; }

}  // namespace

std::string store_failure_line(const store_error& e) {
    if (e.kind() == store_fault::missing) {
        return std::string("there is no store ") + STORE_PATH +
               " in this folder; make one with: velmora --add=FILE (a file of otpauth:// URIs or a QR code image)";
    }
    return store_fault_text(e.kind(), e.detail(), STORE_PATH);
}

std::optional<open_store> unlock_or_explain(const std::optional<secret>& password) {
    if (!password) {
        check_password_failed();
        std::cerr << "velmora: no password given\n";
        return std::nullopt;
    }
    try {
        return open_store::unlock(STORE_PATH, view(*password));
    } catch (const store_error& e) {
        check_password_failed();
        std::cerr << "velmora: " << store_failure_line(e) << '\n';
    } catch (const std::exception& e) {
        check_password_failed();
        std::cerr << "velmora: " << e.what() << '\n';
    }
    return std::nullopt;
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
