/*
 * Shared tools for the format readers. JSON is parsed through a SAX builder that counts values,
 * members per container and depth, and it stops the parse at the first bound passed. Typed getters
 * read the parsed value and throw format_error naming the place and the key. Drafted entries pass
 * through checked_entry, so they meet the same rules as a parsed entry line. add_backup_entry
 * turns the shared Aegis/andOTP fields into an account or a skipped line, and add_uri adds one
 * URI, merging a migration URI's results.
 */
#include "formats/support.h"

#include "codes/base32.h"
#include "formats/readers.h"

#include <limits>

namespace velmora {
namespace {

// For example, ("service", "secret") gives service: "secret".
std::string quoted(std::string_view where, std::string_view key) {
    return std::string(where) + ": \"" + std::string(key) + "\"";
}

// A member that is null counts as missing, because member returns nullptr for it.
const json& required(const json& object, std::string_view key, std::string_view where) {
    const json* value = member(object, key);
    if (value == nullptr) throw format_error(quoted(where, key) + " is missing");
    return *value;
}

// Valid UTF-8 without control characters, at most about `limit` bytes.
std::string printable(std::string_view text, std::size_t limit) {
    // The cut is decided before truncating, so the ellipsis appears only when bytes beyond `limit`
    // were dropped.
    const bool cut = text.size() > limit;
    std::string out = printable_text(text.substr(0, limit));
    if (cut) out += "\xE2\x80\xA6";  // an ellipsis
    return out;
}

// Equal lengths plus a case-insensitive prefix match means the two texts are equal ignoring ASCII
// case.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_ignoring_case(a, b);
}

// Builds a JSON value from the parser's events, as nlohmann's own builder
// does, counting as it goes: it stops the parser (by returning false) at the
// first bound passed. (nlohmann's callback parser can't be used for this: it
// looks through a list's members after each one, quadratic in a long list.)
class bounded_builder {
public:
    enum class stop { none, too_deep, too_many_members, too_many_values };

    // `value` holds the root once the first value is placed. `stopped` stays none for ordinary
    // syntax errors, so only a passed bound is reported.
    json value;
    stop stopped = stop::none;

    bool null() { return add(nullptr); }
    bool boolean(bool b) { return add(b); }
    bool number_integer(json::number_integer_t n) { return add(n); }
    bool number_unsigned(json::number_unsigned_t n) { return add(n); }
    template <class Text>  // the number as written, which the value needn't keep
    bool number_float(json::number_float_t n, const Text&) { return add(n); }
    bool string(json::string_t& s) { return add(std::move(s)); }
    // Returning false abandons the parse.
    bool binary(json::binary_t&) { return false; }  // not in JSON text

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    // operator[] creates the key's slot and place() later writes into it. A repeated key reuses
    // the same slot, so its last value wins. std::map nodes stay put, so the pointer survives
    // later insertions.
    bool key(json::string_t& k) {
        member_ = &(*open_.back().container)[std::move(k)];
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // A syntax error stops the parser with `stopped` still none, so parse_json returns nothing
    // instead of throwing.
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

private:
    struct open_container {
        json* container;
        std::size_t members;
    };

    // Places `v` where the next value goes; false, stopping the parser, past a bound.
    template <class V>
    json* place(V&& v) {
        // Every value is counted before it is stored, containers included, so the 2,000,001st
        // value stops the parse.
        if (++values_ > MAX_JSON_VALUES) return stop_at(stop::too_many_values);
        // No open container means this is the top-level value.
        if (open_.empty()) {
            value = json(std::forward<V>(v));
            return &value;
        }
        open_container& parent = open_.back();
        // Members are counted per container. The 100,001st member of one list or object stops the
        // parse.
        if (++parent.members > MAX_ENTRIES) return stop_at(stop::too_many_members);
        if (parent.container->is_array()) {
            parent.container->push_back(json(std::forward<V>(v)));
            return &parent.container->back();
        }
        *member_ = json(std::forward<V>(v));
        return member_;
    }

    template <class V>
    bool add(V&& v) {
        return place(std::forward<V>(v)) != nullptr;
    }

    // The depth is checked before placing, so with 64 containers already open the 65th is refused.
    // It counts as a failed parse, not a throw.
    bool open(json empty) {
        if (open_.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) return stop_at(stop::too_deep) != nullptr;
        // The new container counts both as a value and as a member of its parent.
        json* container = place(std::move(empty));
        if (container == nullptr) return false;
        open_.push_back({container, 0});
        return true;
    }

    bool close() {
        // Popping the innermost container sends the following values to its parent.
        open_.pop_back();
        return true;
    }

    json* stop_at(stop why) {
        stopped = why;
        return nullptr;
    }

    std::vector<open_container> open_;
    json* member_ = nullptr;  // where an object's value goes, after its key
    std::size_t values_ = 0;
};

}  // namespace

// A parse stopped for depth falls through like a syntax error and yields nothing. Only the two
// size bounds throw.
std::optional<json> parse_json(std::string_view text) {
    bounded_builder builder;
    const bool parsed = json::sax_parse(text.begin(), text.end(), &builder);
    switch (builder.stopped) {
        case bounded_builder::stop::too_many_values:
            throw format_error("the file holds more than " + std::to_string(MAX_JSON_VALUES) + " JSON values");
        case bounded_builder::stop::too_many_members:
            throw format_error("the file holds a list of more than " + std::to_string(MAX_ENTRIES) + " entries");
        case bounded_builder::stop::too_deep:
        case bounded_builder::stop::none: break;
    }
    // A partly built value is discarded.
    if (!parsed) return std::nullopt;
    return std::move(builder.value);
}

// Gives nullptr for a non-object as well as for a missing or null key, so callers can chain calls
// without checking types first.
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
    // The view points into the JSON's own string, so it is valid only while `object` lives.
    return value.get_ref<const json::string_t&>();
}

