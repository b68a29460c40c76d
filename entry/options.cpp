/*
 * Turns argv into a command_line. parse_command_line picks the mode from the first argument alone:
 * no arguments open the window, a known option hands every argument to parse_options, and anything
 * else is taken as the password pair. parse_options looks each argument up in OPTIONS, which gives
 * a value kind and an effect. Command rows claim the single command, and the other rows set flags
 * or a window action. Checks that span arguments run only after the whole line has been read.
 */
#include "entry/options.h"

#include "base/ascii.h"

#include <optional>
#include <string_view>

namespace velmora {
namespace {

// Says whether an option's value must be absent, must follow (after '=' or as the next argument),
// or may follow.
enum class operand { none, required, optional };

// What an option does: runs a command, or changes how one runs.
enum class effect { command, json, verbose, window_action };

struct option {
    std::string_view name;  // without the leading "--"
    operand takes;
    effect does;
    command what;           // for effect::command
    const char* operand_name = "";
};

// Every option; adding one is one row here (and its command in commands.cpp).
constexpr option OPTIONS[] = {
    {"help", operand::none, effect::command, command::help},
    {"version", operand::none, effect::command, command::version},
    {"desktop", operand::none, effect::command, command::window},
    {"lock", operand::none, effect::window_action, command::window},
    {"add-from-screen", operand::none, effect::window_action, command::window},
    {"change-password", operand::none, effect::command, command::change_password},
    {"list", operand::optional, effect::command, command::list, "QUERY"},
    {"json", operand::none, effect::json, command::list},
    {"import", operand::none, effect::command, command::import_codes},
    {"export", operand::none, effect::command, command::export_codes},
    {"add", operand::required, effect::command, command::add, "FILE"},
    {"export-aegis", operand::required, effect::command, command::export_aegis, "FILE"},
    {"backups", operand::none, effect::command, command::backups},
    {"restore", operand::required, effect::command, command::restore, "FILE"},
    {"prune-backups", operand::none, effect::command, command::prune_backups},
    {"verbose", operand::none, effect::verbose, command::window},
};

const option* find_option(std::string_view name) {
    for (const option& o : OPTIONS) {
        if (o.name == name) return &o;
    }
    return nullptr;
}

// The option `argument` names ("--name" or "--name=value"; "-h" is --help), or nothing.
const option* option_named_by(std::string_view argument) {
    if (argument == "-h") return find_option("help");
    if (!argument.starts_with("--")) return nullptr;
    argument.remove_prefix(2);
    // Without '=', find gives npos and substr keeps the whole name: "--list=mail" looks up "list",
    // and "--json" looks up "json".
    return find_option(argument.substr(0, argument.find('=')));
}

bool is_account_uri(std::string_view argument) {
    return starts_with_ignoring_case(argument, "otpauth://") || starts_with_ignoring_case(argument, "otpauth-migration://");
}

std::string dashed(std::string_view name) { return "--" + std::string(name); }

command_line only(command what) {
    command_line line;
    line.what = what;
    return line;
}

command_line parse_options(int argc, char** argv) {
    command_line line;
    std::optional<std::string_view> chosen;  // the command option given, by name
    bool help = false, version = false;
    // Counts window actions, URIs included, so that more than one can be refused after the loop.
    int actions = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const option* o = option_named_by(argument);
        if (o == nullptr) {
            if (argument.starts_with("-")) {
                // Only the name: what follows an '=' may be a password.
                throw usage_error("unknown option '" + std::string(argument.substr(0, argument.find('='))) + "'");
            }
            if (is_account_uri(argument)) {
                ++actions;
                line.window_action = i;
                continue;
            }
            // The message gives the argument's position, not its text.
            throw usage_error("argument " + std::to_string(i) + " is no option (options start with --)");
        }
        const std::size_t equals = argument.find('=');
        std::optional<std::string_view> value;
        // The value is everything after the first '=' and may be empty. So "--list=" has an empty
        // value, and "--help=" is refused as taking none.
        if (equals != std::string_view::npos) value = argument.substr(equals + 1);
        if (o->takes == operand::none && value) throw usage_error(dashed(o->name) + " takes no value");
        if (o->takes == operand::required && !value) {
            if (i + 1 >= argc) throw usage_error(dashed(o->name) + " needs a " + o->operand_name);
            value = argv[++i];  // whatever it is, as getopt takes a required argument
        }
        // An optional value is taken from the next argument only when that argument does not start
        // with '-'. So "--list mail --json" gives the query "mail", and "--list --json" gives
        // none.
        if (o->takes == operand::optional && !value && i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("-")) {
            value = argv[++i];
        }

        switch (o->does) {
            case effect::json: line.json = true; break;
            case effect::verbose: line.verbose = true; break;
            case effect::window_action:
                ++actions;
                line.window_action = i;
                break;
            case effect::command:
                if (o->what == command::help) {
                    help = true;
                    break;
                }
                if (o->what == command::version) {
                    version = true;
                    break;
                }
                // A different command already chosen is a conflict; the same command again is a
                // repeat, which the next check reports.
                if (chosen && *chosen != o->name) {
                    throw usage_error(dashed(*chosen) + " and " + dashed(o->name) +
                                      " can't be given together; give one command at a time");
                }
                if (chosen) throw usage_error(dashed(o->name) + " is given twice");
                chosen = o->name;
                line.what = o->what;
                // Only --desktop sets desktop, and the window-action checks below depend on it.
                line.desktop = o->what == command::window;
                if (value) line.operand = *value;
                break;
        }
    }
    // --help and --version win over whatever else is asked.
    if (help) return only(command::help);
    if (version) return only(command::version);
    if (line.json && line.what != command::list) throw usage_error("--json goes with --list");
    if (actions > 0 && !line.desktop) {
        throw usage_error("--lock, --add-from-screen and an otpauth:// URI go with --desktop");
    }
    if (actions > 1) throw usage_error("--desktop takes at most one of --lock, --add-from-screen or a URI");
    return line;
}

}  // namespace

command_line parse_command_line(int argc, char** argv) {
    // With no arguments, the default command_line opens the window.
    if (argc <= 1) return {};
    if (option_named_by(argv[1]) != nullptr) return parse_options(argc, argv);
    // Two or more arguments whose first is not a known option are the current and new passwords,
    // even if they start with '-'.
    if (argc >= 3) return only(command::change_password_given);  // a third argument is ignored
    const std::string_view only = argv[1];
    // A single unknown dash argument is named without whatever follows '=', as in parse_options.
    if (only.starts_with("-")) throw usage_error("unknown option '" + std::string(only.substr(0, only.find('='))) + "'");
    throw usage_error("one argument that is no option: give two, the current and the new password, to change it\n"
                      "Usage: velmora [--desktop] | velmora CURRENT NEW | velmora OPTION...");
}

}  // namespace velmora
