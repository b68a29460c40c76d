// What every fuzz target does when a property fails: say which, and abort so
// libFuzzer keeps the input as a crash.
#pragma once

#include "base/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velmora {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property failed: %s\n", property);
    std::abort();
}

// Valid UTF-8 without C0 controls, DEL, C1 controls (U+0080..U+009F), line or
// paragraph separators (U+2028, U+2029) or bidirectional controls
// (U+202A..U+202E, U+2066..U+2069): text that may be shown in a window or
// printed to a terminal.
inline bool is_printable(std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && next(1) < 0xA0) return false;
        if (c == 0xE2 && next(1) == 0x80 && next(2) >= 0xA8 && next(2) <= 0xAE) return false;
        if (c == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9) return false;
    }
    return true;
}

}  // namespace velmora