std::optional<std::string_view> optional_text(const json& object, std::string_view key, std::string_view where) {
    const json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    // Unlike text_or_empty, a present value of another type is an error, not empty.
    if (!value->is_string()) throw format_error(quoted(where, key) + " is not text");
    return std::string_view(value->get_ref<const json::string_t&>());
}

std::string_view text_or_empty(const json* value) {
    return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const json::string_t&>())
                                                  : std::string_view{};
}

std::uint64_t number_member(const json& object, std::string_view key, std::string_view where, std::uint64_t low,
                            std::uint64_t high) {
    const json& value = required(object, key, where);
    // Negative integers and non-integers are rejected before any get<std::uint64_t>, so -1 isn't
    // read as a huge unsigned number.
    const bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (!whole || value.get<std::uint64_t>() < low || value.get<std::uint64_t>() > high) {
        throw format_error(quoted(where, key) + " must be a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
    }
    return value.get<std::uint64_t>();
}

// Writes the draft as a line and parses it back, so a reader's draft meets the same checks as a
// typed entry line. The line lives in a secret.
entry checked_entry(const entry& e) {
    const secret line = entry_uri(e);
    return parse_entry(view(line));
}

std::optional<otp_algorithm> algorithm_named(std::string_view name) {
    // No accepted name is longer than 6 characters, so anything over 8 is refused before it is
    // copied.
    if (name.size() > 8) return std::nullopt;
    std::string lower;
    for (const char c : name) lower += ascii_lower(c);
    if (lower == "sha1") return otp_algorithm::sha1;
    if (lower == "sha256") return otp_algorithm::sha256;
    if (lower == "sha512") return otp_algorithm::sha512;
    return std::nullopt;
}

// {"icon"} gives "icon not kept", and {"icon", "note"} gives "icon and note not kept".
std::string not_kept(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    if (!out.empty()) out += " not kept";
    return out;
}

// Only an account gives "account: reason". With neither name the label becomes "an unnamed entry:
// reason". Each name is cut to 64 bytes.
std::string skipped_entry(std::string_view issuer, std::string_view account, std::string_view reason) {
    constexpr std::size_t LIMIT = 64;
    std::string label;
    if (!issuer.empty()) label = printable(issuer, LIMIT);
    if (!account.empty()) label += label.empty() ? printable(account, LIMIT) : " (" + printable(account, LIMIT) + ")";
    if (label.empty()) label = "an unnamed entry";
    return label + ": " + std::string(reason);
}

void add_backup_entry(const backup_entry& e, const std::string& where, found_accounts& found) {
    auto skip = [&](std::string_view reason) { found.skipped.push_back(skipped_entry(e.issuer, e.name, reason)); };
    entry account;
    // Unsupported or unknown types become skipped lines, not errors.
    if (equal_ignoring_case(e.type, "totp")) account.kind = otp_kind::totp;
    else if (equal_ignoring_case(e.type, "hotp")) account.kind = otp_kind::hotp;
    else if (equal_ignoring_case(e.type, "steam")) account.kind = otp_kind::steam;
    else if (equal_ignoring_case(e.type, "motp")) return skip("mOTP codes are not supported");
    else if (equal_ignoring_case(e.type, "yandex")) return skip("Yandex codes are not supported");
    else return skip("unknown OTP type");

    constexpr auto most = std::numeric_limits<std::uint32_t>::max();
    const json& fields = *e.fields;
    // A missing or mistyped secret, algorithm, digits, counter or period throws format_error out
    // of this function. The catch below covers only decoding and checking.
    const std::string_view key_text = text_member(fields, "secret", where);
    const std::optional<otp_algorithm> algorithm = algorithm_named(text_member(fields, e.algorithm_key, where));
    if (!algorithm) return skip("unknown hash algorithm");
    account.algorithm = *algorithm;
    // This range only keeps the value inside unsigned. checked_entry decides the digit counts it
    // accepts.
    account.digits = static_cast<unsigned>(number_member(fields, "digits", where, 0, most));
    if (account.kind == otp_kind::hotp) {
        account.counter = number_member(fields, "counter", where, 0, std::numeric_limits<std::uint64_t>::max());
    } else if (member(fields, "period") != nullptr) {
        account.period = static_cast<unsigned>(number_member(fields, "period", where, 0, most));
    }
    account.account_name = std::string(e.name);
    account.issuer = std::string(e.issuer);
    account.pinned = e.pinned;
    try {
        account.key = base32_decode(key_text);
        // An entry_error from decoding the key or from checked_entry skips just this entry.
        found.accounts.push_back({checked_entry(account), not_kept(e.dropped)});
    } catch (const entry_error& fault) {
        skip(fault.what());
    }
}


// The results of a migration URI are appended to `found` in order: its accounts, its skipped lines
// and its parts.
void add_uri(found_accounts& found, std::string_view uri) {
    if (starts_with_ignoring_case(uri, "otpauth-migration:")) {
        found_accounts part = read_migration_uri(uri);
        for (auto& account : part.accounts) found.accounts.push_back(std::move(account));
        for (auto& skipped : part.skipped) found.skipped.push_back(std::move(skipped));
        for (const auto& p : part.parts) found.parts.push_back(p);
        return;
    }
    // The prefix is compared ignoring case. Errors from parse_entry become format_error with the
    // same message.
    if (!starts_with_ignoring_case(uri, "otpauth:")) throw format_error("not an otpauth URI");
    try {
        found.accounts.push_back({parse_entry(uri), {}});
    } catch (const entry_error& fault) {
        throw format_error(fault.what());
    }
}

}  // namespace velmora
