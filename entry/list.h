// `velmora --list`: every account's current code, in store order.
#pragma once

#include <string_view>

namespace velmora {

// Unlocks the store (password as every command asks it) and prints, for each
// account whose name or issuer contains `query` (matches_search; empty: all),
// "code<TAB>account name", or with `json` one JSON array of objects with
// issuer, name, kind ("totp", "hotp", "steam"), code, seconds_left and period
// (both null for counter-based accounts). Returns the status:
//   0 printed (also when nothing matched)
//   3 "ERROR: CHECK PASSWORD": the store didn't open
//   4 "Error parsing OTPauth URL. Error: <fault>" for the first line that holds
//     no account, before any code is printed
int list_codes(std::string_view query, bool json);

}  // namespace velmora
