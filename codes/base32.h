// Base32 (RFC 4648, section 6) as shared keys are written in otpauth entries.
#pragma once

#include "base/secret.h"

#include <string_view>

namespace velmora {

// Decodes a Base32 key: letters in either case, '=' padding optional but only at
// the end and only in the amounts RFC 4648 allows, spaces ignored anywhere.
// Throws entry_error on any other character, a malformed length, or an empty key.
secret base32_decode(std::string_view text);

// Encodes a key as upper-case Base32 without padding.
secret base32_encode(std::string_view key);

}  // namespace velmora
