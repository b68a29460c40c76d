// Whether the system clock can be trusted for time-based codes, and the
// user's correction of it.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

// What the kernel says of the system clock (adjtimex): whether something keeps
// it synchronised, and its estimated largest error.
struct clock_status {
    bool synchronised = true;
    std::int64_t max_error_us = 0;
};

// A clock said to be off by more than this may give codes a server refuses.
inline constexpr std::int64_t CLOCK_ERROR_LIMIT_US = 5'000'000;

// The variable that stands in for the kernel's answer, for tests:
// "synchronised", "unsynchronised", or "synchronised:<max error in µs>".
inline constexpr const char* CLOCK_STATUS_VARIABLE = "VELMORA_CLOCK_STATUS";

// The kernel's answer (adjtimex, which reads and changes nothing), or the one
// in CLOCK_STATUS_VARIABLE when that holds one of its forms. A kernel that
// won't say counts as synchronised: no word is better than a false alarm.
clock_status read_clock_status();

// `text` in CLOCK_STATUS_VARIABLE's forms; false when it is none of them.
bool parse_clock_status(std::string_view text, clock_status& status);

// Whether a refused code may be the clock's fault: not synchronised, or its
// error above CLOCK_ERROR_LIMIT_US.
bool clock_in_doubt(const clock_status& status);

// The time correction's bounds, in seconds either way.
inline constexpr int MAX_TIME_OFFSET_SECONDS = 300;

// `seconds` held within the bounds.
int bounded_time_offset(long long seconds);

}  // namespace velmora
