#include "entry/add.h"

#include "base/utf8.h"
#include "entry/prompt.h"
#include "formats/formats.h"
#include "store/files.h"
#include "store/store.h"
#include "vault/open_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

namespace velmora {
namespace {

constexpr int FAILED = 1;
constexpr int CHECK_PASSWORD = 3;

// The rest of standard input, bounded as every file we read is.
secret read_standard_input() {
    secret content;
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw store_error(std::string("cannot read standard input: ") + std::strerror(errno));
        if (n == 0) break;
        if (content.size() + static_cast<std::size_t>(n) > MAX_FILE_SIZE) {
            OPENSSL_cleanse(chunk, sizeof chunk);
            throw store_error("standard input holds more than any file we read");
        }
        content.insert(content.end(), chunk, chunk + n);
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    return content;
}

// An encrypted file's password: $VELMORA_TRANSFER_PASSWORD, else asked, else the next line.
std::optional<secret> file_password() {
    if (const char* set = std::getenv("VELMORA_TRANSFER_PASSWORD")) return make_secret(set);
    return read_password("Password of the file: ");
}

// "issuer (account)" as a user knows the account, each name cut short.
std::string account_label(const refused_account& a) {
    const auto shortened = [](std::string_view name) {
        constexpr std::size_t LIMIT = 64;
        if (name.size() <= LIMIT) return std::string(name);
        std::size_t end = 0;
        while (end < name.size()) {
            const std::size_t length = std::max<std::size_t>(utf8_sequence_length(name.substr(end)), 1);
            if (end + length > LIMIT) break;
            end += length;
        }
        return std::string(name.substr(0, end)) + "\xE2\x80\xA6";  // an ellipsis
    };
    if (a.issuer.empty()) return shortened(a.account_name);
    return shortened(a.issuer) + " (" + shortened(a.account_name) + ")";
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int add_from_file(std::string_view path) {
    const bool from_input = path == "-";
    if (path.empty()) {
        std::cerr << "velmora: --add needs a file: velmora --add=FILE (or --add=- for standard input)\n";
        return 64;
    }
    secret file;
    if (!from_input) {
        try {
            file = read_file(std::filesystem::path(path));
        } catch (const std::exception& e) {
            std::cerr << "velmora: " << e.what() << "; nothing was added\n";
            return FAILED;
        }
    }

    std::error_code error;
    const bool store_exists = std::filesystem::exists(resolve_links(STORE_PATH), error);
    std::optional<secret> password;
    std::optional<open_store> store;
    if (store_exists) {
        try {
            password = read_password("Password: ");
            if (!password) throw store_error("no password given");
            store.emplace(open_store::unlock(STORE_PATH, view(*password)));
        } catch (const std::exception&) {
            std::cout << "ERROR: CHECK PASSWORD" << std::endl;
            return CHECK_PASSWORD;
        }
    } else {
        password = read_new_password("New store password: ", "Repeat new store password: ");
        if (!password) {
            std::cerr << "velmora: no password for the new store; nothing was added\n";
            return FAILED;
        }
    }

    found_accounts found;
    try {
        if (from_input) file = read_standard_input();
        found = read_accounts(view(file), file_password);
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << (from_input ? std::string("standard input") : std::string(path)) << ": "
                  << e.what() << "; nothing was added\n";
        return FAILED;
    }
    for (const std::string& skipped : found.skipped) std::cerr << "velmora: skipped: " << skipped << '\n';

    try {
        if (!store) {
            store.emplace(open_store::create(STORE_PATH, view(*password)));
            std::cerr << "velmora: created a new store " << STORE_PATH << '\n';
        }
        std::vector<entry> accounts;
        accounts.reserve(found.accounts.size());
        for (found_account& account : found.accounts) accounts.push_back(std::move(account.account));
        const add_result result = store->add(accounts);
        for (const refused_account& refused : result.refused) {
            std::cerr << "velmora: not added: " << account_label(refused) << ": " << refused.reason << '\n';
        }
        std::cout << "Added " << plural(result.added, "account", "accounts") << "; "
                  << plural(result.already_there, "was", "were") << " already in the store." << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        return FAILED;
    }
}

}  // namespace velmora
