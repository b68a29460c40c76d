// Byte encodings: base64 (RFC 4648 section 4), base64url (section 5) and hex.
#pragma once

#include "base/secret.h"

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Text that is not a canonical encoding of any bytes.
struct encoding_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Padded base64url text, as Fernet tokens are written.
std::string base64url_encode(std::span<const unsigned char> data);

// Decodes padded base64url strictly: only the url-safe alphabet, a length that
// is a multiple of four, at most two '=' and only at the end, and zero bits in
// the last character's unused tail. Throws encoding_error otherwise.
std::vector<unsigned char> base64url_decode(std::string_view text);

// Padded standard base64.
std::string base64_encode(std::span<const unsigned char> data);

// Decodes standard base64 with the same strictness, except that the padding
// may be left out; when it is there, it must be complete. Throws encoding_error.
secret base64_decode(std::string_view text);

// Lower-case hex.
std::string hex_encode(std::span<const unsigned char> data);

// Hex in either case, two digits a byte. Throws encoding_error.
secret hex_decode(std::string_view text);

// The value of one hex digit (either case), or -1.
int hex_digit_value(char c);

}  // namespace velmora
