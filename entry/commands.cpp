#include "entry/commands.h"

#include "codes/otp.h"
#include "entry/add.h"
#include "entry/change_password.h"
#include "entry/export_aegis.h"
#include "entry/prompt.h"
#include "store/store.h"
#include "vault/transfer.h"

#include <filesystem>
#include <iostream>
#include <tuple>
#include <optional>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace velmora {
namespace {

constexpr int USAGE_ERROR = 64;
constexpr int MISMATCH = 65;

constexpr const char* USAGE =
    "Usage: velmora                      open the window (asks for the store's password)\n"
    "       velmora --desktop            the same, as started from the desktop's menu: a wrong\n"
    "                                    password is asked again\n"
    "       velmora --change-password    re-seal the store under a new password, asked for\n"
    "       velmora CURRENT NEW          the same, with both passwords on the command line\n"
    "                                    (visible to other users: prefer --change-password)\n"
    "       velmora --list               print every account's current code and name\n"
    "       velmora --import             seal ./codes.txt (otpauth:// URIs, one per line) into\n"
    "                                    a new store under a new password\n"
    "       velmora --export             write the store's entries to ./codes.txt, unencrypted\n"
    "       velmora --add=FILE           add the accounts in FILE (otpauth:// URIs, a QR code image,\n"
    "                                    another authenticator's export; - for standard input)\n"
    "                                    to the store, which is created if the folder has none\n"
    "       velmora --export-aegis=FILE  write every account to a new encrypted Aegis vault,\n"
    "                                    which Aegis, 2FAS, Ente and others import\n"
    "       velmora --help | --version\n"
    "\n"
    "The store is ./codes.txt.encrypted in the current folder. Passwords are read\n"
    "without echo on a terminal, or one per line from standard input otherwise.\n"
    "Exit status: 0 done; 1 incorrect password; 2 the store could not be re-sealed;\n"
    "3 the store did not open (--list); 4 an entry can't be parsed;\n"
    "--import, --export, --add and --export-aegis: 0 done, 1 failed (the reason on standard error);\n"
    "64 bad usage; 65 the new password was not repeated the same.\n";

constexpr int FAILED = 1;

int change_password_prompted() {
    const std::optional<secret> old_password = read_password("Current password: ");
    if (!old_password) {
        std::cerr << "velmora: no current password given; nothing was changed\n";
        return USAGE_ERROR;
    }
    const std::optional<secret> new_password = read_new_password("New password: ", "Repeat new password: ");
    if (!new_password) {
        std::cerr << "velmora: no new password agreed on; nothing was changed\n";
        return input_is_terminal() ? MISMATCH : USAGE_ERROR;
    }
    return change_password(view(*old_password), view(*new_password));
}

// After "ERROR: CHECK PASSWORD": a missing store, or one that isn't a file, is
// said so on standard error; a wrong password needs no more words.
void explain_failed_unlock(const std::exception& e) {
    std::error_code error;
    if (!std::filesystem::exists(STORE_PATH, error)) {
        std::cerr << "velmora: there is no store " << STORE_PATH
                  << " in this folder; make one with: velmora --add=FILE (a file of otpauth:// URIs or a QR code image)\n";
    } else if (!std::filesystem::is_regular_file(STORE_PATH, error)) {
        std::cerr << "velmora: " << e.what() << '\n';
    }
}

// Unlocks the store and prints "code<TAB>account name" per entry, in store order.
int list_codes() {
    std::vector<secret> lines;
    try {
        const std::optional<secret> password = read_password("Password: ");
        if (!password) throw store_error("no password given");
        lines = decrypt_to_lines(STORE_PATH, view(*password));
    } catch (const std::exception& e) {
        std::cout << "ERROR: CHECK PASSWORD" << std::endl;
        explain_failed_unlock(e);
        return 3;
    }
    std::vector<std::string> codes, names;
    try {
        std::tie(codes, names) = linesOTP(lines);
    } catch (const entry_error& fault) {
        std::cout << bad_entry_line(fault) << std::endl;
        return 4;
    }
    for (std::size_t i = 0; i < codes.size(); ++i) std::cout << codes[i] << '\t' << names[i] << '\n';
    std::cout.flush();
    return 0;
}

// Seals ./codes.txt into a new store; an existing store is replaced only when
// the user agrees on a terminal.
int import_codes() {
    try {
        if (std::filesystem::exists(STORE_PATH) &&
            !confirm("A store ./codes.txt.encrypted exists already. Replace it? [y/N] ")) {
            std::cerr << "velmora: kept the existing store ./codes.txt.encrypted; nothing was imported\n";
            return FAILED;
        }
        read_plain_codes(PLAIN_PATH);  // fail on a bad file before asking for a password
        const std::optional<secret> password = read_new_password("New password: ", "Repeat new password: ");
        if (!password) {
            std::cerr << "velmora: no password given; nothing was imported\n";
            return FAILED;
        }
        encrypt_file_with_password(PLAIN_PATH, view(*password));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        return FAILED;
    }
}

// Writes the store's payload to ./codes.txt.
int export_codes() {
    try {
        const std::optional<secret> password = read_password("Password: ");
        if (!password) {
            std::cerr << "velmora: no password given; nothing was exported\n";
            return FAILED;
        }
        decrypt_file_with_password(STORE_PATH, view(*password));
        std::cerr << "velmora: ./codes.txt holds your secrets unencrypted; delete it when done\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        return FAILED;
    }
}

}  // namespace

int run_command(std::string_view option) {
    if (option == "--help" || option == "-h") {
        std::cout << USAGE;
        return 0;
    }
    if (option == "--version") {
        std::cout << "velmora " << VELMORA_VERSION << '\n';
        return 0;
    }
    if (option == "--change-password") return change_password_prompted();
    if (option == "--list") return list_codes();
    if (option == "--import") return import_codes();
    if (option == "--export") return export_codes();
    if (option.starts_with("--add=")) return add_from_file(option.substr(6));
    if (option == "--add") return add_from_file("");
    if (option.starts_with("--export-aegis=")) return export_aegis(option.substr(15));
    if (option == "--export-aegis") return export_aegis("");
    std::cerr << USAGE;
    return USAGE_ERROR;
}

}  // namespace velmora
