/*
 * Checks a plain codes file line by line and seals it into a store, or unseals a store and writes
 * its payload back out as a plain file. read_plain_codes feeds Import, which hands the unchanged
 * bytes to open_store::replace; Export takes the store lock, reads the sealed file and unseals it
 * before writing the plain file beside it.
 */
#include "vault/transfer.h"

#include "base/utf8.h"
#include "codes/entry.h"
#include "store/files.h"
#include "store/store.h"

#include <string>

namespace velmora {
namespace {

// Every failed check ends here, so one bad line stops the whole import before anything is written;
// the message names the path and the line number, never the line's text.
[[noreturn]] void bad_line(const std::filesystem::path& path, std::size_t number, const std::string& fault) {
    throw store_error(store_fault::bad_line,
                      path.string() + " line " + std::to_string(number) + ": " + fault + "; nothing was imported");
}

}  // namespace

secret read_plain_codes(const std::filesystem::path& file_path) {
    secret content = read_file(file_path);
    std::string_view rest = view(content);
    // Numbers count blank lines too. A last line with no line feed is still checked: find gives
    // npos, and substr then takes the rest.
    for (std::size_t number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!is_valid_utf8(line)) bad_line(file_path, number, "not UTF-8 text");
        if (!line.empty()) {
            try {
                parse_entry(line);
            } catch (const entry_error& fault) {
                bad_line(file_path, number, fault.what());
            }
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return content;
}

void encrypt_file_with_password(open_store& store, const std::filesystem::path& file_path,
                                std::string_view password) {
    const secret payload = read_plain_codes(file_path);
    store.replace(view(payload), password);
}

void encrypt_file_with_password(const std::filesystem::path& file_path, std::string_view password) {
    std::filesystem::path store_path = file_path;
    store_path += ENCRYPTED_SUFFIX;
    open_store store = open_store::at(store_path);
    encrypt_file_with_password(store, file_path, password);
}

void decrypt_file_with_password(const std::filesystem::path& encrypted_file_path, std::string_view password) {
    const std::string name = encrypted_file_path.string();
    // The size test refuses a name that is only the suffix, which would leave an empty plain path.
    if (!name.ends_with(ENCRYPTED_SUFFIX) || name.size() == ENCRYPTED_SUFFIX.size()) {
        throw store_error(store_fault::not_possible,
                          name + " doesn't end in .encrypted, so it names no plain file to write");
    }
    // The lock is held through the read and the write, so the payload written out is the store as
    // it was read.
    const store_lock lock(encrypted_file_path);
    const secret file = read_file(encrypted_file_path);
    const locked_secret payload = unseal_store(view(file), password);
    write_plain_file(name.substr(0, name.size() - ENCRYPTED_SUFFIX.size()), view(payload));
}

}  // namespace velmora
