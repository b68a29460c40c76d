// Entries: one otpauth key URI each, parsed once into what a code needs.
#pragma once

#include "base/secret.h"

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

// Time-based (RFC 6238), counter-based (RFC 4226), or Steam's five-symbol
// time-based codes.
enum class otp_kind { totp, hotp, steam };

// Steam codes are this many symbols long.
inline constexpr unsigned STEAM_DIGITS = 5;

// The longest entry line that is parsed at all.
inline constexpr std::size_t MAX_ENTRY_LENGTH = 8192;

struct entry {
    otp_kind kind = otp_kind::totp;
    std::string account_name;   // "Unknown Account" when the label names none
    std::string issuer;         // the issuer parameter, else the label's prefix, else empty
    secret key;                 // the Base32-decoded shared secret, never empty
    otp_algorithm algorithm = otp_algorithm::sha1;
    unsigned digits = 6;        // 1 to 10; always 5 for Steam
    unsigned period = 30;       // seconds, 1 to 86400
    std::uint64_t counter = 0;  // the next code's counter, for counter-based entries
};

// Parses one entry line; whitespace at its ends is ignored.
// `otpauth://steam/...`, or `encoder=steam` on a time-based URI, is a Steam entry.
// Throws entry_error for anything that is not a usable otpauth key URI, and for
// a control character inside the line (a line break that isn't one would merge
// two accounts into one).
entry parse_entry(std::string_view line);

// The otpauth key URI of `e`, as entry lines are written: the label
// "issuer:account" (or "account") and the parameters secret, issuer, and those
// that differ from the defaults (algorithm, digits, period; counter for hotp).
// Names are percent-encoded; parse_entry gives back an equal entry.
secret entry_uri(const entry& e);

// True when `a` and `b` are the same account as far as codes go: the same key
// and the same kind.
bool same_account(const entry& a, const entry& b);

// The text a bad entry ends a mode with: "Error parsing OTPauth URL. Error: <fault>".
std::string bad_entry_line(const entry_error& fault);

// `text` as valid UTF-8 with every control character (C0, DEL, C1) replaced
// by U+FFFD, fit to show in a window or print to a terminal.
std::string printable_text(std::string_view text);

// "SHA1", "SHA256" or "SHA512", as otpauth URIs name the algorithm.
const char* algorithm_name(otp_algorithm algorithm);

// Removes whitespace (ASCII and Unicode) from both ends of a line.
std::string_view trim_whitespace(std::string_view line);

}  // namespace velmora
