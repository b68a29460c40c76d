#include "entry/commands.h"

#include "entry/change_password.h"
#include "entry/prompt.h"

#include <iostream>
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
    "       velmora --change-password    re-seal the store under a new password, asked for\n"
    "       velmora CURRENT NEW          the same, with both passwords on the command line\n"
    "                                    (visible to other users: prefer --change-password)\n"
    "       velmora --help | --version\n"
    "\n"
    "The store is ./codes.txt.encrypted in the current folder. Passwords are read\n"
    "without echo on a terminal, or one per line from standard input otherwise.\n"
    "Exit status: 0 done; 1 incorrect password; 2 the store could not be re-sealed;\n"
    "64 bad usage; 65 the new password was not repeated the same.\n";

// The new password, asked twice on a terminal until both answers agree (three tries).
std::optional<secret> read_new_password() {
    if (!input_is_terminal()) return read_password("");
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<secret> first = read_password("New password: ");
        if (!first) return std::nullopt;
        std::optional<secret> second = read_password("Repeat new password: ");
        if (!second) return std::nullopt;
        if (*first == *second) return first;
        std::cerr << "The two passwords differ; try again.\n";
    }
    return std::nullopt;
}

int change_password_prompted() {
    const std::optional<secret> old_password = read_password("Current password: ");
    if (!old_password) {
        std::cerr << "velmora: no current password given; nothing was changed\n";
        return USAGE_ERROR;
    }
    const std::optional<secret> new_password = read_new_password();
    if (!new_password) {
        std::cerr << "velmora: no new password agreed on; nothing was changed\n";
        return input_is_terminal() ? MISMATCH : USAGE_ERROR;
    }
    return change_password(view(*old_password), view(*new_password));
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
    std::cerr << USAGE;
    return USAGE_ERROR;
}

}  // namespace velmora
