// Aegis vaults: {"version": 1, "header": {"slots", "params"}, "db"}. A plain
// vault has null slots and params and the database as a JSON object; an
// encrypted one has the database as base64 AES-256-GCM ciphertext under a
// master key, which each password slot holds wrapped under scrypt(password).
#include "formats/crypto.h"
#include "formats/readers.h"
#include "formats/support.h"

#include <cstdint>
#include <limits>
#include <string>

namespace velmora {
namespace {

constexpr std::size_t MAX_SLOTS = 16;
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t MAX_SALT_SIZE = 1024;
constexpr std::uint64_t MAX_DATABASE_VERSION = 3;
constexpr int PASSWORD_SLOT = 1;

// Aegis's own password slots use scrypt n = 2^15, r = 8, p = 1 (some 32 MiB and
// a tenth of a second). A slot may ask for a few times that work, no more; and
// no more than a few password slots are tried, each with its own derivation.
constexpr std::uint64_t AEGIS_N = 32768, AEGIS_R = 8, AEGIS_P = 1;
constexpr std::uint64_t MAX_SCRYPT_WORK = MAX_WORK_FACTOR * AEGIS_N * AEGIS_R * AEGIS_P;
constexpr std::size_t MAX_TRIED_SLOTS = 4;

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
    std::string name;  // "key slot 2"
    secret wrapped_key;
    gcm_params params;
    std::uint64_t n = 0, r = 0, p = 0;
    secret salt;

    // True when n * r * p is within `most`, computed without overflow.
    bool work_within(std::uint64_t most) const { return n <= most && r <= most / n && p <= most / (n * r); }

