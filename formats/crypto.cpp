/*
 * Wraps OpenSSL for the format readers and writers: PBKDF2 and scrypt derive keys, AES-256-GCM
 * opens and seals with a 16-byte tag, and random_bytes draws from OpenSSL's generator. Each
 * derivation checks its parameters against fixed bounds before any work starts. Most failures
 * surface as format_error. A failed tag check when opening throws wrong_password instead, which
 * readers such as andOTP's catch separately to reword.
 */
#include "formats/crypto.h"

#include "base/kdf.h"
#include "base/openssl_handles.h"
#include "formats/formats.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <limits>
#include <memory>

namespace velmora {
namespace {

using kdf = std::unique_ptr<EVP_KDF, openssl_deleter<EVP_KDF_free>>;
using kdf_ctx = std::unique_ptr<EVP_KDF_CTX, openssl_deleter<EVP_KDF_CTX_free>>;

// Every seal and open here uses the full 16-byte GCM tag.
constexpr std::size_t GCM_TAG_SIZE = 16;
constexpr std::size_t AES256_KEY_SIZE = 32;
// The longest key any of our readers derives.
constexpr std::size_t MAX_DERIVED = 64;
// scrypt's bounds: n a power of two up to 2^20, r * p at most 2^10, and its
// memory, 128 * r * n bytes, at most 256 MiB (Aegis's n = 2^15, r = 8 takes 32 MiB).
constexpr std::uint64_t MAX_SCRYPT_N = std::uint64_t{1} << 20;
// Checked before r * p, so the product never exceeds 2^20 and can't overflow.
constexpr std::uint64_t MAX_SCRYPT_RP = std::uint64_t{1} << 10;
// 256 MiB; 128 * r * n at the bounds, 128 * 2^10 * 2^20 = 2^37, still fits in 64 bits.
constexpr std::uint64_t MAX_SCRYPT_MEMORY = std::uint64_t{256} << 20;

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing runs thousands of inputs a second: a file may ask for little work
// only. PBKDF2 is allowed 2FAS's fixed 10,000 iterations (a few milliseconds),
// so that the fuzzer reaches its decrypted services.
constexpr std::uint64_t MAX_ITERATIONS = 10000;
// Bounds n * r * p, so a fuzzed file using Aegis's 32768 * 8 * 1 is refused here.
constexpr std::uint64_t MAX_SCRYPT_WORK = 1024;
#else
// The readers bound what a file may ask for (crypto.h); these are no bound.
constexpr std::uint64_t MAX_ITERATIONS = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t MAX_SCRYPT_WORK = std::numeric_limits<std::uint64_t>::max();
#endif

secret bounded_pbkdf2(pbkdf2_hash hash, std::string_view password, std::span<const unsigned char> salt,
                      unsigned iterations, std::size_t length) {
    // Refuses zero iterations and zero or over-64-byte lengths before any hashing.
    if (iterations == 0 || iterations > MAX_ITERATIONS || length == 0 || length > MAX_DERIVED) {
        throw format_error("PBKDF2 parameters out of range");
    }
    try {
        return pbkdf2(hash, password, salt, iterations, length);
    } catch (const crypto_error& e) {
        throw format_error(e.what());
    }
}

void check_gcm(const secret& key, std::span<const unsigned char> nonce, std::size_t text_size) {
    if (key.size() != AES256_KEY_SIZE) throw format_error("an AES-256 key is 32 bytes");
    // GCM accepts other nonce lengths than 12; 1 to 64 bytes are let through.
    if (nonce.empty() || nonce.size() > 64) throw format_error("AES-GCM nonce size out of range");
    // OpenSSL takes int lengths, so the text plus its tag must fit in INT_MAX.
    if (text_size > static_cast<std::size_t>(INT_MAX) - GCM_TAG_SIZE) throw format_error("ciphertext too large");
}

}  // namespace

secret pbkdf2_sha1(std::string_view password, std::span<const unsigned char> salt, unsigned iterations,
                   std::size_t length) {
    return bounded_pbkdf2(pbkdf2_hash::sha1, password, salt, iterations, length);
}

secret pbkdf2_sha256(std::string_view password, std::span<const unsigned char> salt, unsigned iterations,
                     std::size_t length) {
    return bounded_pbkdf2(pbkdf2_hash::sha256, password, salt, iterations, length);
}

secret scrypt(std::string_view password, std::span<const unsigned char> salt, std::uint64_t n, std::uint64_t r,
              std::uint64_t p, std::size_t length) {
    // n = 32768 passes; n = 0 or 1 fails on n >= 2, and n = 6 fails because 6 & 5 is 4.
    const bool power_of_two = n >= 2 && (n & (n - 1)) == 0;
    // The && chain short-circuits, so each product is formed only after its factors are bounded
    // and can't overflow.
    const bool in_range = power_of_two && n <= MAX_SCRYPT_N && r >= 1 && p >= 1 && r <= MAX_SCRYPT_RP &&
                          p <= MAX_SCRYPT_RP && r * p <= MAX_SCRYPT_RP && 128 * r * n <= MAX_SCRYPT_MEMORY &&
                          n * r * p <= MAX_SCRYPT_WORK;
    if (!in_range || length == 0 || length > MAX_DERIVED) throw format_error("scrypt parameters out of range");
    kdf algorithm(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
    kdf_ctx ctx(algorithm ? EVP_KDF_CTX_new(algorithm.get()) : nullptr);
    if (!ctx) throw format_error("scrypt is not available");

    // OpenSSL refuses more than 32 MiB by default; the bound above is what limits it here.
    std::uint64_t n_value = n;
    // Safe narrowing: r and p are at most 1024 by this point.
    auto r_value = static_cast<std::uint32_t>(r);
    auto p_value = static_cast<std::uint32_t>(p);
    // Sets OpenSSL's memory limit 16 MiB above the 256 MiB bound, since OpenSSL counts more than
    // 128 * r * n and would otherwise refuse requests at the bound.
    std::uint64_t max_memory = MAX_SCRYPT_MEMORY + (std::uint64_t{1} << 24);
    // The params point into `password`, `salt` and the locals above, which must outlive
    // EVP_KDF_derive.
    const std::array params{
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          const_cast<unsigned char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n_value),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r_value),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p_value),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
        OSSL_PARAM_construct_end(),
    };
    secret out(length);
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), length, params.data()) != 1) {
        throw format_error("scrypt failed");
    }
    return out;
}

