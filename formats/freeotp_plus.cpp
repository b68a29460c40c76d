// FreeOTP+ JSON backups.
//
// Detection: a top-level JSON object with "tokens" (an array; FreeOTP+ writes
// a "tokenOrder" array beside it).
//
// A token: "type" (TOTP or HOTP), "algo", "digits", "period", "counter",
// "secret" (the key as a list of signed bytes, -128..127), "issuerExt" (the
// label's prefix), "issuerInt" (the issuer parameter), "label", and the user's
// renames "issuerAlt" and "labelAlt", which win; also "image"/"imageAlt" and
// "category"/"categories". "tokenOrder" lists token ids ("issuer:label", the
// issuer being issuerInt, else issuerExt; or the label alone) in the order the
// app shows them. FreeOTP+ has no Steam type: a token whose issuerExt (or
// issuerInt) is "Steam" shows Steam's five-symbol codes. "counter" is the
// counter of the next code.
#include "formats/readers.h"
#include "formats/support.h"

#include <deque>
#include <limits>
#include <unordered_map>

namespace velmora {
namespace {

constexpr std::string_view FORMAT = "FreeOTP+ backup";

std::string_view token_text(const json& token, std::string_view key) {
    return optional_text(token, key, "token").value_or("");
}

// A whole number that may be negative, or `fallback` when missing.
std::int64_t signed_or(const json& object, std::string_view key, std::int64_t fallback) {
    const json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (value->is_number_unsigned()) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), INT64_MAX));
    }
    if (!value->is_number_integer()) throw entry_error("its " + std::string(key) + " is not a whole number");
    return value->get<std::int64_t>();
}

// The key bytes in a "secret" list of numbers from -128 to 127 (0 to 255 taken too).
secret key_bytes(const json& token) {
    const json& list = array_member(token, "secret", "token");
    secret key;
    key.reserve(list.size());
    for (const json& item : list) {
        const bool in_range = item.is_number_unsigned() ? item.get<std::uint64_t>() <= 255
                              : item.is_number_integer() ? item.get<std::int64_t>() >= -128
                                                         : false;
        if (!in_range) throw entry_error("its secret is not a list of bytes");
        key.push_back(static_cast<char>(item.get<std::int64_t>() & 0xFF));
    }
    return key;
}

// The id tokenOrder names a token by.
std::string token_id(const json& token) {
    const std::string_view label = token_text(token, "label");
    const std::string_view issuer_int = token_text(token, "issuerInt");
    const std::string_view issuer_ext = token_text(token, "issuerExt");
    const std::string_view issuer = !issuer_int.empty() ? issuer_int : issuer_ext;
    return issuer.empty() ? std::string(label) : std::string(issuer) + ":" + std::string(label);
}

// The issuer and label the app shows: the user's renames win.
std::string_view shown_issuer(const json& token) {
    for (const std::string_view key : {"issuerAlt", "issuerExt", "issuerInt"}) {
        if (const std::string_view issuer = token_text(token, key); !issuer.empty()) return issuer;
    }
    return {};
}

std::string_view shown_label(const json& token) {
    if (const auto renamed = optional_text(token, "labelAlt", "token")) return *renamed;
    return token_text(token, "label");
}

found_account token_account(const json& token) {
    if (!token.is_object()) throw entry_error("it is not an object");
    entry draft;
    const std::string_view type = optional_text(token, "type", "token").value_or("TOTP");
    if (type == "TOTP") draft.kind = otp_kind::totp;
    else if (type == "HOTP") draft.kind = otp_kind::hotp;
    else throw entry_error("its type is not TOTP or HOTP");
    if (draft.kind == otp_kind::totp &&
        (token_text(token, "issuerExt") == "Steam" || token_text(token, "issuerInt") == "Steam")) {
        draft.kind = otp_kind::steam;
    }

    draft.key = key_bytes(token);
    const auto algorithm = algorithm_named(optional_text(token, "algo", "token").value_or("SHA1"));
    if (!algorithm) throw entry_error("its algorithm is not SHA1, SHA256 or SHA512");
    draft.algorithm = *algorithm;
    // The app reads 0 or less (gson's value for a field left out) as its default.
    const std::int64_t digits = signed_or(token, "digits", 0);
    const std::int64_t period = signed_or(token, "period", 0);
    if (digits > 10 || period > 86400) throw entry_error("its digits or period are out of range");
    draft.digits = digits > 0 ? static_cast<unsigned>(digits) : 6;
    draft.period = period > 0 ? static_cast<unsigned>(period) : 30;

    std::vector<std::string_view> left_out;
    if (draft.kind == otp_kind::hotp) {
        // Older versions kept one less than the URI's counter: -1 for a new
        // token, which the app itself now starts at 0.
        const std::int64_t counter = signed_or(token, "counter", 0);
        if (counter < 0) left_out.push_back("its negative counter (it starts at 0)");
        draft.counter = counter < 0 ? 0 : static_cast<std::uint64_t>(counter);
    }
    draft.issuer = std::string(shown_issuer(token));
    draft.account_name = std::string(shown_label(token));

    if (member(token, "image") != nullptr || member(token, "imageAlt") != nullptr) left_out.push_back("icon");
    const json* categories = member(token, "categories");
    if (!token_text(token, "category").empty() ||
        (categories != nullptr && categories->is_array() && !categories->empty())) {
        left_out.push_back("category");
    }
    return {checked_entry(draft), not_kept(left_out)};
}

// Token indexes in the order the app shows them: as "tokenOrder" lists them,
// then any it doesn't list, in file order (the app drops those; we don't).
std::vector<std::size_t> shown_order(const json& tokens, const json* token_order) {
    // Each id's tokens in file order; a listed id takes the first not yet placed.
    std::unordered_map<std::string, std::deque<std::size_t>> by_id;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        try {
            if (tokens[i].is_object()) by_id[token_id(tokens[i])].push_back(i);
        } catch (const format_error&) {
            // A label that isn't text: the token is reported when it is read.
        }
    }
    std::vector<bool> placed(tokens.size(), false);
    std::vector<std::size_t> order;
    order.reserve(tokens.size());
    if (token_order != nullptr && token_order->is_array()) {
        for (const json& key : *token_order) {
            if (!key.is_string()) continue;
            const json::string_t& id = key.get_ref<const json::string_t&>();
            const auto found = by_id.find(std::string(id.begin(), id.end()));
            if (found == by_id.end() || found->second.empty()) continue;
            placed[found->second.front()] = true;
            order.push_back(found->second.front());
            found->second.pop_front();
        }
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!placed[i]) order.push_back(i);
    }
    return order;
}

}  // namespace

bool is_freeotp_plus(const file_content& file) {
    return file.value != nullptr && member(*file.value, "tokens") != nullptr;
}

found_accounts read_freeotp_plus(const file_content& file, const password_source&) {
    const json& document = json_of(file, FORMAT);
    if (!document.is_object()) throw format_error(std::string(FORMAT) + " is not valid JSON (damaged or cut short)");
    const json& tokens = array_member(document, "tokens", FORMAT);

    found_accounts out;
    for (const std::size_t i : shown_order(tokens, member(document, "tokenOrder"))) {
        const json& token = tokens[i];
        try {
            out.accounts.push_back(token_account(token));
        } catch (const std::runtime_error& fault) {  // entry_error or format_error, for this token alone
            std::string_view issuer, label;
            try {
                issuer = shown_issuer(token);
                label = shown_label(token);
            } catch (const format_error&) {
            }
            out.skipped.push_back(skipped_entry(issuer, label, fault.what()));
        }
    }
    return out;
}

}  // namespace velmora
