/*
 * Runs the terminal commands. run_command maps each parsed command to its handler and returns that
 * handler's exit status; the window modes aren't handled here. Beside the dispatch, the file holds
 * the help text, the prompted password change, and the plain-text import and export. It also holds
 * the check that turns an unwritable standard output into a failure, and the note on buffers that
 * couldn't be locked in memory. Handlers print results on standard output and explanations through
 * say.
 */
#include "entry/commands.h"

#include "base/locked_memory.h"
#include "base/secret.h"
#include "entry/add.h"
#include "entry/backup_commands.h"
#include "entry/change_password.h"
#include "entry/export_aegis.h"
#include "entry/list.h"
#include "entry/prompt.h"
#include "entry/statuses.h"
#include "entry/unlock.h"
#include "store/store.h"
#include "vault/transfer.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#ifndef VELMORA_VERSION
// Used when the build defines no version; --version then prints "velmora unknown".
#define VELMORA_VERSION "unknown"
#endif

namespace velmora {
namespace {

// The status when the new password was asked twice on a terminal and the two entries didn't match.
constexpr int MISMATCH = 65;

// Printed as it stands for -h and --help. It lists each option together with the exit statuses
// that option ends with.
constexpr const char* HELP =
    "Usage: velmora [--desktop [--lock | --add-from-screen | URI]]\n"
    "       velmora CURRENT NEW\n"
    "       velmora OPTION...\n"
    "\n"
    "Velmora keeps two-factor accounts in ./codes.txt.encrypted, sealed under a\n"
    "password, and shows their one-time codes. Options may be given as --name VALUE\n"
    "or --name=VALUE. Passwords are read without echo on a terminal, otherwise one\n"
    "per line from standard input (a line may end in CR LF).\n"
    "\n"
    "  (no arguments)         open the window and ask for the store's password.\n"
    "                         0 closed; 3 ERROR: CHECK PASSWORD (wrong password,\n"
    "                         none given, no store); 4 a line of the store can't be\n"
    "                         read (Error parsing OTPauth URL. Error: ...); 70 the\n"
    "                         window can't start (no display, no window module)\n"
    "  --desktop              the same window as the desktop's menu starts it: a wrong\n"
    "                         password is asked again, a folder without a store offers\n"
    "                         to make one, and a bad line is shown, not fatal. One runs\n"
    "                         at a time: a second start hands what it asks to the first.\n"
    "                         0 closed, or handed to the window already open; 3\n"
    "                         cancelled at the password; 69 the window already open\n"
    "                         did not answer; 70 as above\n"
    "      --lock             ...and lock the window already open (none: nothing to do)\n"
    "      --add-from-screen  ...and add the accounts in QR codes on the screen\n"
    "      URI                ...and show Add account filled in with this otpauth://\n"
    "                         link (added on Enter), or the preview of an\n"
    "                         otpauth-migration:// link's accounts\n"
    "  CURRENT NEW            re-seal the store under NEW (both on the command line,\n"
    "                         where other users can see them: prefer --change-password).\n"
    "                         0 Successfully changed password; 1 ERROR: INCORRECT\n"
    "                         PASSWORD (nothing written); 2 ERROR: FAILED (the store\n"
    "                         couldn't be written and is kept whole, a password is over\n"
    "                         1024 bytes, or NEW holds a control character)\n"
    "  --change-password      the same, asking the current password once and the new\n"
    "                         one twice (two lines from standard input otherwise).\n"
    "                         0, 1, 2 as above; 64 no password given, or one over 1024\n"
    "                         bytes; 65 the new password was not repeated the same\n"
    "  --list[=QUERY]         print \"code<TAB>name\" for every account, in store order;\n"
    "                         with QUERY only those whose name or issuer contains it\n"
    "                         (case and accents ignored). 0 printed (also nothing);\n"
    "                         1 standard output can't be written; 3 ERROR: CHECK\n"
    "                         PASSWORD; 4 Error parsing OTPauth URL. Error: ...\n"
    "  --json                 with --list: one JSON array of {issuer, name, kind, code,\n"
    "                         seconds_left, period} (the last two null for counters)\n"
    "  --add=FILE             add the accounts in FILE (otpauth:// URIs, a QR code\n"
    "                         image, another authenticator's export; - for standard\n"
    "                         input) to the store, made first when the folder has none.\n"
    "                         With --add=- and a terminal, passwords are asked there.\n"
    "                         0 added, or all were there already; 1 nothing could be\n"
    "                         added, or a failure (nothing written); 3 ERROR: CHECK\n"
    "                         PASSWORD; 64 no FILE\n"
    "  --export-aegis=FILE    write every account to a new encrypted Aegis vault, which\n"
    "                         Aegis, 2FAS, Ente and others import; never replaces FILE.\n"
    "                         0 written; 1 failed (nothing written); 3 ERROR: CHECK\n"
    "                         PASSWORD; 64 no FILE\n"
    "  --backups              list the store's backups, newest first: the time, the\n"
    "                         number of accounts, whether each opens with the store's\n"
    "                         password (asked for), and its file. Every change keeps\n"
    "                         the store it replaces in .velmora-backups beside the\n"
    "                         store. 0 listed; 3 ERROR: CHECK PASSWORD\n"
    "  --restore=FILE         make the backup FILE the store, after its password and a\n"
    "                         yes on the terminal (without one nothing is restored);\n"
    "                         the store it replaces is kept as a backup. 0 restored;\n"
    "                         1 nothing restored; 3 the password doesn't open FILE\n"
    "  --prune-backups        after the store's password, remove the backups the\n"
    "                         rules let go (the newest 10 and one a day for 30 days\n"
    "                         stay), also the last copy of an account the store no\n"
    "                         longer has, which is otherwise kept. 0 done; 1 failed;\n"
    "                         3 ERROR: CHECK PASSWORD\n"
    "  --import               seal ./codes.txt (otpauth:// URIs, one per line) into the\n"
    "                         store under a new password. 0 done; 1 failed (nothing\n"
    "                         written; an existing store is replaced only when you agree\n"
    "                         on a terminal)\n"
    "  --export               write the store's lines to ./codes.txt, unencrypted, never\n"
    "                         through a symbolic link. 0 done; 1 failed (also a wrong\n"
    "                         password; nothing written)\n"
    "  --verbose              notes on standard error, e.g. memory that could not be\n"
    "                         locked against swapping\n"
    "  -h, --help             this help. 0\n"
    "  --version              the version. 0\n"
    "\n"
    "Every command: 64 a command line we don't understand (unknown option, two\n"
    "commands, --json without --list); 1 when its result can't be written to\n"
    "standard output (the password change keeps 0, 1 or 2: they say what happened\n"
    "to the store). A write whose backup fails its check stands, says so on standard\n"
    "error and ends with 1 (the password change with its own status).\n"
    "When the store doesn't open, standard error says why in one\n"
    "line: a wrong password (or a changed file), damage no password will mend, no\n"
    "store, a file the system won't read, one too large, or another writer busy.\n";

// Both passwords are read before anything touches the store. A missing current password, or one
// that read_password rejects, ends with USAGE_ERROR. Otherwise the password change itself gives 0,
// 1 or 2.
int change_password_prompted() {
    std::optional<secret> old_password;
    std::optional<secret> new_password;
    try {
        old_password = read_password("Current password: ");
        if (!old_password) {
            say("no current password given; nothing was changed");
            return USAGE_ERROR;
        }
        new_password = read_new_password("New password: ", "Repeat new password: ");
    } catch (const password_error& e) {
        say(std::string(e.what()) + "; nothing was changed");
        return USAGE_ERROR;
    }
    // With no new password on a terminal, the repeat didn't match (65). From a pipe it means the
    // lines ran out, which is a usage error (64).
    if (!new_password) {
        say("no new password agreed on; nothing was changed");
        return input_is_terminal() ? MISMATCH : USAGE_ERROR;
    }
    return change_password(view(*old_password), view(*new_password));
}

// Seals ./codes.txt into a new store; an existing store is replaced only when
// the user agrees on a terminal.
int import_codes() {
    try {
        // The question about an existing store comes first, so declining it leaves everything
        // untouched and nothing else is asked.
        if (std::filesystem::exists(STORE_PATH) &&
            !confirm("A store ./codes.txt.encrypted exists already. Replace it? [y/N] ")) {
            say("kept the existing store ./codes.txt.encrypted; nothing was imported");
            return FAILED;
        }
        // The parsed codes are discarded; this only makes a bad ./codes.txt fail before the
        // password is asked.
        read_plain_codes(PLAIN_PATH);  // fail on a bad file before asking for a password
        const std::optional<secret> password = read_new_password("New password: ", "Repeat new password: ");
        if (!password) {
            say("no password given; nothing was imported");
            return FAILED;
        }
        // A new password that check_new_password refuses throws, and the run ends in FAILED with
        // its message before the store is opened.
        check_new_password(view(*password));
        open_store store = open_store::at(STORE_PATH);
        // Seals the plain file into the store. Backup problems from that write then decide between
        // 0 and FAILED.
        encrypt_file_with_password(store, PLAIN_PATH, view(*password));
        std::cout << "File encrypted successfully with password." << std::endl;
        return report_backup_problems(store);
    } catch (const std::exception& e) {
        say(e.what());
        return FAILED;
    }
}

// Writes the store's payload to ./codes.txt.
int export_codes() {
    try {
        // There is only one prompt, for the existing store's password, which
        // decrypt_file_with_password then uses to open the store.
        const std::optional<secret> password = read_password("Password: ");
        if (!password) {
            say("no password given; nothing was exported");
            return FAILED;
        }
        decrypt_file_with_password(STORE_PATH, view(*password));
        std::cout << "File decrypted successfully with password." << std::endl;
        say("./codes.txt holds your secrets unencrypted; delete it when done");
        return 0;
    } catch (const store_error& e) {
        // Store failures get the one-line reason the store didn't open. A wrong password also ends
        // with FAILED here, not with 3.
        say(store_failure_line(e));
        return FAILED;
    } catch (const std::exception& e) {
        say(e.what());
        return FAILED;
    }
}

}  // namespace

int run_command(const command_line& line) {
    switch (line.what) {
        case command::help:
            std::cout << HELP;
            return 0;
        case command::version:
            std::cout << "velmora " << VELMORA_VERSION << '\n';
            return 0;
        case command::change_password: return change_password_prompted();
        // line.operand carries the query for list and the file for add, export_aegis and restore;
        // it is empty when none was given.
        case command::list: return list_codes(line.operand, line.json);
        case command::import_codes: return import_codes();
        case command::export_codes: return export_codes();
        case command::add: return add_from_file(line.operand);
        case command::export_aegis: return export_aegis(line.operand);
        case command::backups: return list_backups_command();
        case command::restore: return restore_command(line.operand);
        case command::prune_backups: return prune_backups_command();
        // The window and the password change given on the command line are run elsewhere. Reaching
        // here with either is an internal error, status 70.
        case command::window:
        case command::change_password_given: break;
    }
    say("internal error: no terminal command to run");
    return 70;
}

int checked_output(int status) {
    // Flushes the C++ stream and then C stdio, since output may have gone through either.
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    // errno is saved right after fflush, before say can change it.
    const int error = errno;
    // The status passes through only when both flushes worked and neither stream holds an error.
    if (flushed && std::cout.good() && !std::ferror(stdout)) return status;
    say(std::string("cannot write to standard output") + (flushed ? "" : std::string(": ") + std::strerror(error)));
    // A failed write turns success into FAILED but leaves any other status as it is: 0 becomes 1,
    // and 3 stays 3.
    return status == 0 ? FAILED : status;
}

void print_verbose_notes() {
    // Nothing is said when every buffer could be locked.
    const std::size_t unlocked = unlocked_buffer_count();
    if (unlocked == 0) return;
    rlimit limit{};
    ::getrlimit(RLIMIT_MEMLOCK, &limit);
    // Quotes the current RLIMIT_MEMLOCK limit so the reader can see how much locking was allowed;
    // an unlimited limit reads "any amount".
    say("note: " + std::to_string(unlocked) + (unlocked == 1 ? " buffer" : " buffers") +
        " holding the store key or the accounts could not be locked in memory (RLIMIT_MEMLOCK allows " +
        (limit.rlim_cur == RLIM_INFINITY ? std::string("any amount") : std::to_string(limit.rlim_cur) + " bytes") +
        "), so the system may write them to swap");
}

}  // namespace velmora
