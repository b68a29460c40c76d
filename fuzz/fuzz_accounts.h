// What every account a reader gives must be, whatever bytes it came from: a
// key, digits and period in range, and printable names.
#pragma once

#include "formats/formats.h"
#include "fuzz/fuzz_check.h"

#include <string_view>

namespace velmora {

inline void check_found(const found_accounts& found) {
    require(!found.format.empty(), "a format is named");
    for (const found_account& a : found.accounts) {
        const entry& e = a.account;
        require(!e.key.empty(), "an account has a key");
        require(e.digits >= 1 && e.digits <= 10, "digits from 1 to 10");
        require(e.kind != otp_kind::steam || e.digits == STEAM_DIGITS, "Steam codes are five symbols");
        require(e.period >= 1 && e.period <= 86400, "period from 1 to 86400 seconds");
        require(!e.account_name.empty() && is_printable(e.account_name), "the account name is printable");
        require(is_printable(e.issuer), "the issuer is printable");
        require(is_printable(a.note), "the note is printable");
    }
    for (const std::string& s : found.skipped) require(is_printable(s), "a skipped entry's reason is printable");
    for (const migration_part& p : found.parts) {
        require(p.count >= 1 && p.index >= 0 && p.index < p.count, "a migration part lies inside its batch");
    }
}

}  // namespace velmora
