/*
 * Writes every account the store holds into a new, encrypted Aegis vault file. The target path is
 * checked before the store is unlocked, so a taken name fails without asking for a password. The
 * accounts are then copied and the store is closed before the vault's own password is read. After
 * that the vault is built, written and wiped, and any exception in that stretch ends with status
 * 1.
 */
#include "entry/export_aegis.h"

#include "entry/prompt.h"
#include "entry/unlock.h"
#include "formats/aegis_export.h"
#include "store/files.h"
#include "store/store.h"
#include "vault/open_store.h"

#include <openssl/crypto.h>

#include <filesystem>
#include <iostream>
#include <optional>

namespace velmora {

int export_aegis(std::string_view path) {
    if (path.empty()) {
        std::cerr << "velmora: --export-aegis needs a file: velmora --export-aegis=FILE\n";
        return 64;
    }
    std::error_code error;
    // symlink_status does not follow a link, so a dangling link counts as taken. A failure other
    // than a missing path gives a type other than not_found, so the export is refused then too.
    if (std::filesystem::symlink_status(std::filesystem::path(path), error).type() !=
        std::filesystem::file_type::not_found) {
        std::cerr << "velmora: " << path << " exists already; choose a new name, nothing was written\n";
        return 1;
    }
    std::optional<open_store> store = ask_and_unlock();
    if (!store) return 3;
    std::vector<entry> accounts;
    // Unlike --list, a line that holds no account is reported and left out; it does not end the
    // run.
    for (const store_line& line : store->lines()) {
        if (line.account) {
            accounts.push_back(*line.account);
        } else {
            std::cerr << "velmora: line " << line.number << " is left out: " << line.fault << '\n';
        }
    }
    store->close();
    std::size_t exported = 0;
    try {
        const std::optional<secret> password =
            read_new_password("Password for the Aegis vault: ", "Repeat the vault's password: ");
        if (!password) throw store_error(store_fault::password_refused, "no password for the vault");
        check_new_password(view(*password));
        aegis_export out = aegis_vault(accounts, view(*password));
        for (const std::string& skipped : out.skipped) std::cerr << "velmora: left out: " << skipped << '\n';
        // Accounts the vault could not hold are not counted: 5 accounts with 2 skipped report 3.
        exported = accounts.size() - out.skipped.size();
        // The vault bytes are wiped whether the write succeeds or throws. The inner catch
        // rethrows, so the outer one still reports the failure.
        try {
            write_new_file(std::filesystem::path(path), out.vault);
        } catch (...) {
            OPENSSL_cleanse(out.vault.data(), out.vault.size());
            throw;
        }
        OPENSSL_cleanse(out.vault.data(), out.vault.size());
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << e.what() << "; nothing was written\n";
        return 1;
    }
    std::cout << "Exported " << exported << (exported == 1 ? " account" : " accounts")
              << " to the Aegis vault " << path << "." << std::endl;
    return 0;
}

}  // namespace velmora
