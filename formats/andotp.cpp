// andOTP backups. Plain: a JSON list of accounts. Encrypted: a 4-byte
// big-endian PBKDF2 iteration count, a 12-byte salt, a 12-byte nonce, then the
// plain list under AES-256-GCM with its 16-byte tag at the end; the key is
// PBKDF2-HMAC-SHA-1(password, salt, iterations, 32 bytes).
#include "codes/base32.h"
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
constexpr std::size_t MAX_ENTRIES = 100000;

const unsigned char* unsigned_data(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void read_entry(const json& item, const std::string& where, found_accounts& found) {
    if (!item.is_object()) throw format_error(where + " is not an object");
    const std::string_view type = text_member(item, "type", where);
    const std::string_view label = text_member(item, "label", where);

    // Older backups have no issuer and write the label as "issuer - account".
    std::string_view issuer, account = label;
    if (const auto given = optional_text(item, "issuer", where)) {
        issuer = *given;
    } else if (const std::size_t dash = label.find(" - "); dash != std::string_view::npos) {
        issuer = label.substr(0, dash);
        account = label.substr(dash + 3);
    }
    auto skip = [&](std::string_view reason) { found.skipped.push_back(skipped_entry(issuer, account, reason)); };

    entry e;
    if (type == "TOTP") e.kind = otp_kind::totp;
    else if (type == "HOTP") e.kind = otp_kind::hotp;
    else if (type == "STEAM") e.kind = otp_kind::steam;
    else return skip("unknown OTP type");

    constexpr auto most = std::numeric_limits<std::uint32_t>::max();
    const std::string_view key_text = text_member(item, "secret", where);
    const std::optional<otp_algorithm> algorithm = algorithm_named(text_member(item, "algorithm", where));
    if (!algorithm) return skip("unknown hash algorithm");
    e.algorithm = *algorithm;
    e.digits = static_cast<unsigned>(number_member(item, "digits", where, 0, most));
    if (e.kind == otp_kind::hotp) {
        e.counter = number_member(item, "counter", where, 0, std::numeric_limits<std::uint64_t>::max());
    } else if (member(item, "period") != nullptr) {
        e.period = static_cast<unsigned>(number_member(item, "period", where, 0, most));
    }
    e.account_name = std::string(account);
    e.issuer = std::string(issuer);

    std::vector<std::string_view> dropped;
    const json* tags = member(item, "tags");
    if (tags != nullptr && !tags->empty()) dropped.push_back("tags");
    const auto thumbnail = optional_text(item, "thumbnail", where);
    if (thumbnail && *thumbnail != "Default") dropped.push_back("icon");

    try {
        e.key = base32_decode(key_text);
        found.accounts.push_back({checked_entry(e), not_kept(dropped)});
    } catch (const entry_error& fault) {
        skip(fault.what());
    }
}

void read_list(const json& list, found_accounts& found) {
    if (!list.is_array()) throw format_error("not a JSON list of accounts");
    if (list.size() > MAX_ENTRIES) throw format_error("more than " + std::to_string(MAX_ENTRIES) + " entries");
    for (std::size_t i = 0; i < list.size(); ++i) read_entry(list[i], "entry " + std::to_string(i + 1), found);
}

found_accounts read_encrypted(std::string_view bytes, const password_source& password) {
    if (bytes.size() < ITERATIONS_SIZE + SALT_SIZE + NONCE_SIZE + TAG_SIZE) throw format_error("the file is truncated");
    const unsigned char* data = unsigned_data(bytes);
    const std::uint32_t iterations = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                                     std::uint32_t{data[2]} << 8 | data[3];
    if (iterations == 0 || iterations > ANDOTP_MAX_ITERATIONS) {
        throw format_error("its iteration count is out of range");
    }
    const std::span<const unsigned char> salt(data + ITERATIONS_SIZE, SALT_SIZE);
    const std::span<const unsigned char> nonce(data + ITERATIONS_SIZE + SALT_SIZE, NONCE_SIZE);
    const std::size_t header = ITERATIONS_SIZE + SALT_SIZE + NONCE_SIZE;
    const std::span<const unsigned char> ciphertext(data + header, bytes.size() - header - TAG_SIZE);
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
    found_accounts found;
    found.format = "andOTP backup (encrypted)";
    read_list(*list, found);
    return found;
}

}  // namespace

found_accounts read_andotp(std::string_view bytes, const password_source& password) {
    try {
        // andOTP marks neither form: what isn't JSON is taken as encrypted.
        const std::optional<json> list = parse_json(bytes);
        if (!list) return read_encrypted(bytes, password);
        found_accounts found;
        found.format = "andOTP backup";
        read_list(*list, found);
        return found;
    } catch (const wrong_password&) {
        throw;
    } catch (const format_error& fault) {
        throw format_error(std::string("andOTP backup: ") + fault.what());
    }
}

}  // namespace velmora
