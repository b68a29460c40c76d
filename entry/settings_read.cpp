/*
 * Reads the kept time correction without Qt. settings_file_path picks the file from
 * XDG_CONFIG_HOME or HOME, read_settings_file loads it, ini_value finds one key in one section,
 * and kept_time_offset parses and bounds the value. Every failure along the way (no folder, not a
 * regular file, too large, missing key, bad number) ends as an offset of 0.
 */
#include "entry/settings_read.h"

#include "codes/clock.h"
#include "codes/entry.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velmora {
namespace {

std::optional<std::string> read_settings_file() {
    const std::filesystem::path path = settings_file_path();
    if (path.empty()) return std::nullopt;
    // A FIFO or a device could keep a read waiting for ever: regular files only.
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(status.st_size) > MAX_SETTINGS_BYTES) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    // One byte more than the limit is asked for, so a file that grew past MAX_SETTINGS_BYTES after
    // the stat check shows up as gcount() of limit + 1 and is refused below.
    text.resize(MAX_SETTINGS_BYTES + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > MAX_SETTINGS_BYTES) return std::nullopt;
    return text;
}

}  // namespace

std::filesystem::path settings_file_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path folder;
    // A relative XDG_CONFIG_HOME is passed over, and HOME is tried next.
    if (config != nullptr && *config == '/') {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folder = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return folder / "velmora" / "velmora.conf";
}

std::optional<std::string> ini_value(std::string_view text, std::string_view section, std::string_view key) {
    bool inside = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trim_whitespace(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Only a header exactly "[section]" opens the section: for "time", "[time]" has size 6
            // = 4 + 2 and matches, "[timer]" does not. Any other header closes it.
            inside = line.size() == section.size() + 2 && line.ends_with(']') && line.substr(1, section.size()) == section;
            continue;
        }
        if (!inside) continue;
        const std::size_t equals = line.find('=');
        // Lines without '=' and keys that differ after trimming are skipped, so the first matching
        // line in the section wins.
        if (equals == std::string_view::npos || trim_whitespace(line.substr(0, equals)) != key) continue;
        return std::string(trim_whitespace(line.substr(equals + 1)));
    }
    return std::nullopt;
}

int kept_time_offset() {
    const std::optional<std::string> text = read_settings_file();
    if (!text) return 0;
    const std::optional<std::string> value = ini_value(*text, "time", "offset_seconds");
    if (!value) return 0;
    long long seconds = 0;
    const char* const end = value->data() + value->size();
    const auto [stop, fault] = std::from_chars(value->data(), end, seconds);
    // The whole value must be digits with an optional leading minus: "30s" stops early and
    // "99999999999999999999" overflows, and both give 0.
    if (value->empty() || fault != std::errc{} || stop != end) return 0;
    return bounded_time_offset(seconds);
}

}  // namespace velmora
