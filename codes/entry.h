// Entries: one otpauth key URI each, parsed once into what a code needs.
#pragma once

#include "store/secret.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A bad entry. The message describes the fault and never holds the entry's text.
struct entry_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class otp_algorithm { sha1, sha256, sha512 };

// The longest entry line that is parsed at all.
inline constexpr std::size_t MAX_ENTRY_LENGTH = 8192;

struct entry {
    std::string account_name;   // "Unknown Account" when the label names none
    std::string issuer;         // the issuer parameter, else the label's prefix, else empty
    secret key;                 // the Base32-decoded shared secret, never empty
    otp_algorithm algorithm = otp_algorithm::sha1;
    unsigned digits = 6;        // 1 to 10
    unsigned period = 30;       // seconds, 1 to 86400
};

// Parses one entry line; whitespace at its ends is ignored.
// Throws entry_error for anything that is not a usable otpauth key URI.
entry parse_entry(std::string_view line);

// Removes whitespace (ASCII and Unicode) from both ends of a line.
std::string_view trim_whitespace(std::string_view line);

}  // namespace velmora
