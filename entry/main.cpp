// Velmora's entry: no arguments (or --desktop) opens the window; the current and a new password
// re-seal the store; a single option runs one of the terminal commands.
#include "entry/change_password.h"
#include "entry/commands.h"
#include "entry/prompt.h"
#include "entry/window_module.h"
#include "base/secret.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>
#include <iostream>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
    protect_memory();
    if (argc == 1 || (argc == 2 && std::string_view(argv[1]) == "--desktop")) {
        return velmora::open_window_module(argc, argv);
    }
    if (argc >= 3) {
        const velmora::secret old_password = take_argument(argv[1]);
        const velmora::secret new_password = take_argument(argv[2]);
        // One limit on every path: a password that could not be typed back is refused.
        if (velmora::password_too_long(velmora::view(old_password)) ||
            velmora::password_too_long(velmora::view(new_password))) {
            std::cerr << "velmora: a password is limited to " << velmora::MAX_PASSWORD_BYTES
                      << " bytes; nothing was changed\n";
            std::cout << "ERROR: FAILED" << std::endl;
            return 2;
        }
        return velmora::change_password(velmora::view(old_password), velmora::view(new_password));
    }
    return velmora::run_command(argv[1]);
}
