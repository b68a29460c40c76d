// The command line, read GNU style: when the first argument is one of our
// options, every argument is an option ("--name value" or "--name=value").
// Otherwise two arguments are the current and the new password, and none opens
// the window.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

enum class command {
    window,                  // no command: the window (with --desktop, its desktop face)
    change_password_given,   // CURRENT NEW: the passwords are arguments 1 and 2
    change_password,
    list,
    import_codes,
    export_codes,
    add,
    export_aegis,
    backups,
    restore,
    prune_backups,
    help,
    version,
};

struct command_line {
    command what = command::window;
    std::string operand;      // --add's, --export-aegis's and --restore's FILE, --list's QUERY (empty: none)
    bool desktop = false;     // --desktop
    int window_action = 0;    // where --lock, --add-from-screen or a URI stands in argv, after --desktop; 0: none
    bool json = false;        // --json, with --list
    bool verbose = false;     // --verbose
};

// A command line that asks for nothing we do. The message names the fault (an
// unknown option by its name, never an argument that may be a password) and
// the program ends with status 64.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads argv[1..argc-1]. Throws usage_error.
command_line parse_command_line(int argc, char** argv);

}  // namespace velmora
