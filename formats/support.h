// What the readers share, inside the formats library only: JSON whose memory
// is wiped (backups hold keys in their text), parsed under bounds, field
// getters that throw format_error, one builder for the entries Aegis and
// andOTP write alike, and entries checked as an entry line would be.
#pragma once

#include "base/ascii.h"
#include "formats/formats.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// No list or object in a file we read holds more than this many members: an
// export of more accounts than this is something else.
inline constexpr std::size_t MAX_ENTRIES = 100'000;

// No file's JSON holds more values (objects, lists, texts, numbers...) than
// this: a value costs the parser some 100 bytes however few it takes in the
// file, so this bounds the memory of one parse (a few hundred MB at worst).
inline constexpr std::size_t MAX_JSON_VALUES = 2'000'000;

// No export nests deeper than a handful of levels.
inline constexpr int MAX_JSON_DEPTH = 64;

using wiping_string = std::basic_string<char, std::char_traits<char>, wiping_allocator<char>>;

// nlohmann's JSON with every node, key and string in memory that is wiped when freed.
using json = nlohmann::basic_json<std::map, std::vector, wiping_string, bool, std::int64_t, std::uint64_t,
                                  double, wiping_allocator>;

// The JSON value `text` holds, parsed once; nothing when it isn't JSON or nests
// deeper than MAX_JSON_DEPTH. Throws format_error, stopping at once, when a list
// or object holds more than MAX_ENTRIES members or the whole more than
// MAX_JSON_VALUES values.
std::optional<json> parse_json(std::string_view text);

// The member `key` of `object`, or nullptr when it's missing or null.
const json* member(const json& object, std::string_view key);

// The member `key` of `object`, required. Each throws format_error naming
// `where` and `key` when it's missing or of another type.
const json& object_member(const json& object, std::string_view key, std::string_view where);
const json& array_member(const json& object, std::string_view key, std::string_view where);
std::string_view text_member(const json& object, std::string_view key, std::string_view where);
// A whole number from `low` to `high`.
std::uint64_t number_member(const json& object, std::string_view key, std::string_view where, std::uint64_t low,
                            std::uint64_t high);
// Optional ones: nothing when missing or null.
std::optional<std::string_view> optional_text(const json& object, std::string_view key, std::string_view where);

// `value` when it is text, else empty.
std::string_view text_or_empty(const json* value);

// `e` as an entry line made from it would parse: the key, digits and period
// checked, names made printable. Throws entry_error.
entry checked_entry(const entry& e);

// The algorithm named "SHA1", "SHA256" or "SHA512" (any case), or nothing.
std::optional<otp_algorithm> algorithm_named(std::string_view name);

// "icon, note and groups not kept" for {"icon", "note", "groups"}; empty for none.
std::string not_kept(const std::vector<std::string_view>& parts);

// A skipped entry as the user would know it: "issuer (account): reason", the
// names made printable and cut short.
std::string skipped_entry(std::string_view issuer, std::string_view account, std::string_view reason);

// One entry of an Aegis vault or an andOTP backup, which describe an account
// with the same fields: its type ("totp", "hotp" or "steam", in either case)
// and, in `fields`, a Base32 "secret", the algorithm (under `algorithm_key`),
// "digits", and "period" (30 when missing) or, for HOTP, "counter".
struct backup_entry {
    std::string_view type;
    std::string_view issuer;
    std::string_view name;
    const json* fields = nullptr;
    std::string_view algorithm_key;
    bool pinned = false;  // a favourite in the app it comes from
    std::vector<std::string_view> dropped;  // what of the entry the store can't keep
};

// Adds the account `e` describes to found.accounts, or its name and the reason
// to found.skipped (another type, an unknown algorithm, a bad key). Throws
// format_error naming `where` when a field is missing or of the wrong type.
void add_backup_entry(const backup_entry& e, const std::string& where, found_accounts& found);

// Adds one otpauth:// or otpauth-migration:// URI to `found`. Throws
// format_error for anything else, with the fault but never the text.
void add_uri(found_accounts& found, std::string_view uri);

}  // namespace velmora
