// The vault Aegis writes: its database (version 3: entries and groups) as JSON
// under a random master key with AES-256-GCM, and one password slot holding
// that key wrapped under scrypt(password) with Aegis's own parameters.
#include "formats/aegis_export.h"

#include "codes/base32.h"
#include "formats/crypto.h"
#include "formats/support.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <limits>

namespace velmora {
namespace {

// Written into the slot as n, r and p so a reader can derive the same key; scrypt then uses 128 *
// 8 * 32768 bytes, 32 MiB, within crypto.cpp's 256 MiB bound.
constexpr std::uint64_t SCRYPT_N = 32768;
constexpr std::uint64_t SCRYPT_R = 8;
constexpr std::uint64_t SCRYPT_P = 1;
// Serves as both the master key's length and the scrypt output's length, since both are AES-256
// keys.
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t SALT_SIZE = 32;
// Each of the two seals below draws its own fresh 12-byte nonce.
constexpr std::size_t NONCE_SIZE = 12;
constexpr int DATABASE_VERSION = 3;
constexpr int PASSWORD_SLOT = 1;
// Aegis keeps a HOTP counter in a Java long.
constexpr std::uint64_t MAX_AEGIS_COUNTER = std::numeric_limits<std::int64_t>::max();

// Reinterprets the characters as bytes without copying, so the span is valid only while `s`'s
// storage lives.
std::span<const unsigned char> span_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A random (version 4) UUID in its usual text form.
std::string random_uuid() {
    // Byte 6 gets version nibble 4 and byte 8 gets variant bits 10; for example, 0xA7 at byte 6
    // becomes 0x47.
    std::string raw = random_bytes(16);
    raw[6] = static_cast<char>((raw[6] & 0x0F) | 0x40);
    raw[8] = static_cast<char>((raw[8] & 0x3F) | 0x80);
    // The 32 hex digits are cut 8-4-4-4-12 with dashes between the groups.
    const std::string hex = hex_encode(span_of(raw));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

json entry_json(const entry& e) {
    // The key is Base32 text, held in a secret rather than a plain string.
    const secret key = base32_encode(view(e.key));
    json info = {{"secret", view(key)}, {"algo", algorithm_name(e.algorithm)}, {"digits", e.digits}};
    const char* type = "totp";
    // HOTP records a counter and no period; TOTP and Steam both record a period and differ only in
    // "type".
    if (e.kind == otp_kind::hotp) {
        type = "hotp";
        info["counter"] = e.counter;
    } else {
        if (e.kind == otp_kind::steam) type = "steam";
        info["period"] = e.period;
    }
    // A fresh UUID per entry, so two exports of the same accounts differ.
    return {{"type", type},
            {"uuid", random_uuid()},
            {"name", e.account_name},
            {"issuer", e.issuer},
            {"note", ""},
            {"favorite", e.pinned},
            {"icon", nullptr},
            {"info", std::move(info)},
            {"groups", json::array()}};
}

json gcm_params(std::string_view nonce, const std::array<unsigned char, 16>& tag) {
    return {{"nonce", hex_encode(span_of(nonce))}, {"tag", hex_encode(tag)}};
}

}  // namespace

aegis_export aegis_vault(const std::vector<entry>& accounts, std::string_view password) {
    aegis_export out;
    json entries = json::array();
    for (const entry& e : accounts) {
        // A counter of 2^63 or more would not fit Aegis's signed counter, so that account is
        // reported and left out rather than written.
        if (e.kind == otp_kind::hotp && e.counter > MAX_AEGIS_COUNTER) {
            out.skipped.push_back(skipped_entry(e.issuer, e.account_name,
                                                "its counter is beyond the largest Aegis keeps (" +
                                                    std::to_string(MAX_AEGIS_COUNTER) + ")"));
            continue;
        }
        entries.push_back(entry_json(e));
    }
    const json database = {{"version", DATABASE_VERSION},
                           {"entries", std::move(entries)},
                           {"groups", json::array()},
                           {"icons_optimized", true}};
    // This indented JSON text is what the master key encrypts into "db".
    const json::string_t database_text = database.dump(4);

    // The master key comes straight from RAND_bytes and is stored only in wrapped form.
    secret master_key(KEY_SIZE);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(master_key.data()), static_cast<int>(KEY_SIZE)) != 1) {
        throw format_error("the random source failed");
    }
    const std::string salt = random_bytes(SALT_SIZE);
    // The password-derived key uses a fresh 32-byte salt, which is stored in the slot beside n, r
    // and p.
    const secret derived = scrypt(password, span_of(salt), SCRYPT_N, SCRYPT_R, SCRYPT_P, KEY_SIZE);

    std::array<unsigned char, 16> slot_tag{};
    const std::string slot_nonce = random_bytes(NONCE_SIZE);
    // Wraps the master key under the password key; the 32-byte result and the slot's own nonce and
    // tag let Aegis recover it.
    const std::string wrapped_key = aes256_gcm_seal(derived, span_of(slot_nonce), view(master_key), slot_tag);

    std::array<unsigned char, 16> tag{};
    const std::string nonce = random_bytes(NONCE_SIZE);
    // Must follow the master key's creation; its nonce and tag go into header.params.
    const std::string ciphertext =
        aes256_gcm_seal(master_key, span_of(nonce), {database_text.data(), database_text.size()}, tag);

    const json slot = {{"type", PASSWORD_SLOT},
                       {"uuid", random_uuid()},
                       {"key", hex_encode(span_of(wrapped_key))},
                       {"key_params", gcm_params(slot_nonce, slot_tag)},
                       {"n", SCRYPT_N},
                       {"r", SCRYPT_R},
                       {"p", SCRYPT_P},
                       {"salt", hex_encode(span_of(salt))},
                       {"repaired", true},
                       {"is_backup", false}};
    const json vault = {{"version", 1},
                        {"header", {{"slots", json::array({slot})}, {"params", gcm_params(nonce, tag)}}},
                        {"db", base64_encode(span_of(ciphertext))}};
    const json::string_t text = vault.dump(4);
    // Copies the dumped text into the result's string.
    out.vault.assign(text.begin(), text.end());
    return out;
}

}  // namespace velmora
