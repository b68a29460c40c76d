// What every account a reader gives must be, whatever bytes it came from: a
// key, digits and period in range, and printable names.
#pragma once

#include "formats/formats.h"
#include "fuzz/fuzz_check.h"
#include "store/utf8.h"

#include <string_view>

namespace velmora {

// Valid UTF-8 without C0 controls, DEL or C1 controls (U+0080..U+009F).
inline bool printable_text(std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
    }
    return true;
}

inline void check_found(const found_accounts& found) {
    require(!found.format.empty(), "a format is named");
    for (const found_account& a : found.accounts) {
        const entry& e = a.account;
        require(!e.key.empty(), "an account has a key");
        require(e.digits >= 1 && e.digits <= 10, "digits from 1 to 10");
        require(e.kind != otp_kind::steam || e.digits == STEAM_DIGITS, "Steam codes are five symbols");
        require(e.period >= 1 && e.period <= 86400, "period from 1 to 86400 seconds");
        require(!e.account_name.empty() && printable_text(e.account_name), "the account name is printable");
        require(printable_text(e.issuer), "the issuer is printable");
        require(printable_text(a.note), "the note is printable");
    }
    for (const std::string& s : found.skipped) require(printable_text(s), "a skipped entry's reason is printable");
    for (const migration_part& p : found.parts) {
        require(p.count >= 1 && p.index >= 0 && p.index < p.count, "a migration part lies inside its batch");
    }
}

}  // namespace velmora