    std::string parameters() const {
        return "scrypt n=" + std::to_string(n) + ", r=" + std::to_string(r) + ", p=" + std::to_string(p);
    }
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
        s.name = where;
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

// The password slots worth a derivation: those within the work bound, the
// first MAX_TRIED_SLOTS of them. `passed_over` says why the first other one isn't.
std::vector<const password_slot*> slots_to_try(const std::vector<password_slot>& slots, std::string& passed_over) {
    std::vector<const password_slot*> tried;
    for (const password_slot& slot : slots) {
        std::string why;
        if (!slot.work_within(MAX_SCRYPT_WORK)) {
            why = slot.name + " asks for " + slot.parameters() + ", more work than Velmora allows (at most " +
                  std::to_string(MAX_WORK_FACTOR) + " times Aegis's own n=" + std::to_string(AEGIS_N) +
                  ", r=" + std::to_string(AEGIS_R) + ", p=" + std::to_string(AEGIS_P) + ")";
        } else if (tried.size() == MAX_TRIED_SLOTS) {
            why = slot.name + " was not tried: Velmora tries at most " + std::to_string(MAX_TRIED_SLOTS) +
                  " password slots";
        } else {
            tried.push_back(&slot);
        }
        if (passed_over.empty()) passed_over = why;
    }
    return tried;
}

secret open_master_key(const std::vector<password_slot>& slots, const password_source& password) {
    std::string passed_over;
    const std::vector<const password_slot*> tried = slots_to_try(slots, passed_over);
    // No password is asked for a vault no slot of which is tried.
    if (tried.empty()) throw format_error(passed_over);
    const std::optional<secret> given = password ? password() : std::nullopt;
    if (!given) throw wrong_password("this Aegis vault needs its password");
    for (const password_slot* slot : tried) {
        const secret derived = scrypt(view(*given), span_of(slot->salt), slot->n, slot->r, slot->p, KEY_SIZE);
        try {
            secret key = aes256_gcm_open(derived, span_of(slot->params.nonce), span_of(slot->wrapped_key),
                                         span_of(slot->params.tag));
            if (key.size() != KEY_SIZE) throw format_error("the master key has the wrong length");
            return key;
        } catch (const wrong_password&) {
            // Not this slot's password; a vault may have more than one.
        }
    }
    if (!passed_over.empty()) throw wrong_password("the password doesn't open this Aegis vault's slots; " + passed_over);
    throw wrong_password("the password doesn't open this Aegis vault");
}

void read_entry(const json& item, const std::string& where, found_accounts& found) {
    if (!item.is_object()) throw format_error(where + " is not an object");
    backup_entry e;
    e.type = text_member(item, "type", where);
    e.name = text_member(item, "name", where);
    e.issuer = optional_text(item, "issuer", where).value_or("");
    e.fields = &object_member(item, "info", where);
    e.algorithm_key = "algo";
    if (member(item, "icon") != nullptr) e.dropped.push_back("icon");
    if (!optional_text(item, "note", where).value_or("").empty()) e.dropped.push_back("note");
    const json* favorite = member(item, "favorite");
    e.pinned = favorite != nullptr && favorite->is_boolean() && favorite->get<bool>();
    const json* groups = member(item, "groups");
    if ((groups != nullptr && !groups->empty()) || member(item, "group") != nullptr) e.dropped.push_back("groups");
    add_backup_entry(e, where, found);
}

found_accounts read_database(const json& db) {
    if (!db.is_object()) throw format_error("the database is not an object");
    const std::uint64_t version = number_member(db, "version", "the database", 0, std::numeric_limits<std::uint32_t>::max());
    if (version < 1 || version > MAX_DATABASE_VERSION) {
        throw format_error("database version " + std::to_string(version) + " is not one we read");
    }
    const json& entries = array_member(db, "entries", "the database");
    found_accounts found;
    for (std::size_t i = 0; i < entries.size(); ++i) read_entry(entries[i], "entry " + std::to_string(i + 1), found);
    return found;
}

// The vault's header, once its version is checked.
const json& header_of(const json& vault) {
    if (!vault.is_object()) throw format_error("not valid JSON");
    const std::uint64_t version = number_member(vault, "version", "the vault", 0, std::numeric_limits<std::uint32_t>::max());
    if (version != 1) throw format_error("version " + std::to_string(version) + " is not one we read");
    return object_member(vault, "header", "the vault");
}

bool is_vault(const file_content& file) {
    return file.value != nullptr && member(*file.value, "header") != nullptr && member(*file.value, "db") != nullptr;
}

// A plain vault has neither password slots nor database parameters.
bool is_encrypted(const json& vault) {
    const json* header = member(vault, "header");
    return header != nullptr && (member(*header, "slots") != nullptr || member(*header, "params") != nullptr);
}

found_accounts read_plain(const json& vault) {
    header_of(vault);
    return read_database(object_member(vault, "db", "the vault"));
}

found_accounts read_encrypted(const json& vault, const password_source& password) {
    const json& header = header_of(vault);
    const gcm_params params = read_params(object_member(header, "params", "the header"), "the header params");
    const std::vector<password_slot> slots = password_slots(array_member(header, "slots", "the header"));
    const std::string_view db_text = text_member(vault, "db", "the vault");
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
    return read_database(*db);
}

// Runs `read`, every fault but a wrong password named as the vault's.
template <class F>
found_accounts as_vault(F&& read) {
    try {
        return read();
    } catch (const wrong_password&) {
        throw;
    } catch (const format_error& fault) {
        throw format_error(std::string("Aegis vault: ") + fault.what());
    }
}

}  // namespace

bool is_aegis_plain(const file_content& file) { return is_vault(file) && !is_encrypted(*file.value); }

bool is_aegis_encrypted(const file_content& file) { return is_vault(file) && is_encrypted(*file.value); }

found_accounts read_aegis_plain(const file_content& file, const password_source&) {
    return as_vault([&] { return read_plain(json_of(file, "the file")); });
}

found_accounts read_aegis_encrypted(const file_content& file, const password_source& password) {
    return as_vault([&] { return read_encrypted(json_of(file, "the file"), password); });
}

}  // namespace velmora
