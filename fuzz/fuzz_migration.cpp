// Google Authenticator's migration URIs and otpauth lines. The input is read
// as lines, and also as the protocol buffers payload of a migration URI, so
// the fuzzer reaches the decoder without having to find valid base64 first.
#include "formats/crypto.h"
#include "formats/readers.h"
#include "fuzz/fuzz_accounts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        check_found(read_as("otpauth URIs", text, {}));
    } catch (const format_error&) {
    }

    std::string uri = "otpauth-migration://offline?data=";
    for (const char c : base64_encode({data, size})) {
        if (c == '+') uri += "%2B";
        else if (c == '/') uri += "%2F";
        else if (c == '=') uri += "%3D";
        else uri += c;
    }
    try {
        const found_accounts found = read_migration_uri(uri);
        check_found(found);
        require(found.parts.size() == 1, "one migration URI is one part");
    } catch (const format_error&) {
    }
    return 0;
}
