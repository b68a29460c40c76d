// andOTP backups. Plain: a JSON list of accounts. Encrypted: a 4-byte
// big-endian PBKDF2 iteration count, a 12-byte salt, a 12-byte nonce, then the
// plain list under AES-256-GCM with its 16-byte tag at the end; the key is
// PBKDF2-HMAC-SHA-1(password, salt, iterations, 32 bytes).
#include "formats/crypto.h"
#include "formats/readers.h"
#include "formats/support.h"

#include <cstdint>
#include <limits>
#include <string>

namespace velmora {
namespace {

constexpr std::size_t ITERATIONS_SIZE = 4;
constexpr std::size_t SALT_SIZE = 12;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t HEADER_SIZE = ITERATIONS_SIZE + SALT_SIZE + NONCE_SIZE;

// andOTP picks its iteration count from 140,000 to 160,000; a file may ask for
// a few times that, no more.
constexpr std::uint32_t ANDOTP_ITERATIONS = 160'000;
constexpr auto MAX_ITERATIONS = static_cast<std::uint32_t>(MAX_WORK_FACTOR * ANDOTP_ITERATIONS);
// Bytes that aren't text and start with a count up to this look like an
// encrypted backup; a larger count says they are something else.
constexpr std::uint32_t PLAUSIBLE_ITERATIONS = 10'000'000;

std::uint32_t iterations_of(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    return std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 | data[3];
}

void read_entry(const json& item, const std::string& where, found_accounts& found) {
    if (!item.is_object()) throw format_error(where + " is not an object");
    backup_entry e;
    e.type = text_member(item, "type", where);
    const std::string_view label = text_member(item, "label", where);
    // Older backups have no issuer and write the label as "issuer - account".
    e.name = label;
    if (const auto given = optional_text(item, "issuer", where)) {
        e.issuer = *given;
    } else if (const std::size_t dash = label.find(" - "); dash != std::string_view::npos) {
        e.issuer = label.substr(0, dash);
        e.name = label.substr(dash + 3);
    }
    e.fields = &item;
    e.algorithm_key = "algorithm";
    const json* tags = member(item, "tags");
    if (tags != nullptr && !tags->empty()) e.dropped.push_back("tags");
    const auto thumbnail = optional_text(item, "thumbnail", where);
    if (thumbnail && *thumbnail != "Default") e.dropped.push_back("icon");
    add_backup_entry(e, where, found);
}

found_accounts read_list(const json& list) {
    if (!list.is_array()) throw format_error("not a JSON list of accounts");
    found_accounts found;
    for (std::size_t i = 0; i < list.size(); ++i) read_entry(list[i], "entry " + std::to_string(i + 1), found);
    return found;
}

found_accounts read_encrypted(std::string_view bytes, const password_source& password) {
    if (bytes.size() < HEADER_SIZE + TAG_SIZE) throw format_error("the file is truncated");
    const std::uint32_t iterations = iterations_of(bytes);
    if (iterations == 0) throw format_error("its iteration count is out of range");
    if (iterations > MAX_ITERATIONS) {
        throw format_error("it asks for " + std::to_string(iterations) +
                           " PBKDF2 iterations, more work than Velmora allows (at most " +
                           std::to_string(MAX_ITERATIONS) + ", " + std::to_string(MAX_WORK_FACTOR) +
                           " times andOTP's own " + std::to_string(ANDOTP_ITERATIONS) + ")");
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::span<const unsigned char> salt(data + ITERATIONS_SIZE, SALT_SIZE);
    const std::span<const unsigned char> nonce(data + ITERATIONS_SIZE + SALT_SIZE, NONCE_SIZE);
    const std::span<const unsigned char> ciphertext(data + HEADER_SIZE, bytes.size() - HEADER_SIZE - TAG_SIZE);
    const std::span<const unsigned char> tag(data + bytes.size() - TAG_SIZE, TAG_SIZE);

    const std::optional<secret> given = password ? password() : std::nullopt;
    if (!given) throw wrong_password("this andOTP backup needs its password");
    const secret key = pbkdf2_sha1(view(*given), salt, iterations, KEY_SIZE);
    secret plain;
    try {
        plain = aes256_gcm_open(key, nonce, ciphertext, tag);
    } catch (const wrong_password&) {
        throw wrong_password("the password doesn't open this andOTP backup, or the backup is damaged");
    }
    const std::optional<json> list = parse_json(view(plain));
    if (!list) throw format_error("the decrypted backup is not valid JSON");
    return read_list(*list);
}

// Runs `read`, every fault but a wrong password named as the backup's.
template <class F>
found_accounts as_backup(F&& read) {
    try {
        return read();
    } catch (const wrong_password&) {
        throw;
    } catch (const format_error& fault) {
        throw format_error(std::string("andOTP backup: ") + fault.what());
    }
}

}  // namespace

bool is_andotp_plain(const file_content& file) {
    if (file.value == nullptr || !file.value->is_array()) return false;
    if (file.value->empty()) return true;
    const json& first = file.value->front();
    return member(first, "secret") != nullptr && member(first, "type") != nullptr;
}

// andOTP marks neither form: bytes that are neither JSON nor text, long enough
// for the header and the tag, with a plausible iteration count, are taken as encrypted.
bool is_andotp_encrypted(const file_content& file) {
    if (file.value != nullptr || file.is_text || file.bytes.size() < HEADER_SIZE + TAG_SIZE) return false;
    const std::uint32_t iterations = iterations_of(file.bytes);
    return iterations >= 1 && iterations <= PLAUSIBLE_ITERATIONS;
}

found_accounts read_andotp_plain(const file_content& file, const password_source&) {
    return as_backup([&] { return read_list(json_of(file, "the file")); });
}

found_accounts read_andotp_encrypted(const file_content& file, const password_source& password) {
    return as_backup([&] { return read_encrypted(file.bytes, password); });
}

}  // namespace velmora
