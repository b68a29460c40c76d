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

// The entry's TOTP code at `unix_time` (seconds since the epoch, T0 = 0).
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

// Parses every line in order. At the first bad entry prints
// "Error parsing OTPauth URL. Error: <fault>" on standard output and ends the
// program with status 4; later lines are never looked at.
std::vector<entry> load_entries(const std::vector<secret>& lines);

// One entry line in, (current code, account name) out; a bad entry ends the
// program as load_entries does.
std::pair<std::string, std::string> generateOTP(std::string_view otpauth_url);

// Every line in, (codes, account names) out, both in the order of `lines`; the
// first bad entry ends the program as load_entries does.
std::pair<std::vector<std::string>, std::vector<std::string>> linesOTP(const std::vector<secret>& lines);

}  // namespace velmora