secret aes256_gcm_open(const secret& key, std::span<const unsigned char> nonce,
                       std::span<const unsigned char> ciphertext, std::span<const unsigned char> tag) {
    check_gcm(key, nonce, ciphertext.size());
    if (tag.size() != GCM_TAG_SIZE) throw format_error("an AES-GCM tag is 16 bytes");

    secret plaintext(ciphertext.size());
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    int final_written = 0;
    // Sets the IV length after choosing the cipher but before giving the key and nonce, since
    // nonces other than 12 bytes are allowed.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &written, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(GCM_TAG_SIZE),
                            const_cast<unsigned char*>(tag.data())) != 1) {
        throw format_error("AES-256-GCM decryption failed");
    }
    // The tag is checked only here; a wrong key and damaged bytes fail alike, so the message names
    // both.
    if (EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) != 1) {
        throw wrong_password("the password doesn't open this file, or the file is damaged");
    }
    // GCM writes nothing at Final, so this is usually the ciphertext's length.
    plaintext.resize(static_cast<std::size_t>(written + final_written));
    return plaintext;
}

std::string aes256_gcm_seal(const secret& key, std::span<const unsigned char> nonce, std::string_view plaintext,
                            std::span<unsigned char, 16> tag) {
    check_gcm(key, nonce, plaintext.size());
    std::string ciphertext(plaintext.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(ciphertext.data());
    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    int final_written = 0;
    // The tag is read only after EncryptFinal, once GCM has computed it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + written, &final_written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(GCM_TAG_SIZE), tag.data()) != 1) {
        throw format_error("AES-256-GCM encryption failed");
    }
    ciphertext.resize(static_cast<std::size_t>(written + final_written));
    return ciphertext;
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // Checked before the int cast so a huge n can't wrap into a small or negative count.
    if (n > static_cast<std::size_t>(INT_MAX) ||
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        throw format_error("the random source failed");
    }
    return out;
}

}  // namespace velmora
