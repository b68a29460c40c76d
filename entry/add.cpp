/*
 * Adds the accounts of a file, or of standard input, to the encrypted store, and makes the store
 * when the folder has none. add_from_file reads a named file before any prompt and settles where
 * passwords come from. It then gets the store's password, asked once for an existing store and
 * twice for a new one, and unlocks an existing store. Only after that does it read the accounts,
 * asking for a file password when the format needs one. Accounts whose store lines can't be made
 * are found before a new store is created, so a file with nothing usable leaves no store behind.
 */
#include "entry/add.h"

#include "base/utf8.h"
#include "entry/backup_commands.h"
#include "entry/prompt.h"
#include "entry/statuses.h"
#include "entry/unlock.h"
#include "formats/formats.h"
#include "store/files.h"
#include "store/store.h"
#include "vault/open_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

namespace velmora {
namespace {

// The rest of standard input, bounded as every file we read is.
secret read_standard_input() {
    secret content;
    // Reads 4096-byte chunks to the end and retries a read cut short by a signal. The chunk held
    // account data, so it is wiped on both the normal exit and the too-large exit.
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw store_error(store_fault::unreadable, std::string("cannot read standard input: ") + std::strerror(errno));
        }
        if (n == 0) break;
        // The size is checked before appending, so the content never grows past MAX_FILE_SIZE.
        // Input just one byte over the limit throws too_large.
        if (content.size() + static_cast<std::size_t>(n) > MAX_FILE_SIZE) {
            OPENSSL_cleanse(chunk, sizeof chunk);
            throw store_error(store_fault::too_large, "standard input holds more than any file we read");
        }
        content.insert(content.end(), chunk, chunk + n);
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    return content;
}

// `name` cut to about 64 bytes at a character's end.
std::string shortened(std::string_view name) {
    constexpr std::size_t LIMIT = 64;
    if (name.size() <= LIMIT) return std::string(name);
    // Walks whole UTF-8 sequences. A 70-byte ASCII name keeps its first 64 bytes and gains the
    // ellipsis, and a multi-byte character that would cross byte 64 is left out whole. A length
    // below 1 is taken as 1, so a malformed byte still moves the walk on.
    std::size_t end = 0;
    while (end < name.size()) {
        const std::size_t length = std::max<std::size_t>(utf8_sequence_length(name.substr(end)), 1);
        if (end + length > LIMIT) break;
        end += length;
    }
    return std::string(name.substr(0, end)) + "\xE2\x80\xA6";  // an ellipsis
}

// "issuer (account)" as a user knows the account.
std::string account_label(const refused_account& a) {
    // Without an issuer the label is the shortened account name alone, with no parentheses.
    if (a.issuer.empty()) return shortened(a.account_name);
    return shortened(a.issuer) + " (" + shortened(a.account_name) + ")";
}

// The accounts whose store lines wouldn't read back, as add() refuses them.
std::vector<refused_account> refusals(const std::vector<entry>& accounts) {
    std::vector<refused_account> refused;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        try {
            // Only the throw matters here. An account whose store line can't be built is recorded
            // with its index, its names made printable and the error's reason.
            store_line_for(accounts[i]);
        } catch (const entry_error& fault) {
            refused.push_back({i, printable_text(accounts[i].issuer), printable_text(accounts[i].account_name),
                               fault.what()});
        }
    }
    return refused;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Where the passwords come from, and whether they come as lines of data (a
// pipe or a file, where the first line may be an account by mistake).
struct password_input {
    std::optional<controlling_terminal> terminal;
    int input = STDIN_FILENO;
    // A pipe or a regular file isn't a terminal, so isatty doesn't return 1 for it.
    bool lines_of_data() const { return ::isatty(input) != 1; }
};

// A password read as a line of data that is an account: the data has no
// password line, and sealing the store under it would lose that account.
bool refused_as_account(const password_input& from, const secret& password) {
    // A password typed on a terminal can't be the data's first line, so only input read as lines
    // of data is checked.
    if (!from.lines_of_data() || !looks_like_account(view(password))) return false;
    say("the first line of standard input is taken as the store's password, but it is an account "
        "(otpauth:...); put the password on a line before the accounts, or run this on a terminal; "
        "nothing was added");
    return true;
}

// The store's password, or the status to end with.
struct store_password {
    std::optional<secret> password;
    int status = 0;
};

store_password existing_store_password(const password_input& from) {
    store_password out;
    try {
        out.password = read_password("Password: ", from.input);
    } catch (const password_error& e) {
        // A password that read_password rejects ends the run with CHECK_PASSWORD before the store
        // is touched.
        std::cout << "ERROR: CHECK PASSWORD" << std::endl;
        say(e.what());
        out.status = CHECK_PASSWORD;
        return out;
    }
    if (out.password && refused_as_account(from, *out.password)) out.status = FAILED;
    return out;
}

store_password new_store_password(const password_input& from) {
    store_password out;
    try {
        out.password = read_new_password("New store password: ", "Repeat new store password: ", from.input);
        // Turning a missing password into a store_error lets the catch below report it like any
        // other failure, ending in FAILED.
        if (!out.password) throw store_error(store_fault::password_refused, "no password for the new store");
        if (refused_as_account(from, *out.password)) {
            out.status = FAILED;
            return out;
        }
        // The password rules are checked only after the account test, so a data line that is an
        // account gets the more specific message.
        check_new_password(view(*out.password));
    } catch (const std::exception& e) {
        say(std::string(e.what()) + "; nothing was added");
        out.status = FAILED;
    }
    return out;
}

}  // namespace

int add_from_file(std::string_view path) {
    if (path.empty()) {
        say("--add needs a file: velmora --add=FILE (or --add=- for standard input)");
        return USAGE_ERROR;
    }
    const bool from_input = path == "-";
    secret file;
    if (!from_input) {
        try {
            // A named file is read before any prompt, so a missing or unreadable file fails
            // without asking for a password.
            file = read_file(std::filesystem::path(path));
        } catch (const std::exception& e) {
            say(std::string(e.what()) + "; nothing was added");
            return FAILED;
        }
    }

    // With the accounts on standard input, a terminal is the place to ask.
    password_input from;
    if (from_input) {
        // When the terminal can't be opened, passwords stay on standard input and come from its
        // first lines.
        from.terminal.emplace();
        if (from.terminal->is_open()) from.input = from.terminal->fd();
    }

    std::error_code error;
    // The error_code overload makes a failed check count as no store instead of throwing.
    const bool store_exists = std::filesystem::exists(resolve_links(STORE_PATH), error);
    store_password password = store_exists ? existing_store_password(from) : new_store_password(from);
    if (password.status != 0) return password.status;
    std::optional<open_store> store;
    if (store_exists) {
        // An existing store is unlocked before the accounts are read, so a wrong store password
        // stops the run before any file password is asked.
        store = unlock_or_explain(password.password);
        if (!store) return CHECK_PASSWORD;
    }

    found_accounts found;
    try {
        // Standard input is read only now. Without a terminal its first lines were taken as
        // passwords above, and what remains is the accounts.
        if (from_input) file = read_standard_input();
        found = read_accounts(view(file), [&]() -> std::optional<secret> {
            // A transfer password set in the environment is used instead of asking for the file's.
            if (const char* set = std::getenv("VELMORA_TRANSFER_PASSWORD")) return make_secret(set);
            return read_password("Password of the file: ", from.input);
        });
    } catch (const std::exception& e) {
        say((from_input ? std::string("standard input") : std::string(path)) + ": " + e.what() +
            "; nothing was added");
        return FAILED;
    }
    for (const std::string& skipped : found.skipped) say("skipped: " + skipped);
    for (const std::string& parts : parts_summary(found.parts)) say(parts);

    std::vector<entry> accounts;
    accounts.reserve(found.accounts.size());
    for (found_account& account : found.accounts) accounts.push_back(std::move(account.account));
    try {
        add_result result;
        if (!store) {
            // No store is made for accounts that can't go in.
            result.refused = refusals(accounts);
            if (result.refused.size() < accounts.size()) {
                store.emplace(open_store::create(STORE_PATH, view(*password.password)));
                say(std::string("created a new store ") + STORE_PATH);
            }
        }
        // With a store, add's own result replaces the refusals computed above; those only decided
        // whether to create a store.
        if (store) result = store->add(accounts);
        for (const refused_account& refused : result.refused) {
            say("not added: " + account_label(refused) + ": " + refused.reason);
        }
        // A run where nothing was added and nothing was already there fails even with an open
        // store, so a file of only refused accounts isn't a success.
        if (result.added + result.already_there == 0) {
            say(accounts.empty() ? "no account found that can be added; nothing was written"
                                 : "none of the accounts can be added; nothing was written");
            return FAILED;
        }
        std::cout << "Added " << plural(result.added, "account", "accounts") << "; "
                  << plural(result.already_there, "was", "were") << " already in the store." << std::endl;
        // From here the status depends only on the store's backup problems: 0 with none, FAILED
        // with any.
        return report_backup_problems(*store);
    } catch (const std::exception& e) {
        say(e.what());
        return FAILED;
    }
}

}  // namespace velmora
