/*
 * Seals and opens the password store: a key is derived from the password and a salt, the salt is
 * written in the clear at the head of the file, and the rest is a Fernet token under that key.
 * seal_store and unseal_store derive a key afresh on each call. new_store_key, key_for_store,
 * seal_with_key and unseal_with_key let an open store keep its store_key and seal again without a
 * new derivation. Shape checks run before any derivation, so a malformed file costs no key work.
 * split_lines cuts an opened payload into entry lines, and decrypt_to_lines chains reading,
 * opening and splitting.
 */
#include "store/store.h"

#include "base/kdf.h"
#include "store/fernet.h"
#include "store/files.h"
#include "base/utf8.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <string>

namespace velmora {

void check_new_password(std::string_view password) {
    // The limit counts bytes, not characters, so a password of 1025 printable bytes is refused.
    if (password.size() > MAX_PASSWORD_BYTES) {
        throw store_error(store_fault::password_refused,
                          "a password is limited to " + std::to_string(MAX_PASSWORD_BYTES) + " bytes");
    }
    for (std::size_t i = 0; i < password.size(); ++i) {
        const auto c = static_cast<unsigned char>(password[i]);
        // C1 controls are U+0080 to U+009F, which UTF-8 writes as 0xC2 followed by 0x80 to 0x9F:
        // "\xC2\x9B" is refused while "\xC2\xA0" passes. The i + 1 bound keeps a final lone 0xC2
        // from reading past the end.
        const bool c1 = c == 0xC2 && i + 1 < password.size() && static_cast<unsigned char>(password[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(password[i + 1]) <= 0x9F;
        // Other bytes from 0x80 up pass, so non-ASCII UTF-8 letters are allowed; 0x7F is DEL.
        if (c < 0x20 || c == 0x7F || c1) {
            throw store_error(store_fault::password_refused,
                              "a new password may not hold a control character (such as a carriage return, a tab "
                              "or an escape), which could never be typed again");
        }
    }
}

locked_secret derive_key(std::string_view password, std::span<const unsigned char, SALT_SIZE> salt) {
    // The derivation writes straight into this locked buffer of KEY_SIZE bytes.
    locked_secret key(KEY_SIZE);
    try {
        pbkdf2_into(pbkdf2_hash::sha256, password, salt, PBKDF2_ITERATIONS,
                    std::span(reinterpret_cast<unsigned char*>(key.data()), key.size()));
    } catch (const crypto_error& e) {
        // A crypto_error from the derivation becomes a store_error, so callers catch a single
        // error type.
        throw store_error(store_fault::system, e.what());
    }
    return key;
}

store_key new_store_key(std::string_view password) {
    store_key k;
    // RAND_bytes reports success only by returning 1; on any other result no key is derived.
    if (RAND_bytes(k.salt.data(), SALT_SIZE) != 1) throw store_error(store_fault::system, "the random source failed");
    k.key = derive_key(password, k.salt);
    return k;
}

namespace {

// Throws store_error (damaged) for a file too short to hold a salt.
void check_salt_room(std::string_view file_bytes) {
    if (file_bytes.empty()) throw store_error(store_fault::damaged, "it is empty");
    if (file_bytes.size() < SALT_SIZE) {
        throw store_error(store_fault::damaged, "it is " + std::to_string(file_bytes.size()) +
                                                    " bytes, too short to hold a salt and a token");
    }
}

}  // namespace

void check_store_form(std::string_view file_bytes) {
    check_salt_room(file_bytes);
    // Called only for the checks it makes on the token text; its result is not used.
    fernet_token_bytes(file_bytes.substr(SALT_SIZE));
}

store_key key_for_store(std::string_view file_bytes, std::string_view password) {
    check_store_form(file_bytes);  // before the costly derivation: no password opens a malformed file
    store_key k;
    // check_store_form has proved at least SALT_SIZE bytes are present, so this copy stays in
    // bounds.
    std::copy_n(file_bytes.begin(), SALT_SIZE, k.salt.begin());
    k.key = derive_key(password, k.salt);
    return k;
}

std::string seal_with_key(std::string_view payload, const store_key& key) {
    // The current time becomes the token's timestamp; the salt is put in front, so the file layout
    // is salt then token.
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    return std::string(key.salt.begin(), key.salt.end()) + fernet_seal(view(key.key), payload, now);
}

locked_secret unseal_with_key(std::string_view file_bytes, const store_key& key) {
    check_salt_room(file_bytes);
    // new_store_key draws a new salt for every new key, so a salt that differs means the file was
    // sealed again since this key was made. The form is checked first so that a malformed file is
    // reported as damaged rather than changed.
    if (std::memcmp(key.salt.data(), file_bytes.data(), SALT_SIZE) != 0) {
        check_store_form(file_bytes);  // a malformed file is damaged, whatever its salt
        throw store_error(store_fault::changed, "the store was sealed again since it was unlocked");
    }
    return fernet_open(view(key.key), file_bytes.substr(SALT_SIZE));
}

std::string seal_store(std::string_view payload, std::string_view password) {
    return seal_with_key(payload, new_store_key(password));
}

locked_secret unseal_store(std::string_view file_bytes, std::string_view password) {
    const store_key key = key_for_store(file_bytes, password);
    return fernet_open(view(key.key), file_bytes.substr(SALT_SIZE));
}

std::vector<secret> split_lines(std::string_view payload) {
    if (!is_valid_utf8(payload)) throw store_error(store_fault::damaged, "its content is not UTF-8 text");
    std::vector<secret> lines;
    while (!payload.empty()) {
        // For "a\n\nb\r" the pieces are "a", "" (dropped) and "b\r" (kept with its carriage
        // return); with no line feed left, npos takes the rest.
        const std::size_t end = payload.find('\n');
        const std::string_view piece = payload.substr(0, end);
        if (!piece.empty()) lines.push_back(make_secret(piece));
        if (end == std::string_view::npos) break;
        payload.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<secret> decrypt_to_lines(const std::filesystem::path& encrypted_file_path, std::string_view password) {
    const secret file = read_file(encrypted_file_path);
    const locked_secret payload = unseal_store(view(file), password);
    return split_lines(view(payload));
}

}  // namespace velmora
