// 2FAS backups (".2fas" files), schema versions 3 and 4.
//
// Detection: a top-level JSON object with "schemaVersion" and either a
// "services" array or a "servicesEncrypted" string (2FAS Pass vaults also
// carry "schemaVersion" but have neither).
//
// A service: "name" (the title 2FAS shows), "secret" (Base32), "otp" with
// "account" (older files "label"), "issuer", "digits", "period", "algorithm",
// "tokenType" (TOTP, HOTP or STEAM) and "counter" for HOTP; also "order",
// "icon", "badge" and "groupId" (a group in the top-level "groups"). Versions
// 3 and 4 differ only in how the icon is named (v3: a legacy "type" and
// icon.brand; v4: "serviceTypeID" and icon.iconCollection), which we don't keep.
//
// Encrypted, "services" is empty and "servicesEncrypted" is
// base64(ciphertext + 16-byte tag) ":" base64(salt) ":" base64(12-byte IV): the
// services array as JSON, under AES-256-GCM with the key
// PBKDF2-HMAC-SHA256(password, salt, 10000 rounds, 32 bytes). "reference" holds
// a fixed text sealed the same way under the same key, so a reference that opens
// proves the password and a services part that then fails is damage. The
// iteration count is the format's, never read from the file, so a file can't
// ask for more key-derivation work.
#include "formats/crypto.h"
#include "formats/readers.h"
#include "formats/support.h"

#include "codes/base32.h"

#include <algorithm>
#include <array>
#include <limits>

namespace velmora {
namespace {

constexpr std::string_view FORMAT = "2FAS backup";
constexpr unsigned PBKDF2_ROUNDS = 10000;
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t IV_SIZE = 12;
constexpr std::size_t MAX_SALT_SIZE = 1024;

std::span<const unsigned char> bytes_of(const secret& s) { return {bytes(s), s.size()}; }

// One "data:salt:iv" string, decoded.
struct sealed_text {
    secret ciphertext;  // without the tag
    secret tag;
    secret salt;
    secret iv;
};

sealed_text split_sealed(std::string_view text, std::string_view what) {
    const auto fault = [what](const char* problem) {
        return format_error(std::string(FORMAT) + ": " + std::string(what) + " " + problem);
    };
    std::array<std::string_view, 3> parts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t colon = text.find(':');
        if ((colon == std::string_view::npos) != (i + 1 == parts.size())) throw fault("is not data:salt:iv");
        parts[i] = text.substr(0, colon);
        if (colon != std::string_view::npos) text.remove_prefix(colon + 1);
    }
    sealed_text sealed;
    try {
        sealed.ciphertext = base64_decode(parts[0]);
        sealed.salt = base64_decode(parts[1]);
        sealed.iv = base64_decode(parts[2]);
    } catch (const encoding_error&) {
        throw fault("is not valid base64");
    }
    if (sealed.ciphertext.size() < TAG_SIZE || sealed.iv.size() != IV_SIZE || sealed.salt.empty() ||
        sealed.salt.size() > MAX_SALT_SIZE) {
        throw fault("has parts of the wrong size");
    }
    sealed.tag.assign(sealed.ciphertext.end() - TAG_SIZE, sealed.ciphertext.end());
    sealed.ciphertext.resize(sealed.ciphertext.size() - TAG_SIZE);
    return sealed;
}

secret open_sealed(const sealed_text& sealed, const secret& key) {
    return aes256_gcm_open(key, bytes_of(sealed.iv), bytes_of(sealed.ciphertext), bytes_of(sealed.tag));
}

// The decrypted services array as JSON text.
secret decrypt_services(const json& root, std::string_view services_encrypted, const password_source& password) {
    const sealed_text services = split_sealed(services_encrypted, "servicesEncrypted");
    std::optional<sealed_text> reference;
    if (const auto text = optional_text(root, "reference", FORMAT); text && !text->empty()) {
        reference = split_sealed(*text, "reference");
    }

    const std::optional<secret> given = password ? password() : std::nullopt;
    if (!given) throw wrong_password(std::string(FORMAT) + " is encrypted and no password was given");
    const secret key = pbkdf2_sha256(view(*given), bytes_of(services.salt), PBKDF2_ROUNDS, KEY_SIZE);

    if (reference) {
        // 2FAS seals both with one salt; derive again only for a file that differs.
        const secret reference_key =
            reference->salt == services.salt
                ? key
                : pbkdf2_sha256(view(*given), bytes_of(reference->salt), PBKDF2_ROUNDS, KEY_SIZE);
        try {
            open_sealed(*reference, reference_key);
        } catch (const wrong_password&) {
            throw wrong_password("the password doesn't open this " + std::string(FORMAT));
        }
        try {
            return open_sealed(services, key);
        } catch (const wrong_password&) {
            throw format_error(std::string(FORMAT) +
                               " is damaged: the password is right but its services don't decrypt");
        }
    }
    try {
        return open_sealed(services, key);
    } catch (const wrong_password&) {
        throw wrong_password("the password doesn't open this " + std::string(FORMAT) + " (or it is damaged)");
    }
}

otp_kind kind_named(std::string_view type) {
    if (type == "TOTP") return otp_kind::totp;
    if (type == "HOTP") return otp_kind::hotp;
    if (type == "STEAM") return otp_kind::steam;
    throw entry_error("its token type is not TOTP, HOTP or STEAM");
}

// A number of `otp`, or `fallback` when it is missing.
unsigned number_or(const json& otp, std::string_view key, unsigned fallback, unsigned low, unsigned high) {
    if (member(otp, key) == nullptr) return fallback;
    return static_cast<unsigned>(number_member(otp, key, "otp", low, high));
}

// One service as an account; throws entry_error or format_error for one we
// can't use.
found_account service_account(const json& service) {
    if (!service.is_object()) throw entry_error("it is not an object");
    static const json no_otp = json::object();
    const json* otp_member = member(service, "otp");
    const json& otp = otp_member != nullptr ? *otp_member : no_otp;

    entry draft;
    draft.kind = kind_named(optional_text(otp, "tokenType", "otp").value_or("TOTP"));
    draft.key = base32_decode(text_member(service, "secret", "service"));
    const auto algorithm = algorithm_named(optional_text(otp, "algorithm", "otp").value_or("SHA1"));
    if (!algorithm) throw entry_error("its algorithm is not SHA1, SHA256 or SHA512");
    draft.algorithm = *algorithm;
    draft.digits = number_or(otp, "digits", 6, 1, 10);
    draft.period = number_or(otp, "period", 30, 1, 86400);
    if (draft.kind == otp_kind::hotp && member(otp, "counter") != nullptr) {
        draft.counter = number_member(otp, "counter", "otp", 0, std::numeric_limits<std::uint64_t>::max());
    }

    // The title 2FAS shows is "name"; "issuer" is what the key URI said.
    const std::string_view name = optional_text(service, "name", "service").value_or("");
    const std::string_view issuer = optional_text(otp, "issuer", "otp").value_or("");
    draft.issuer = std::string(name.empty() ? issuer : name);
    std::string_view account = optional_text(otp, "account", "otp").value_or("");
    if (account.empty()) account = optional_text(otp, "label", "otp").value_or("");
    draft.account_name = std::string(account);

    std::vector<std::string_view> left_out;
    if (!name.empty() && !issuer.empty() && issuer != name) left_out.push_back("original issuer");
    if (member(service, "icon") != nullptr) left_out.push_back("icon");
    if (const json* badge = member(service, "badge"); badge != nullptr && member(*badge, "color") != nullptr) {
        left_out.push_back("badge colour");
    }
    if (const auto group = optional_text(service, "groupId", "service"); group && !group->empty()) {
        left_out.push_back("group");
    }
    return {checked_entry(draft), not_kept(left_out)};
}

// Where 2FAS lists a service, or last for one without a position.
std::uint64_t position_of(const json& service) {
    const json* order = member(service, "order");
    const json* position = order != nullptr ? member(*order, "position") : nullptr;
    if (position != nullptr && position->is_number_unsigned()) return position->get<std::uint64_t>();
    return std::numeric_limits<std::uint64_t>::max();
}

void read_services(const json& services, found_accounts& out) {
    if (!services.is_array()) throw format_error(std::string(FORMAT) + ": \"services\" is not a list");
    // 2FAS lists services by order.position. Files it writes are in that order
    // already; sort anyway, stably, so ties keep the file's order.
    std::vector<std::size_t> order(services.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&services](std::size_t a, std::size_t b) {
        return position_of(services[a]) < position_of(services[b]);
    });
    for (const std::size_t i : order) {
        const json& service = services[i];
        try {
            out.accounts.push_back(service_account(service));
        } catch (const std::runtime_error& fault) {  // entry_error or format_error, for this service alone
            const json* name = member(service, "name");
            const json* otp = member(service, "otp");
            const json* account = otp != nullptr ? member(*otp, "account") : nullptr;
            out.skipped.push_back(skipped_entry(text_or_empty(name), text_or_empty(account), fault.what()));
        }
    }
}

