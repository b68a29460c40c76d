// Text of one URI a line: otpauth:// URIs (the plain codes file; Ente Auth's
// plain export, whose URIs carry a codeDisplay parameter), or
// otpauth-migration:// URIs alone (Google Authenticator's export, one a part).
// The first line that isn't empty tells the format; a later line that is no
// URI fails the whole file, naming the line.
#include "formats/readers.h"
#include "formats/support.h"

#include <string>

namespace velmora {
namespace {

constexpr std::string_view MIGRATION = "otpauth-migration:";

// Calls `each(number, line)` for every line that isn't empty once trimmed, until it returns false.
template <class F>
void for_each_line(std::string_view text, F&& each) {
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim_whitespace(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && !each(number, line)) return;
    }
}

bool starts_with_uri(const file_content& file) {
    if (!file.is_text) return false;
    bool uri = false;
    for_each_line(file.text, [&uri](std::size_t, std::string_view line) {
        uri = starts_with_ignoring_case(line, "otpauth://") || starts_with_ignoring_case(line, "otpauth-migration://");
        return false;
    });
    return uri;
}

bool only_migration_uris(std::string_view text) {
    bool only = true;
    for_each_line(text, [&only](std::size_t, std::string_view line) {
        only = starts_with_ignoring_case(line, MIGRATION);
        return only;
    });
    return only;
}

}  // namespace

bool is_otpauth_lines(const file_content& file) { return starts_with_uri(file) && !only_migration_uris(file.text); }

bool is_migration_lines(const file_content& file) { return starts_with_uri(file) && only_migration_uris(file.text); }

found_accounts read_uri_lines(const file_content& file, const password_source&) {
    found_accounts found;
    for_each_line(file.text, [&found](std::size_t number, std::string_view line) {
        try {
            add_uri(found, line);
        } catch (const format_error& fault) {
            throw format_error("line " + std::to_string(number) + ": " + fault.what());
        }
        return true;
    });
    if (found.accounts.empty() && found.skipped.empty() && found.parts.empty()) {
        throw format_error("no otpauth URIs found");
    }
    return found;
}

}  // namespace velmora
