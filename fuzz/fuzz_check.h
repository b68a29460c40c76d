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

// Valid UTF-8 without C0 controls, DEL or C1 controls (U+0080..U+009F): text
// that may be shown in a window or printed to a terminal.
inline bool is_printable(std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
    }
    return true;
}

}  // namespace velmora
