/*
 * Prints the current code of each account that matches a query, either as tab-separated text or as
 * a JSON array. The store is unlocked and scanned first. Matches are kept as pointers into its
 * lines, which stay valid because the store lives until the function returns. The time used is the
 * clock plus the kept offset, and clock warnings go to standard error before any code is printed.
 */
#include "entry/list.h"

#include "codes/clock.h"
#include "codes/otp.h"
#include "codes/search.h"
#include "entry/settings_read.h"
#include "entry/unlock.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>
#include <vector>

namespace velmora {
namespace {

// A value outside the three cases falls out of the switch and is also named "totp".
const char* kind_name(otp_kind kind) {
    switch (kind) {
        case otp_kind::hotp: return "hotp";
        case otp_kind::steam: return "steam";
        case otp_kind::totp: break;
    }
    return "totp";
}

void print_json(const std::vector<const entry*>& accounts, std::int64_t now_ms) {
    // This is floor division, for times before the epoch: -1500 ms gives (-1500 - 999) / 1000 =
    // -2, not the -1 that plain division would give.
    const std::int64_t now = now_ms >= 0 ? now_ms / 1000 : (now_ms - 999) / 1000;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const entry* e : accounts) {
        const bool counted = e->kind == otp_kind::hotp;
        nlohmann::ordered_json item;
        item["issuer"] = e->issuer;
        item["name"] = e->account_name;
        item["kind"] = kind_name(e->kind);
        item["code"] = code_at(*e, now);
        // The time left is rounded up, so 1 ms left shows as 1 s and 29001 ms as 30 s.
        // Counter-based accounts have neither a countdown nor a period, so both are null.
        item["seconds_left"] = counted ? nlohmann::ordered_json() : nlohmann::ordered_json((milliseconds_left(*e, now_ms) + 999) / 1000);
        item["period"] = counted ? nlohmann::ordered_json() : nlohmann::ordered_json(e->period);
        list.push_back(std::move(item));
    }
    std::cout << list.dump(2) << '\n';
}

}  // namespace

int list_codes(std::string_view query, bool json) {
    std::optional<open_store> store = ask_and_unlock();
    if (!store) return 3;
    std::vector<const entry*> shown;
    for (const store_line& line : store->lines()) {
        if (!line.account) {
            std::cout << bad_entry_line(entry_error(line.fault)) << std::endl;
            return 4;
        }
        if (matches_search(*line.account, query)) shown.push_back(&*line.account);
    }
    // The codes are for the clock's time plus the user's correction of it.
    const int offset = kept_time_offset();
    // The offset is widened to 64 bits before being scaled from seconds to milliseconds.
    const std::int64_t now_ms = unix_now_ms() + std::int64_t{offset} * 1000;
    if (clock_in_doubt(read_clock_status())) {
        std::cerr << "velmora: this computer's clock isn't being synchronised; if a code is refused, check the time\n";
    }
    if (offset != 0) {
        std::cerr << "velmora: codes are for the clock's time " << (offset > 0 ? "+" : "") << offset
                  << " s (time/offset_seconds in " << settings_file_path().string() << ")\n";
    }
    if (json) {
        print_json(shown, now_ms);
    } else {
        const std::int64_t now = now_ms >= 0 ? now_ms / 1000 : (now_ms - 999) / 1000;
        for (const entry* e : shown) std::cout << code_at(*e, now) << '\t' << e->account_name << '\n';
    }
    std::cout.flush();
    return 0;
}

}  // namespace velmora
