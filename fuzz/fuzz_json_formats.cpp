// The readers of 2FAS, FreeOTP+, Bitwarden (JSON and CSV) and Proton
// Authenticator exports, each by its name in the table of readers, and every
// reader on bytes its detection would not give it. Each either throws
// format_error (wrong_password included) or gives accounts that are usable
// entries: a key, digits and period in range, printable names, and the same
// account again after a trip through an entry line. Any other exception is a
// fault.
//
// The input's first byte, modulo 8, picks the reader; the rest is its file,
// and any password asked is "correct horse":
//   0  2FAS backup;  1  FreeOTP+ backup;  2  Bitwarden export (JSON);
//   3  Bitwarden export (CSV);  4  Proton Authenticator export;
//   5  the rest is a 2FAS services list, sealed here as an encrypted 2FAS
//      backup under that password (random bytes never carry a valid GCM tag,
//      so this is what reaches the decrypted services);
//   6  2FAS backup (encrypted);
//   7  every reader but the QR image's, in turn.
#include "codes/entry.h"
#include "formats/crypto.h"
#include "formats/readers.h"
#include "fuzz/fuzz_accounts.h"

#include <array>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora {
namespace {

constexpr std::string_view PASSWORD = "correct horse";

// Besides what every reader's accounts must be, each one survives a trip
// through an entry line.
void check(const found_accounts& found) {
    check_found(found);
    for (const found_account& account : found.accounts) {
        const entry& e = account.account;
        const secret line = entry_uri(e);
        const entry again = parse_entry(view(line));
        require(same_account(e, again) && again.account_name == e.account_name && again.issuer == e.issuer &&
                    again.algorithm == e.algorithm && again.digits == e.digits &&
                    (e.kind == otp_kind::hotp || again.period == e.period) && again.counter == e.counter,
                "an account survives a trip through an entry line");
    }
}

std::string sealed(const secret& key, std::string_view salt, std::string_view iv, std::string_view plaintext) {
    const auto span_of = [](std::string_view text) {
        return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    std::array<unsigned char, 16> tag{};
    std::string data = aes256_gcm_seal(key, span_of(iv), plaintext, tag);
    data.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    return base64_encode(span_of(data)) + ":" + base64_encode(span_of(salt)) + ":" + base64_encode(span_of(iv));
}

// An encrypted 2FAS backup of `services`.
std::string encrypted_twofas(std::string_view services) {
    static const std::string salt(32, 's');
    static const secret key = pbkdf2_sha256(PASSWORD, std::span<const unsigned char>(
                                                          reinterpret_cast<const unsigned char*>(salt.data()),
                                                          salt.size()),
                                            10000, 32);
    return R"({"schemaVersion":4,"services":[],"servicesEncrypted":")" +
           sealed(key, salt, "services-iv.", services) + R"(","reference":")" +
           sealed(key, salt, "reference-iv", "reference") + "\"}";
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    if (size == 0) return 0;
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    const password_source password = [] { return std::optional<secret>(make_secret(PASSWORD)); };
    static constexpr std::array<std::string_view, 5> NAMED = {
        "2FAS backup", "FreeOTP+ backup", "Bitwarden export (JSON)", "Bitwarden export (CSV)",
        "Proton Authenticator export"};
    const auto read = [&](std::string_view format, std::string_view bytes) {
        try {
            const found_accounts found = read_as(format, bytes, password);
            check(found);
            require(found.format == format, "a reader's accounts carry its name");
        } catch (const format_error&) {
        }
    };
    const std::size_t choice = data[0] % 8u;
    if (choice < NAMED.size()) {
        read(NAMED[choice], file);
    } else if (choice == 5) {
        read("2FAS backup (encrypted)", encrypted_twofas(file));
    } else if (choice == 6) {
        read("2FAS backup (encrypted)", file);
    } else {
        for (const reader& r : readers()) {
            if (r.name != "QR code image") read(r.name, file);
        }
    }
    return 0;
}
