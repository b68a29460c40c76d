// Base64url (RFC 4648, section 5) with '=' padding, as Fernet tokens are written.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Encodes bytes as padded base64url text.
std::string base64url_encode(std::span<const unsigned char> data);

// Decodes padded base64url text strictly: only the url-safe alphabet, a length
// that is a multiple of four, at most two '=' and only at the end, and zero bits
// in the last character's unused tail. Throws store_error otherwise.
std::vector<unsigned char> base64url_decode(std::string_view text);

}  // namespace velmora
