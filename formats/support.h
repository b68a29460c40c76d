// What the readers share, inside the formats library only: JSON whose memory
// is wiped (backups hold keys in their text), field getters that throw
// format_error, and entries checked as an entry line would be.
#pragma once

#include "formats/formats.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The most PBKDF2 iterations an encrypted andOTP backup may ask for (andOTP
// itself uses some 150,000); more says the file is something else.
inline constexpr std::uint32_t ANDOTP_MAX_ITERATIONS = 10'000'000;

using wiping_string = std::basic_string<char, std::char_traits<char>, wiping_allocator<char>>;

// nlohmann's JSON with every node, key and string in memory that is wiped when freed.
using json = nlohmann::basic_json<std::map, std::vector, wiping_string, bool, std::int64_t, std::uint64_t,
                                  double, wiping_allocator>;

// The JSON value `text` holds, or nothing when it isn't JSON.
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

// Adds one otpauth:// or otpauth-migration:// URI to `found`. Throws
// format_error for anything else, with the fault but never the text.
void add_uri(found_accounts& found, std::string_view uri);

// True when `text` starts with `prefix`, ASCII letters in either case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace velmora
