// Proton Authenticator JSON exports.
//
// Detection: a top-level JSON object with an "entries" array whose first entry
// has "content" (plain), or with "version", "salt" and "content" strings
// (password-protected).
//
// Plain, version 1: {"version": 1, "entries": [{"id", "content": {"uri",
// "entry_type": "Totp" or "Steam", "name" (newer exports)}, "note"}]}. A Totp
// entry's uri is an otpauth:// key URI; a Steam entry's is "steam://" followed
// by the key in standard base64 (not Base32, unlike Bitwarden's steam://).
// Password-protected exports seal that JSON with AES-256-GCM under a key from
// Argon2id, which the OpenSSL we build on (3.0) lacks, so they are refused with
// a message to export without a password instead (so no key-derivation
// parameters are ever taken from such a file).
#include "formats/crypto.h"
#include "formats/readers.h"
#include "formats/support.h"

namespace velmora {
namespace {

constexpr std::string_view FORMAT = "Proton Authenticator export";

found_account exported_account(const json& exported) {
    const json& content = object_member(exported, "content", "entry");
    const std::string_view uri = trim_whitespace(text_member(content, "uri", "content"));
    const std::string_view type = optional_text(content, "entry_type", "content").value_or("Totp");
    const std::string_view name = optional_text(content, "name", "content").value_or("");

    found_account found;
    constexpr std::string_view steam_scheme = "steam://";
    if (starts_with_ignoring_case(uri, steam_scheme)) {
        entry draft;
        draft.kind = otp_kind::steam;
        try {
            draft.key = base64_decode(uri.substr(steam_scheme.size()));
        } catch (const encoding_error&) {
            throw entry_error("Steam key is not valid base64");
        }
        draft.issuer = "Steam";
        draft.account_name = std::string(name);
        found.account = checked_entry(draft);
    } else if (type == "Totp" || type == "Steam") {
        found.account = parse_entry(uri);
        if (found.account.account_name == "Unknown Account" && !name.empty()) {
            found.account.account_name = std::string(name);
            found.account = checked_entry(found.account);
        }
    } else {
        throw entry_error("its entry type is not Totp or Steam");
    }
    if (!text_or_empty(member(exported, "note")).empty()) found.note = not_kept({"note"});
    return found;
}

}  // namespace

bool is_proton_plain(const file_content& file) {
    const json* entries = file.value != nullptr ? member(*file.value, "entries") : nullptr;
    return entries != nullptr && entries->is_array() &&
           (entries->empty() || member(entries->front(), "content") != nullptr);
}

bool is_proton_protected(const file_content& file) {
    if (file.value == nullptr || member(*file.value, "version") == nullptr) return false;
    const json* salt = member(*file.value, "salt");
    const json* content = member(*file.value, "content");
    return salt != nullptr && salt->is_string() && content != nullptr && content->is_string();
}

found_accounts refuse_proton_protected(const file_content&, const password_source&) {
    throw format_error(
        "this Proton Authenticator export is protected by a password (Argon2id), which Velmora can't open: "
        "export again without a password, import that, then delete it");
}

found_accounts read_proton(const file_content& file, const password_source& password) {
    const json& root = json_of(file, FORMAT);
    if (!root.is_object()) throw format_error(std::string(FORMAT) + " is not valid JSON (damaged or cut short)");
    if (member(root, "entries") == nullptr && member(root, "salt") != nullptr && member(root, "content") != nullptr) {
        return refuse_proton_protected(file, password);
    }
    const json* version = member(root, "version");
    if (version == nullptr || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) {
        throw format_error(std::string(FORMAT) + ": only version 1 is supported");
    }
    const json& entries = array_member(root, "entries", FORMAT);

    found_accounts out;
    for (const json& exported : entries) {
        try {
            out.accounts.push_back(exported_account(exported));
        } catch (const std::runtime_error& fault) {  // entry_error or format_error, for this entry alone
            const json* content = member(exported, "content");
            out.skipped.push_back(
                skipped_entry({}, content != nullptr ? text_or_empty(member(*content, "name")) : std::string_view{},
                              fault.what()));
        }
    }
    return out;
}

}  // namespace velmora
