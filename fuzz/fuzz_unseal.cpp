// Opening the code store once its key is known. PBKDF2 with 100000 iterations
// is far too slow to run per input, so the key is derived once and fernet_open
// stands for the rest of unseal_store. Random bytes never carry a valid HMAC,
// so one mode signs them with the key first: that is what reaches decryption
// and the padding check.
//
// The input's first byte, modulo 3, picks the mode; the rest is:
//   0  token text, opened with the fixed key;
//   1  token bytes without their HMAC, signed with the fixed key, encoded and
//      opened, with the outcome checked against an independent decryption;
//   2  a password length n, n bytes of password, then a store file: up to 16
//      bytes unseal_store must refuse it, longer its token is opened as in 0.
#include "fuzz/fuzz_check.h"
#include "base/encodings.h"
#include "store/fernet.h"
#include "base/openssl_handles.h"
#include "store/store.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

constexpr std::size_t HEADER_SIZE = 25;  // version, timestamp, IV
constexpr std::size_t HMAC_SIZE = 32;
constexpr std::size_t BLOCK_SIZE = 16;

// The seed corpus's tokens are sealed under this key: the store key of the
// password "velmora fuzz" and the salt 00 01 02 .. 0f.
std::string_view fixed_key() {
    static const locked_secret key = [] {
        std::array<unsigned char, SALT_SIZE> salt{};
        for (std::size_t i = 0; i < SALT_SIZE; ++i) salt[i] = static_cast<unsigned char>(i);
        return derive_key("velmora fuzz", salt);
    }();
    return view(key);
}

std::optional<locked_secret> opened(std::string_view token_text) {
    try {
        return fernet_open(fixed_key(), token_text);
    } catch (const store_error&) {
        return std::nullopt;
    }
}

// A token that opens is well formed (version 0x80, the fixed fields, whole
// cipher blocks, 1 to 16 bytes of padding taken off), and its payload sealed
// again opens to the same bytes.
void check_opened(std::string_view token_text, const locked_secret& payload) {
    const std::vector<unsigned char> raw = base64url_decode(token_text);
    require(raw.size() >= HEADER_SIZE + BLOCK_SIZE + HMAC_SIZE && raw[0] == 0x80,
            "an opened token has version 0x80 and room for one block");
    const std::size_t cipher_size = raw.size() - HEADER_SIZE - HMAC_SIZE;
    require(cipher_size % BLOCK_SIZE == 0, "an opened token's ciphertext is whole blocks");
    require(payload.size() < cipher_size && payload.size() + BLOCK_SIZE >= cipher_size,
            "opening takes off 1 to 16 bytes of padding");

    const std::optional<locked_secret> again = opened(fernet_seal(fixed_key(), view(payload), 0));
    require(again.has_value(), "a re-sealed payload opens");
    require(*again == payload, "a re-sealed payload opens to the same bytes");
}

void open_token(std::string_view token_text) {
    if (const std::optional<locked_secret> payload = opened(token_text)) check_opened(token_text, *payload);
}

// What a correct opener makes of token bytes that carry a valid HMAC, worked
// out independently: AES-128-CBC without padding, then the PKCS#7 check by hand.
std::optional<secret> expected_payload(std::span<const unsigned char> body) {
    if (body.size() < HEADER_SIZE + BLOCK_SIZE || body[0] != 0x80 ||
        (body.size() - HEADER_SIZE) % BLOCK_SIZE != 0) {
        return std::nullopt;
    }
    const std::size_t cipher_size = body.size() - HEADER_SIZE;
    secret plain(cipher_size);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    const unsigned char* iv = body.data() + 9;
    const cipher_ctx ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    require(ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(fixed_key().data()) + 16, iv) == 1 &&
                EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                EVP_DecryptUpdate(ctx.get(), out, &written, body.data() + HEADER_SIZE,
                                  static_cast<int>(cipher_size)) == 1 &&
                static_cast<std::size_t>(written) == cipher_size,
            "AES-128-CBC works");
    const auto padding = static_cast<unsigned char>(plain.back());
    if (padding < 1 || padding > BLOCK_SIZE) return std::nullopt;
    for (std::size_t i = cipher_size - padding; i < cipher_size; ++i) {
        if (static_cast<unsigned char>(plain[i]) != padding) return std::nullopt;
    }
    plain.resize(cipher_size - padding);
    return plain;
}

void open_signed(std::span<const unsigned char> body) {
    std::vector<unsigned char> token(body.begin(), body.end());
    unsigned char mac[HMAC_SIZE];
    unsigned int mac_size = 0;
    require(HMAC(EVP_sha256(), fixed_key().data(), 16, body.data(), body.size(), mac, &mac_size) != nullptr &&
                mac_size == HMAC_SIZE,
            "HMAC-SHA-256 works");
    token.insert(token.end(), mac, mac + HMAC_SIZE);
    const std::string token_text = base64url_encode(token);
    const std::optional<locked_secret> payload = opened(token_text);
    const std::optional<secret> expected = expected_payload(body);
    require(payload.has_value() == expected.has_value() && (!payload || view(*payload) == view(*expected)),
            "a signed token opens exactly when version, length and padding are right, to the right payload");
    if (payload) check_opened(token_text, *payload);
}

void open_file(std::string_view rest) {
    if (rest.empty()) return;
    const std::size_t password_size =
        std::min<std::size_t>(static_cast<unsigned char>(rest[0]), rest.size() - 1);
    const std::string_view password = rest.substr(1, password_size);
    const std::string_view file = rest.substr(1 + password_size);
    if (file.size() > SALT_SIZE) {
        open_token(file.substr(SALT_SIZE));
        return;
    }
    bool refused = false;
    try {
        unseal_store(file, password);
    } catch (const store_error&) {
        refused = true;
    }
    require(refused, "a file with no token after its salt never opens");
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: velmora::open_token(rest); break;
        case 1: velmora::open_signed(std::span(data + 1, size - 1)); break;
        default: velmora::open_file(rest); break;
    }
    return 0;
}
