// UTF-8 checks for text that comes from outside: the store's payload and the
// names inside entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4),
// or 0 if it starts with a malformed one: a stray continuation byte, an overlong
// form, a surrogate, a code point above U+10FFFF, or a sequence cut short.
std::size_t utf8_sequence_length(std::string_view text);

// True when all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with every malformed sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

}  // namespace velmora
