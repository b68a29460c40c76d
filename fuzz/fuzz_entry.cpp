// Entry lines, the outside text a store holds. A line that parses gives a usable
// entry: a key, digits and period in range, names that are printable UTF-8, and
// codes of exactly `digits` decimal digits at any time, the extremes included.
// The lines an edit would write for it either read back as the account they
// are made for (checked inside) or are refused with entry_error.
#include "codes/entry.h"
#include "codes/otp.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace velmora {
namespace {

bool all_digits(const std::string& code) {
    for (const char c : code) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    entry e;
    try {
        e = parse_entry(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const entry_error&) {
        return 0;
    }
    require(!e.key.empty(), "a parsed entry has a key");
    require(e.digits >= 1 && e.digits <= 10, "digits from 1 to 10");
    require(e.period >= 1 && e.period <= 86400, "period from 1 to 86400 seconds");
    require(!e.account_name.empty() && is_printable(e.account_name),
            "the account name is printable and not empty");
    require(is_printable(e.issuer), "the issuer is printable");

    const std::string_view line(reinterpret_cast<const char*>(data), size);
    try {
        store_line_for(e);
    } catch (const entry_error&) {
    }
    try {
        renamed_line(line, e.issuer, e.account_name);
    } catch (const entry_error&) {
    }
    if (e.kind == otp_kind::hotp) {
        try {
            line_with_counter(line, e.counter + 1);
        } catch (const entry_error&) {
        }
    }
    try {
        // Pinning and unpinning touch nothing else: the line reads back as the same account.
        const secret pinned = line_with_pin(line, !e.pinned);
        const secret back = line_with_pin(view(pinned), e.pinned);
        require(parse_entry(view(back)).pinned == e.pinned, "a pin undone reads back as it was");
    } catch (const entry_error&) {
    }

    constexpr std::int64_t times[] = {std::numeric_limits<std::int64_t>::min(), -1, 0, 59, 1111111109,
                                      std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t t : times) {
        const std::string code = code_at(e, t);
        require(code.size() == e.digits && all_digits(code), "a code is exactly `digits` decimal digits");
    }
    return 0;
}
