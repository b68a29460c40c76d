/*
 * Tells whether the system clock is synchronised and how large its error may be, from the kernel
 * through adjtimex or from an environment override. It also decides whether that state puts a
 * refused code in doubt, and clamps the user's time offset. read_clock_status hands the override
 * text to parse_clock_status and falls back to the kernel when it does not parse.
 */
#include "codes/clock.h"

#include <sys/timex.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace velmora {

// `status` is written only when the function returns true.
bool parse_clock_status(std::string_view text, clock_status& status) {
    if (text == "unsynchronised") {
        status = {false, 0};
        return true;
    }
    constexpr std::string_view SYNCHRONISED = "synchronised";
    if (!text.starts_with(SYNCHRONISED)) return false;
    text.remove_prefix(SYNCHRONISED.size());
    if (text.empty()) {
        status = {true, 0};
        return true;
    }
    if (text.front() != ':') return false;
    text.remove_prefix(1);
    std::int64_t error = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), error);
    // Rejects an empty number, trailing characters, overflow and negatives: "synchronised:7000000"
    // gives {true, 7000000}, while "synchronised:5x" gives false.
    if (text.empty() || fault != std::errc{} || end != text.data() + text.size() || error < 0) return false;
    status = {true, error};
    return true;
}

clock_status read_clock_status() {
    clock_status status;
    if (const char* given = std::getenv(CLOCK_STATUS_VARIABLE); given != nullptr && parse_clock_status(given, status)) {
        return status;
    }
    struct timex asked{};  // modes 0: only reads
    const int state = ::adjtimex(&asked);
    // When adjtimex fails, the default status stands: synchronised with zero error.
    if (state == -1) return {};
    status.synchronised = state != TIME_ERROR && (asked.status & STA_UNSYNC) == 0;
    status.max_error_us = asked.maxerror;
    return status;
}

bool clock_in_doubt(const clock_status& status) {
    return !status.synchronised || status.max_error_us > CLOCK_ERROR_LIMIT_US;
}

// Clamping happens in long long before the cast, so huge inputs cannot overflow int: 1000 becomes
// 300 and -1000 becomes -300.
int bounded_time_offset(long long seconds) {
    return static_cast<int>(std::clamp<long long>(seconds, -MAX_TIME_OFFSET_SECONDS, MAX_TIME_OFFSET_SECONDS));
}

}  // namespace velmora
