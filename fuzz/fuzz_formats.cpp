// Whole files of any format, told apart by content, with a fixed password for
// the encrypted ones. Fuzzing builds cap scrypt and PBKDF2 work (formats/crypto.cpp),
// so an input asking for an expensive key derivation fails fast instead.
#include "formats/formats.h"
#include "fuzz/fuzz_accounts.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string format = detect_format(bytes);
    int asked = 0;
    const password_source password = [&asked] {
        ++asked;
        return std::optional<secret>(make_secret("test"));
    };
    try {
        const found_accounts found = read_accounts(bytes, password);
        check_found(found);
        require(found.format == format, "what is read is named as it was detected");
    } catch (const format_error&) {
    }
    require(asked <= 1, "the password is asked at most once");
    return 0;
}
