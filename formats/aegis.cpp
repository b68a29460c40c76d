// Aegis vaults: {"version": 1, "header": {"slots", "params"}, "db"}. A plain
// vault has null slots and params and the database as a JSON object; an
// encrypted one has the database as base64 AES-256-GCM ciphertext under a
// master key, which each password slot holds wrapped under scrypt(password).
#include "codes/base32.h"
#include "formats/crypto.h"
#include "formats/readers.h"
#include "formats/support.h"

#include <cstdint>
#include <limits>
#include <string>

namespace velmora {
namespace {

constexpr std::size_t MAX_SLOTS = 16;
constexpr std::size_t MAX_ENTRIES = 100000;
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t MAX_SALT_SIZE = 1024;
constexpr std::uint64_t MAX_DATABASE_VERSION = 3;
constexpr int PASSWORD_SLOT = 1;

std::span<const unsigned char> span_of(const secret& s) { return {bytes(s), s.size()}; }

// Hex text of `low` to `high` bytes.
secret hex_member(const json& object, std::string_view key, std::string_view where, std::size_t low,
                  std::size_t high) {
    const std::string_view text = text_member(object, key, where);
    secret out;
    try {
        out = hex_decode(text);
    } catch (const encoding_error&) {
        throw format_error(std::string(where) + ": \"" + std::string(key) + "\" is not hex");
    }
    if (out.size() < low || out.size() > high) {
        throw format_error(std::string(where) + ": \"" + std::string(key) + "\" has the wrong length");
    }
    return out;
}

struct gcm_params {
    secret nonce;
    secret tag;
};

gcm_params read_params(const json& params, std::string_view where) {
    return {hex_member(params, "nonce", where, NONCE_SIZE, NONCE_SIZE),
            hex_member(params, "tag", where, TAG_SIZE, TAG_SIZE)};
}

struct password_slot {
    secret wrapped_key;
    gcm_params params;
    std::uint64_t n = 0, r = 0, p = 0;
    secret salt;
};

std::vector<password_slot> password_slots(const json& slots) {
    if (slots.size() > MAX_SLOTS) throw format_error("more than " + std::to_string(MAX_SLOTS) + " key slots");
    std::vector<password_slot> found;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::string where = "key slot " + std::to_string(i + 1);
        const json& slot = slots[i];
        if (!slot.is_object()) throw format_error(where + " is not an object");
        // Raw and biometric slots hold keys kept on the phone; only a password opens a vault here.
        if (number_member(slot, "type", where, 0, 255) != PASSWORD_SLOT) continue;
        password_slot s;
        s.wrapped_key = hex_member(slot, "key", where, KEY_SIZE, KEY_SIZE);
        s.params = read_params(object_member(slot, "key_params", where), where + " key_params");
        constexpr auto most = std::numeric_limits<std::uint32_t>::max();
        s.n = number_member(slot, "n", where, 2, most);
        s.r = number_member(slot, "r", where, 1, most);
        s.p = number_member(slot, "p", where, 1, most);
        s.salt = hex_member(slot, "salt", where, 1, MAX_SALT_SIZE);
        found.push_back(std::move(s));
    }
    if (found.empty()) throw format_error("no password slot: this vault opens only on the phone that made it");
    return found;
}

secret open_master_key(const std::vector<password_slot>& slots, const password_source& password) {
    const std::optional<secret> given = password ? password() : std::nullopt;
    if (!given) throw wrong_password("this Aegis vault needs its password");
    for (const password_slot& slot : slots) {
        const secret derived = scrypt(view(*given), span_of(slot.salt), slot.n, slot.r, slot.p, KEY_SIZE);
        try {
            secret key = aes256_gcm_open(derived, span_of(slot.params.nonce), span_of(slot.wrapped_key),
                                         span_of(slot.params.tag));
            if (key.size() != KEY_SIZE) throw format_error("the master key has the wrong length");
            return key;
        } catch (const wrong_password&) {
            // Not this slot's password; a vault may have more than one.
        }
    }
    throw wrong_password("the password doesn't open this Aegis vault");
}

void read_entry(const json& item, const std::string& where, found_accounts& found) {
    if (!item.is_object()) throw format_error(where + " is not an object");
    const std::string_view type = text_member(item, "type", where);
    const std::string_view name = text_member(item, "name", where);
    const std::string_view issuer = optional_text(item, "issuer", where).value_or("");
    const json& info = object_member(item, "info", where);
    auto skip = [&](std::string_view reason) { found.skipped.push_back(skipped_entry(issuer, name, reason)); };

    entry e;
    if (type == "totp") e.kind = otp_kind::totp;
    else if (type == "hotp") e.kind = otp_kind::hotp;
    else if (type == "steam") e.kind = otp_kind::steam;
    else if (type == "motp") return skip("mOTP codes are not supported");
    else if (type == "yandex") return skip("Yandex codes are not supported");
    else return skip("unknown OTP type");

    constexpr auto most = std::numeric_limits<std::uint32_t>::max();
    const std::string_view key_text = text_member(info, "secret", where);
    const std::optional<otp_algorithm> algorithm = algorithm_named(text_member(info, "algo", where));
    if (!algorithm) return skip("unknown hash algorithm");
    e.algorithm = *algorithm;
    e.digits = static_cast<unsigned>(number_member(info, "digits", where, 0, most));
    if (e.kind == otp_kind::hotp) {
        e.counter = number_member(info, "counter", where, 0, std::numeric_limits<std::uint64_t>::max());
    } else {
        e.period = static_cast<unsigned>(number_member(info, "period", where, 0, most));
    }
    e.account_name = std::string(name);
    e.issuer = std::string(issuer);

    std::vector<std::string_view> dropped;
    if (member(item, "icon") != nullptr) dropped.push_back("icon");
    if (!optional_text(item, "note", where).value_or("").empty()) dropped.push_back("note");
    const json* favorite = member(item, "favorite");
    if (favorite != nullptr && favorite->is_boolean() && favorite->get<bool>()) dropped.push_back("favorite mark");
    const json* groups = member(item, "groups");
    if ((groups != nullptr && !groups->empty()) || member(item, "group") != nullptr) dropped.push_back("groups");

    try {
        e.key = base32_decode(key_text);
        found.accounts.push_back({checked_entry(e), not_kept(dropped)});
    } catch (const entry_error& fault) {
        skip(fault.what());
    }
}

void read_database(const json& db, found_accounts& found) {
    if (!db.is_object()) throw format_error("the database is not an object");
    const std::uint64_t version = number_member(db, "version", "the database", 0, std::numeric_limits<std::uint32_t>::max());
    if (version < 1 || version > MAX_DATABASE_VERSION) {
        throw format_error("database version " + std::to_string(version) + " is not one we read");
    }
    const json& entries = array_member(db, "entries", "the database");
    if (entries.size() > MAX_ENTRIES) throw format_error("more than " + std::to_string(MAX_ENTRIES) + " entries");
    for (std::size_t i = 0; i < entries.size(); ++i) read_entry(entries[i], "entry " + std::to_string(i + 1), found);
}

found_accounts read_vault(std::string_view text, const password_source& password) {
    const std::optional<json> vault = parse_json(text);
    if (!vault || !vault->is_object()) throw format_error("not valid JSON");
    const std::uint64_t version = number_member(*vault, "version", "the vault", 0, std::numeric_limits<std::uint32_t>::max());
    if (version != 1) throw format_error("version " + std::to_string(version) + " is not one we read");
    const json& header = object_member(*vault, "header", "the vault");

    found_accounts found;
    if (member(header, "slots") == nullptr && member(header, "params") == nullptr) {
        found.format = "Aegis vault";
        read_database(object_member(*vault, "db", "the vault"), found);
        return found;
    }

    found.format = "Aegis vault (encrypted)";
    const gcm_params params = read_params(object_member(header, "params", "the header"), "the header params");
    const std::vector<password_slot> slots = password_slots(array_member(header, "slots", "the header"));
    const std::string_view db_text = text_member(*vault, "db", "the vault");
    secret ciphertext;
    try {
        ciphertext = base64_decode(db_text);
    } catch (const encoding_error&) {
        throw format_error("the database is not base64");
    }

    const secret master_key = open_master_key(slots, password);
    secret plain;
    try {
        plain = aes256_gcm_open(master_key, span_of(params.nonce), span_of(ciphertext), span_of(params.tag));
    } catch (const wrong_password&) {
        // The slot took the password, so the database itself was changed.
        throw format_error("the database is damaged");
    }
    const std::optional<json> db = parse_json(view(plain));
    if (!db) throw format_error("the database is not valid JSON");
    read_database(*db, found);
    return found;
}

}  // namespace

found_accounts read_aegis(std::string_view bytes, const password_source& password) {
    try {
        return read_vault(bytes, password);
    } catch (const wrong_password&) {
        throw;
    } catch (const format_error& fault) {
        throw format_error(std::string("Aegis vault: ") + fault.what());
    }
}

}  // namespace velmora
