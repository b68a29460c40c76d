// The user's settings file (velmora/velmora.conf under $XDG_CONFIG_HOME, else
// ~/.config), as the terminal reads it: without Qt, which the window writes it
// with. Only a regular file is read, and at most MAX_SETTINGS_BYTES of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t MAX_SETTINGS_BYTES = 1 << 20;

// Where the settings file is; empty when neither variable names a folder.
std::filesystem::path settings_file_path();

// The value of `key` in `[section]` of INI text as Qt writes it (the first one
// wins; spaces around it dropped), if there is one.
std::optional<std::string> ini_value(std::string_view text, std::string_view section, std::string_view key);

// The time correction kept as time/offset_seconds, held within ±MAX_TIME_OFFSET_SECONDS;
// 0 when none is kept or it isn't a whole number.
int kept_time_offset();

}  // namespace velmora
