/*
 * Unlocks the store for a terminal command and reports each failure the same way: the "ERROR:
 * CHECK PASSWORD" line on standard output, then a reason on standard error. ask_and_unlock reads
 * the password and hands it to unlock_or_explain. store_failure_line words a store_error, and for
 * a missing store it points to the menu entry's folder when that folder holds a store.
 */
#include "entry/unlock.h"

#include "entry/prompt.h"
#include "store/store.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// std::endl flushes standard output, so the line is written before the message on standard error.
void check_password_failed() { std::cout << "ERROR: CHECK PASSWORD" << std::endl; }

// The folder the menu entry starts Velmora in ($XDG_DATA_HOME/velmora, else
// ~/.local/share/velmora), when it holds a store and isn't this folder.
std::optional<fs::path> menu_store_folder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path folder;
    if (data != nullptr && data[0] == '/') {
        folder = fs::path(data) / "velmora";
    } else if (home != nullptr && home[0] == '/') {
        folder = fs::path(home) / ".local/share/velmora";
    } else {
        return std::nullopt;
    }
    std::error_code fault;
    // symlink_status makes a symbolic link at the store's name not count. An error is held in
    // `fault` and reads as no store.
    if (!fs::is_regular_file(fs::symlink_status(folder / fs::path(STORE_PATH).filename(), fault))) return std::nullopt;
    // When the menu folder is the current folder there is nothing to point to. If either path
    // can't be resolved, equivalent is false and the folder is still named.
    if (fs::equivalent(folder, fs::current_path(fault), fault)) return std::nullopt;
    return folder;
}

}  // namespace

std::string store_failure_line(const store_error& e) {
    if (e.kind() == store_fault::missing) {
        if (const std::optional<fs::path> menu = menu_store_folder()) {
            return std::string("there is no store ") + STORE_PATH + " in this folder; the menu entry's folder " +
                   menu->string() + " holds one: cd there to use it";
        }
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
        // A password line over the limit comes here as password_error, and no unlock is tried.
        password = read_password("Password: ", input);
    } catch (const password_error& e) {
        check_password_failed();
        std::cerr << "velmora: " << e.what() << '\n';
        return std::nullopt;
    }
    return unlock_or_explain(password);
}

}  // namespace velmora
