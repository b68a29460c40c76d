// Entries: one otpauth key URI each, parsed once into what a code needs.
#pragma once

#include "base/secret.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The part of an entry a fault is about, as a form to edit one names its fields.
enum class entry_field {
    uri,        // the entry as a whole: not an otpauth URI, empty, a control character inside
    type,       // totp, hotp or steam
    label,      // the account name
    issuer,
    key,        // the secret
    algorithm,
    digits,
    period,
    counter,
    length,     // the line is too long, as given or once written
};

// A bad entry. The message describes the fault and never holds the entry's
// text; field() says which part of the entry it is about.
class entry_error : public std::runtime_error {
public:
    // A fault of `field`.
    entry_error(entry_field field, const std::string& message) : std::runtime_error(message), field_(field) {}
    // A fault of the entry as a whole (entry_field::uri).
    explicit entry_error(const std::string& message) : entry_error(entry_field::uri, message) {}

    entry_field field() const noexcept { return field_; }

private:
    entry_field field_;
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
    bool pinned = false;        // a favourite, listed above the others: the parameter pinned=1
};

// Parses one entry line; whitespace at its ends is ignored.
// `otpauth://steam/...`, or `encoder=steam` on a time-based URI, is a Steam entry.
// Throws entry_error for anything that is not a usable otpauth key URI, and for
// a control character inside the line (a line break that isn't one would merge
// two accounts into one).
entry parse_entry(std::string_view line);

// The otpauth key URI of `e`, as entry lines are written: the label
// "issuer:account" (or "account") and the parameters secret, issuer, and those
// that differ from the defaults (algorithm, digits, period; counter for hotp;
// pinned=1 for a favourite).
// Names are percent-encoded; parse_entry gives back an equal entry.
secret entry_uri(const entry& e);

// The line `e` is stored as: entry_uri(e), checked to read back as the store's
// reader reads it (parse_entry on these exact bytes, within MAX_ENTRY_LENGTH)
// as the very same account: kind, key, algorithm, digits, period, counter and
// names and pin (an empty account name reads back as "Unknown Account"). Throws
// entry_error saying why not, e.g. for names too long once percent-encoded.
secret store_line_for(const entry& e);

// The store line `line` with its account's names set to `issuer` and
// `account_name`: only the label and the issuer parameter change, every other
// byte (unknown parameters, whitespace around the URI) stays. Checked as
// store_line_for checks. Throws entry_error when `line` holds no account or
// the result wouldn't read back as the renamed account.
secret renamed_line(std::string_view line, std::string_view issuer, std::string_view account_name);

// The store line `line` of a counter-based account with its counter set to
// `counter`: only the counter parameter's value changes (the parameter is added
// when missing). Checked as store_line_for checks. Throws entry_error.
secret line_with_counter(std::string_view line, std::uint64_t counter);

// The store line `line` with its account pinned (`pinned=1`) or not (the
// parameter taken out); every other byte stays. Checked as store_line_for
// checks. Throws entry_error when `line` holds no account.
secret line_with_pin(std::string_view line, bool pinned);

// True when `a` and `b` are the same account as far as codes go: the same key
// and the same kind.
bool same_account(const entry& a, const entry& b);

// SHA-256 of an account's kind and key: two entries have the same fingerprint
// exactly when same_account holds (barring a SHA-256 collision), so a hashed set
// of them finds duplicates in linear time without copies of any key.
using account_fingerprint_bytes = std::array<unsigned char, 32>;
account_fingerprint_bytes account_fingerprint(const entry& e);

// A hash for an unordered set of fingerprints (they are uniform already).
struct fingerprint_hash {
    std::size_t operator()(const account_fingerprint_bytes& f) const noexcept;
};

// The text a bad entry ends a mode with: "Error parsing OTPauth URL. Error: <fault>".
std::string bad_entry_line(const entry_error& fault);

// `text` as valid UTF-8 with every control character replaced by U+FFFD, fit
// to show in a window or print to a terminal: C0, DEL, C1, the line and
// paragraph separators (U+2028, U+2029) and the bidirectional controls
// (U+202A..U+202E, U+2066..U+2069), which could reverse or split what follows.
// Entry names are made printable as they are parsed; the stored bytes stay.
std::string printable_text(std::string_view text);

// "SHA1", "SHA256" or "SHA512", as otpauth URIs name the algorithm.
const char* algorithm_name(otp_algorithm algorithm);

// Removes whitespace (ASCII and Unicode) from both ends of a line.
std::string_view trim_whitespace(std::string_view line);

}  // namespace velmora
