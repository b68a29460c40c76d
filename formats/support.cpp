#include "formats/support.h"

#include "formats/readers.h"
#include "base/utf8.h"

namespace velmora {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string quoted(std::string_view where, std::string_view key) {
    return std::string(where) + ": \"" + std::string(key) + "\"";
}

const json& required(const json& object, std::string_view key, std::string_view where) {
    const json* value = member(object, key);
    if (value == nullptr) throw format_error(quoted(where, key) + " is missing");
    return *value;
}

// Valid UTF-8 without control characters, at most about `limit` bytes.
std::string printable(std::string_view text, std::size_t limit) {
    const bool cut = text.size() > limit;
    std::string out = printable_text(text.substr(0, limit));
    if (cut) out += "\xE2\x80\xA6";  // an ellipsis
    return out;
}

}  // namespace

namespace {

// No export nests deeper than a handful of levels; each level costs the parser
// memory, so deeper text is refused before it is parsed.
constexpr int MAX_JSON_DEPTH = 64;

bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<json> parse_json(std::string_view text) {
    if (nests_too_deep(text)) return std::nullopt;
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

const json& object_member(const json& object, std::string_view key, std::string_view where) {
    const json& value = required(object, key, where);
    if (!value.is_object()) throw format_error(quoted(where, key) + " is not an object");
    return value;
}

const json& array_member(const json& object, std::string_view key, std::string_view where) {
    const json& value = required(object, key, where);
    if (!value.is_array()) throw format_error(quoted(where, key) + " is not a list");
    return value;
}

std::string_view text_member(const json& object, std::string_view key, std::string_view where) {
    const json& value = required(object, key, where);
    if (!value.is_string()) throw format_error(quoted(where, key) + " is not text");
    return value.get_ref<const json::string_t&>();
}

std::optional<std::string_view> optional_text(const json& object, std::string_view key, std::string_view where) {
    const json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) throw format_error(quoted(where, key) + " is not text");
    return std::string_view(value->get_ref<const json::string_t&>());
}

std::uint64_t number_member(const json& object, std::string_view key, std::string_view where, std::uint64_t low,
                            std::uint64_t high) {
    const json& value = required(object, key, where);
    const bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (!whole || value.get<std::uint64_t>() < low || value.get<std::uint64_t>() > high) {
        throw format_error(quoted(where, key) + " must be a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
    }
    return value.get<std::uint64_t>();
}

entry checked_entry(const entry& e) {
    const secret line = entry_uri(e);
    return parse_entry(view(line));
}

std::optional<otp_algorithm> algorithm_named(std::string_view name) {
    if (name.size() > 8) return std::nullopt;
    std::string lower;
    for (const char c : name) lower += ascii_lower(c);
    if (lower == "sha1") return otp_algorithm::sha1;
    if (lower == "sha256") return otp_algorithm::sha256;
    if (lower == "sha512") return otp_algorithm::sha512;
    return std::nullopt;
}

std::string not_kept(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    if (!out.empty()) out += " not kept";
    return out;
}

std::string skipped_entry(std::string_view issuer, std::string_view account, std::string_view reason) {
    constexpr std::size_t LIMIT = 64;
    std::string label;
    if (!issuer.empty()) label = printable(issuer, LIMIT);
    if (!account.empty()) label += label.empty() ? printable(account, LIMIT) : " (" + printable(account, LIMIT) + ")";
    if (label.empty()) label = "an unnamed entry";
    return label + ": " + std::string(reason);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
    }
    return true;
}

void add_uri(found_accounts& found, std::string_view uri) {
    if (starts_with_ignoring_case(uri, "otpauth-migration:")) {
        found_accounts part = read_migration_uri(uri);
        for (auto& account : part.accounts) found.accounts.push_back(std::move(account));
        for (auto& skipped : part.skipped) found.skipped.push_back(std::move(skipped));
        for (const auto& p : part.parts) found.parts.push_back(p);
        return;
    }
    if (!starts_with_ignoring_case(uri, "otpauth:")) throw format_error("not an otpauth URI");
    try {
        found.accounts.push_back({parse_entry(uri), {}});
    } catch (const entry_error& fault) {
        throw format_error(fault.what());
    }
}

}  // namespace velmora
