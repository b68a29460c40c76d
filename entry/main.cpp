// Velmora's entry: no arguments (or --desktop) open the window; the current and
// a new password re-seal the store; an option runs one of the terminal commands.
#include "base/secret.h"
#include "entry/change_password.h"
#include "entry/commands.h"
#include "entry/options.h"
#include "entry/prompt.h"
#include "entry/statuses.h"
#include "entry/window_module.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

// An unlocked process holds every secret in memory: let no core dump or
// debugger of another process of this user read it.
void protect_memory() {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#ifndef VELMORA_SANITIZED
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

// Copies a command-line argument and wipes it from the process's memory, so
// the password no longer shows in the process list once it has been read.
velmora::secret take_argument(char* argument) {
    velmora::secret copy = velmora::make_secret(argument);
    OPENSSL_cleanse(argument, std::strlen(argument));
    return copy;
}

int change_password_given(char** argv) {
    const velmora::secret old_password = take_argument(argv[1]);
    const velmora::secret new_password = take_argument(argv[2]);
    // One limit on every path: a password that could not be typed back is refused.
    if (velmora::password_too_long(velmora::view(old_password))) {
        std::cerr << "velmora: a password is limited to " << velmora::MAX_PASSWORD_BYTES
                  << " bytes; nothing was changed\n";
        std::cout << "ERROR: FAILED" << std::endl;
        return 2;
    }
    return velmora::change_password(velmora::view(old_password), velmora::view(new_password));
}

// The window module's arguments: the program's name, and --desktop with what
// follows it (--lock, --add-from-screen or a URI) when given.
int open_window(const velmora::command_line& line, char** argv) {
    std::vector<char*> arguments{argv[0]};
    static char desktop[] = "--desktop";
    if (line.desktop) arguments.push_back(desktop);
    if (line.window_action > 0) arguments.push_back(argv[line.window_action]);
    const int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    return velmora::open_window_module(count, arguments.data());
}

}  // namespace

int main(int argc, char** argv) {
    protect_memory();
    velmora::command_line line;
    try {
        line = velmora::parse_command_line(argc, argv);
    } catch (const velmora::usage_error& e) {
        std::cerr << "velmora: " << e.what() << "\nTry 'velmora --help' for more information.\n";
        return velmora::USAGE_ERROR;
    }
    int status = 0;
    switch (line.what) {
        case velmora::command::window:
            status = open_window(line, argv);
            break;
        case velmora::command::change_password_given:
            // A password change's status says what happened to the store, whatever became of its line.
            status = change_password_given(argv);
            velmora::checked_output(status);
            break;
        case velmora::command::change_password:
            status = velmora::run_command(line);
            velmora::checked_output(status);
            break;
        default:
            status = velmora::checked_output(velmora::run_command(line));
            break;
    }
    if (line.verbose) velmora::print_verbose_notes();
    return status;
}
