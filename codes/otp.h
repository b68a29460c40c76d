// One-time codes: TOTP (RFC 6238) over HOTP (RFC 4226).
#pragma once

#include "codes/entry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// The HOTP value of `counter` under the entry's key and algorithm, as exactly
// `entry.digits` decimal characters with leading zeros.
std::string hotp(const entry& e, std::uint64_t counter);

// Steam's code for `counter`: HOTP's truncated value as five symbols from
// "23456789BCDFGHJKMNPQRTVWXY", least significant first.
std::string steam_code(const entry& e, std::uint64_t counter);

// The entry's code at `unix_time` (seconds since the epoch, T0 = 0): the time
// step's for time-based and Steam entries, the stored counter's for
// counter-based ones.
std::string code_at(const entry& e, std::int64_t unix_time);

// The code of every entry at `unix_time`, in order.
std::vector<std::string> codes_at(const std::vector<entry>& entries, std::int64_t unix_time);

// How long the entry's code at `unix_ms` (milliseconds since the epoch) stays
// valid: from period * 1000 just as a step begins down to 1 just before it ends.
std::int64_t milliseconds_left(const entry& e, std::int64_t unix_ms);

// The current Unix time in whole seconds, from the system clock.
std::int64_t unix_now();

// The current Unix time in milliseconds, from the system clock.
std::int64_t unix_now_ms();

// Parses every line in order; the first bad entry throws its entry_error
// (the modes then print bad_entry_line and end with status 4).
std::vector<entry> load_entries(const std::vector<secret>& lines);

// One entry line in, (current code, account name) out; throws entry_error for a bad entry.
std::pair<std::string, std::string> generateOTP(std::string_view otpauth_url);

// Every line in, (codes, account names) out, both in the order of `lines`; the
// first bad entry throws as load_entries does.
std::pair<std::vector<std::string>, std::vector<std::string>> linesOTP(const std::vector<secret>& lines);

}  // namespace velmora