// The document's root once its schema version is checked.
const json& checked_root(const file_content& file) {
    const json& root = json_of(file, FORMAT);
    if (!root.is_object()) throw format_error(std::string(FORMAT) + " is not valid JSON (damaged or cut short)");
    const json* version = member(root, "schemaVersion");
    if (version == nullptr) throw format_error(std::string(FORMAT) + " has no schemaVersion");
    if (!version->is_number_integer()) throw format_error(std::string(FORMAT) + ": schemaVersion is not a number");
    const std::string number = version->is_number_unsigned() ? std::to_string(version->get<std::uint64_t>())
                                                             : std::to_string(version->get<std::int64_t>());
    if (number != "3" && number != "4") {
        throw format_error(std::string(FORMAT) + " schema version " + number + " is not supported (versions 3 and 4 are)");
    }
    return root;
}

bool is_backup(const file_content& file) {
    return file.value != nullptr && member(*file.value, "schemaVersion") != nullptr &&
           (member(*file.value, "services") != nullptr || member(*file.value, "servicesEncrypted") != nullptr);
}

// The services are sealed when servicesEncrypted is text that isn't empty.
bool is_sealed(const json& root) { return !text_or_empty(member(root, "servicesEncrypted")).empty(); }

}  // namespace

bool is_twofas_plain(const file_content& file) { return is_backup(file) && !is_sealed(*file.value); }

bool is_twofas_encrypted(const file_content& file) { return is_backup(file) && is_sealed(*file.value); }

found_accounts read_twofas_plain(const file_content& file, const password_source&) {
    const json& root = checked_root(file);
    optional_text(root, "servicesEncrypted", FORMAT);  // when there, it is text (empty in a plain backup)
    found_accounts out;
    read_services(array_member(root, "services", FORMAT), out);
    return out;
}

found_accounts read_twofas_encrypted(const file_content& file, const password_source& password) {
    const json& root = checked_root(file);
    const std::string_view services_encrypted = text_member(root, "servicesEncrypted", FORMAT);
    const secret plain = decrypt_services(root, services_encrypted, password);
    const std::optional<json> services = parse_json(view(plain));
    if (!services) throw format_error(std::string(FORMAT) + ": the decrypted services are not valid JSON");
    found_accounts out;
    read_services(*services, out);
    return out;
}

}  // namespace velmora
