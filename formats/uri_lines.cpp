#include "formats/readers.h"
#include "formats/support.h"

#include <string>

namespace velmora {

found_accounts read_uri_lines(std::string_view bytes) {
    constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    if (bytes.starts_with(BYTE_ORDER_MARK)) bytes.remove_prefix(BYTE_ORDER_MARK.size());

    found_accounts found;
    bool any_otpauth = false;
    std::size_t number = 0;
    while (!bytes.empty()) {
        ++number;
        const std::size_t end = bytes.find('\n');
        const std::string_view line = trim_whitespace(bytes.substr(0, end));
        bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
        if (line.empty()) continue;
        if (!starts_with_ignoring_case(line, "otpauth-migration:")) any_otpauth = true;
        try {
            add_uri(found, line);
        } catch (const format_error& fault) {
            throw format_error("line " + std::to_string(number) + ": " + fault.what());
        }
    }
    if (found.accounts.empty() && found.skipped.empty() && found.parts.empty()) {
        throw format_error("no otpauth URIs found");
    }
    found.format = any_otpauth ? "otpauth URIs" : "Google Authenticator export";
    return found;
}

}  // namespace velmora
