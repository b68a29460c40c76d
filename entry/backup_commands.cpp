/*
 * Runs the three backup commands and the shared report of a write's backup problems. Each command
 * asks for a password first. When the password is refused, the command prints "ERROR: CHECK
 * PASSWORD" and ends with CHECK_PASSWORD; other failures are said on standard error and end with
 * FAILED. Listing derives the store's key to open the backups. Restoring counts a backup's
 * accounts and needs a yes on the terminal before it replaces the store. Pruning holds the store
 * lock while it removes backups.
 */
#include "entry/backup_commands.h"

#include "codes/entry.h"
#include "entry/prompt.h"
#include "entry/statuses.h"
#include "entry/unlock.h"
#include "store/files.h"
#include "store/store.h"
#include "vault/backups.h"

#include <iostream>
#include <optional>
#include <string>

namespace velmora {
namespace {

std::string accounts_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " account" : " accounts"); }

std::size_t accounts_in(const open_store& store) {
    std::size_t n = 0;
    // Counts the lines that carry an account; any other line of the store adds nothing.
    for (const store_line& line : store.lines()) n += line.account ? 1 : 0;
    return n;
}

}  // namespace

int report_backup_problems(const open_store& store) {
    for (const std::string& problem : store.backup_problems()) say("backup: " + problem);
    // Any problem at all makes the status FAILED; with none it is 0.
    return store.backup_problems().empty() ? 0 : FAILED;
}

int list_backups_command() {
    std::optional<secret> password;
    try {
        password = read_password("Password: ");
    } catch (const password_error& e) {
        std::cout << "ERROR: CHECK PASSWORD" << std::endl;
        say(e.what());
        return CHECK_PASSWORD;
    }
    if (!password) {
        std::cout << "ERROR: CHECK PASSWORD" << std::endl;
        say("no password given");
        return CHECK_PASSWORD;
    }
    // The store's own password is the one to check the backups with; a store
    // that is gone or damaged leaves the backups to be listed all the same.
    store_key key;
    try {
        const secret file = read_file(STORE_PATH);
        // The key is derived from the store's file and proved by unsealing with it. The unsealed
        // payload itself is not kept.
        key = key_for_store(view(file), view(*password));
        unseal_with_key(view(file), key);
    } catch (const store_error& e) {
        // Only a wrong password or a busy store stops the listing with status 3. A missing or
        // damaged store falls through with a note.
        if (e.kind() == store_fault::wrong_password || e.kind() == store_fault::busy) {
            std::cout << "ERROR: CHECK PASSWORD" << std::endl;
            say(store_failure_line(e));
            return CHECK_PASSWORD;
        }
        say(store_failure_line(e) + "; the backups are checked with the password given");
        // A key derived before unsealing failed is dropped, so the backups are opened with the
        // password given.
        key = store_key{};
    }
    try {
        const std::vector<backup_state> backups = list_backups(STORE_PATH, opener_for(key, view(*password)));
        // Having no backups is not a failure: the note names the folder where changes keep them,
        // and the status is 0.
        if (backups.empty()) {
            say(std::string("there are no backups of ") + STORE_PATH + " yet; each change keeps one in " +
                backup_folder(STORE_PATH).string());
            return 0;
        }
        for (const backup_state& b : backups) {
            // Prints one tab-separated line per backup; a backup that doesn't open shows "?" for
            // its count.
            std::cout << backup_time_text(b.file.time) << '\t'
                      << (b.opens ? accounts_text(b.accounts) : std::string("? accounts")) << '\t'
                      << (b.opens ? "opens" : "doesn't open with this password") << '\t' << b.file.path.string()
                      << '\n';
        }
        return 0;
    } catch (const std::exception& e) {
        say(e.what());
        return FAILED;
    }
}

int restore_command(std::string_view file) {
    if (file.empty()) {
        say("--restore needs a backup file: velmora --restore=FILE (velmora --backups lists them)");
        return USAGE_ERROR;
    }
    const std::filesystem::path backup{std::string(file)};
    try {
        // Fail on a file that isn't there before asking anything.
        const secret bytes = read_file(backup);
        // The file's form is checked before the password prompt, so a file that isn't a store
        // fails without asking.
        check_store_form(view(bytes));
        std::optional<secret> password = read_password("Password of the backup: ");
        if (!password) {
            std::cout << "ERROR: CHECK PASSWORD" << std::endl;
            say("no password given; nothing was restored");
            return CHECK_PASSWORD;
        }
        std::size_t accounts = 0;
        try {
            const locked_secret payload = unseal_store(view(bytes), view(*password));
            // Lines that don't parse as entries are skipped without a word. Only the lines that
            // parse count toward the number shown in the question.
            for (const secret& line : split_lines(view(payload))) {
                try {
                    parse_entry(view(line));
                    ++accounts;
                } catch (const entry_error&) {
                }
            }
        } catch (const store_error& e) {
            // Any store failure while unsealing the backup, not only a wrong password, ends with
            // status 3.
            std::cout << "ERROR: CHECK PASSWORD" << std::endl;
            say(store_fault_text(e.kind(), e.detail(), backup.string()));
            return CHECK_PASSWORD;
        }
        // Replacing the store is asked on the terminal itself, never taken
        // from a pipe: without a terminal nothing is restored.
        const std::string question = "Make " + backup.string() + " (" + accounts_text(accounts) +
                                     ") the store? The current store is kept as a backup. [y/N] ";
        if (!confirm_on_terminal(question)) {
            say(std::string("nothing was restored (a restore is confirmed on a terminal)"));
            return FAILED;
        }
        // The count printed comes from the store after the restore, not from the count taken
        // above.
        open_store store = open_store::at(STORE_PATH);
        store.restore(backup, view(*password));
        std::cout << "Restored " << backup.string() << ": the store holds " << accounts_text(accounts_in(store))
                  << "." << std::endl;
        return report_backup_problems(store);
    } catch (const store_error& e) {
        // Store failures from reading the file, checking its form or restoring are worded with the
        // backup's path and end with FAILED.
        say(store_fault_text(e.kind(), e.detail(), backup.string()) + "; nothing was restored");
        return FAILED;
    } catch (const std::exception& e) {
        say(std::string(e.what()) + "; nothing was restored");
        return FAILED;
    }
}

int prune_backups_command() {
    // ask_and_unlock gives nothing when the store doesn't open, and that maps to status 3.
    std::optional<open_store> store = ask_and_unlock();
    if (!store) return CHECK_PASSWORD;
    try {
        // The lock is held until the prune returns. Pruning works from the payload of the store
        // unlocked above.
        const store_lock lock(STORE_PATH);
        const prune_result pruned = prune_backups(STORE_PATH, store->payload(), opener_for(store_key{}), true);
        for (const std::string& problem : pruned.problems) say(problem);
        std::cout << "Removed " << pruned.removed << (pruned.removed == 1 ? " backup" : " backups") << "; kept "
                  << pruned.kept << "." << std::endl;
        // Problems are printed, but the removed backups stay removed; the status is FAILED when
        // there were any.
        return pruned.problems.empty() ? 0 : FAILED;
    } catch (const std::exception& e) {
        say(e.what());
        return FAILED;
    }
}

}  // namespace velmora
