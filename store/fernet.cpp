/*
 * Seals and opens Fernet tokens under a 32-byte key: the first half signs with HMAC-SHA-256 and
 * the second half encrypts with AES-128-CBC. fernet_seal writes the version, a big-endian
 * timestamp, a random IV and the ciphertext, appends their HMAC and encodes the whole as
 * base64url. fernet_open has fernet_token_bytes decode the token and check its shape, verifies the
 * HMAC, and only after a match decrypts into locked memory.
 */
#include "store/fernet.h"

#include "base/encodings.h"
#include "base/openssl_handles.h"
#include "store/store.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

namespace velmora {
namespace {

constexpr unsigned char VERSION = 0x80;
constexpr std::size_t TIMESTAMP_SIZE = 8;
constexpr std::size_t HEADER_SIZE = 1 + TIMESTAMP_SIZE + FERNET_IV_SIZE;  // 25
constexpr std::size_t BLOCK_SIZE = 16;
constexpr std::size_t HMAC_SIZE = 32;
constexpr std::size_t HALF_KEY = 16;

using hmac_digest = std::array<unsigned char, HMAC_SIZE>;

[[noreturn]] void damaged(const std::string& why) { throw store_error(store_fault::damaged, why); }

const unsigned char* key_bytes(std::string_view key) { return reinterpret_cast<const unsigned char*>(key.data()); }

// Signs with only the first 16 bytes of the key. Both callers check that the key is 32 bytes
// before reaching this.
hmac_digest sign(std::string_view key, std::span<const unsigned char> message) {
    hmac_digest digest{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key_bytes(key), static_cast<int>(HALF_KEY), message.data(), message.size(),
             digest.data(), &length) == nullptr ||
        length != HMAC_SIZE) {
        throw store_error(store_fault::system, "HMAC-SHA-256 failed");
    }
    return digest;
}

}  // namespace

std::string fernet_seal(std::string_view key, std::string_view payload, std::uint64_t timestamp) {
    if (key.size() != HALF_KEY * 2) throw store_error(store_fault::system, "a Fernet key is 32 bytes");
    // The EVP calls take int lengths, and padding adds up to one block, so the payload plus one
    // block must fit in an int.
    if (payload.size() > INT_MAX - BLOCK_SIZE) {
        throw store_error(store_fault::too_large, "the content is too large to seal");
    }

    // The buffer is sized for the longest ciphertext, the payload plus a whole padding block, and
    // trimmed once the real length is known. Example: a 5-byte payload pads to 16 bytes, so the
    // token is 25 + 16 + 32 = 73 bytes, or 100 characters of text.
    std::vector<unsigned char> token(HEADER_SIZE + payload.size() + BLOCK_SIZE + HMAC_SIZE);
    token[0] = VERSION;
    // The timestamp is written big-endian: 0x0102 gives six zero bytes, then 0x01 and 0x02.
    for (std::size_t i = 0; i < TIMESTAMP_SIZE; ++i) {
        token[1 + i] = static_cast<unsigned char>(timestamp >> (8 * (TIMESTAMP_SIZE - 1 - i)));
    }
    unsigned char* iv = token.data() + 1 + TIMESTAMP_SIZE;
    if (RAND_bytes(iv, FERNET_IV_SIZE) != 1) throw store_error(store_fault::system, "the random source failed");

    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    unsigned char* out = token.data() + HEADER_SIZE;
    int written = 0;
    int final_written = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_bytes(key) + HALF_KEY, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(payload.data()),
                          static_cast<int>(payload.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + written, &final_written) != 1) {
        throw store_error(store_fault::system, "AES-128-CBC encryption failed");
    }
    // signed_size ends at the ciphertext. The HMAC therefore covers the version, timestamp, IV and
    // ciphertext, and is stored right after them.
    const std::size_t signed_size = HEADER_SIZE + static_cast<std::size_t>(written + final_written);
    token.resize(signed_size + HMAC_SIZE);
    const hmac_digest digest = sign(key, std::span(token).first(signed_size));
    std::copy(digest.begin(), digest.end(), token.begin() + static_cast<std::ptrdiff_t>(signed_size));
    return base64url_encode(token);
}

std::vector<unsigned char> fernet_token_bytes(std::string_view token_text) {
    std::vector<unsigned char> token;
    try {
        token = base64url_decode(token_text);
    } catch (const encoding_error&) {
        damaged("its token is not base64url");
    }
    if (token.empty()) damaged("it holds no token after its salt");
    if (token[0] != VERSION) {
        constexpr char HEX[] = "0123456789abcdef";
        damaged(std::string("its token's version byte is 0x") + HEX[token[0] >> 4] + HEX[token[0] & 15] +
                ", not 0x80");
    }
    // Version, timestamp, IV, at least one whole block, HMAC.
    if (token.size() < HEADER_SIZE + BLOCK_SIZE + HMAC_SIZE) {
        damaged("its token is " + std::to_string(token.size()) +
                " bytes, too short for the fixed fields and one block");
    }
    // What lies between the 25 header bytes and the 32 HMAC bytes is ciphertext. A 74-byte token
    // leaves 17 bytes, which is not a whole number of blocks.
    if ((token.size() - HEADER_SIZE - HMAC_SIZE) % BLOCK_SIZE != 0) {
        damaged("its token's ciphertext is not a whole number of blocks");
    }
    // Later cipher calls take the length as int.
    if (token.size() > static_cast<std::size_t>(INT_MAX)) damaged("its token is too large");
    return token;
}

locked_secret fernet_open(std::string_view key, std::string_view token_text) {
    if (key.size() != HALF_KEY * 2) throw store_error(store_fault::system, "a Fernet key is 32 bytes");
    const std::vector<unsigned char> token = fernet_token_bytes(token_text);

    const std::size_t signed_size = token.size() - HMAC_SIZE;
    const hmac_digest expected = sign(key, std::span(token).first(signed_size));
    // CRYPTO_memcmp takes the same time wherever the bytes differ. On a mismatch nothing is
    // decrypted.
    if (CRYPTO_memcmp(expected.data(), token.data() + signed_size, HMAC_SIZE) != 0) {
        throw store_error(store_fault::wrong_password, "its token's signature doesn't match the key");
    }

    const unsigned char* iv = token.data() + 1 + TIMESTAMP_SIZE;
    const std::size_t cipher_size = signed_size - HEADER_SIZE;
    // Plaintext is never longer than the ciphertext, so this buffer always suffices.
    locked_secret payload(cipher_size);
    auto* out = reinterpret_cast<unsigned char*>(payload.data());
    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw store_error(store_fault::system, "the cipher failed");
    int written = 0;
    int final_written = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_bytes(key) + HALF_KEY, iv) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &written, token.data() + HEADER_SIZE, static_cast<int>(cipher_size)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) != 1) {
        // Bad padding under a valid HMAC: whoever signed it sealed it wrongly.
        damaged("its content's padding is wrong under a valid signature");
    }
    // The padding is trimmed away. For example, the 16 ciphertext bytes of a 5-byte payload come
    // out as 5 bytes.
    payload.resize(static_cast<std::size_t>(written + final_written));
    return payload;
}

}  // namespace velmora
