/*
 * Derives PBKDF2 keys with HMAC-SHA-1 or HMAC-SHA-256 through OpenSSL's PKCS5_PBKDF2_HMAC. pbkdf2
 * allocates a secret and fills it through pbkdf2_into.
 */
#include "base/kdf.h"

#include <openssl/evp.h>

#include <climits>

namespace velmora {

void pbkdf2_into(pbkdf2_hash hash, std::string_view password, std::span<const unsigned char> salt,
                 unsigned iterations, std::span<unsigned char> out) {
    // OpenSSL takes every size and the iteration count as int, so values above INT_MAX are refused
    // before the casts below could change them. Zero iterations and an empty output are refused as
    // well.
    if (iterations == 0 || iterations > INT_MAX || out.empty() || out.size() > INT_MAX || password.size() > INT_MAX ||
        salt.size() > INT_MAX) {
        throw crypto_error("PBKDF2 parameters out of range");
    }
    // Any value other than sha1 selects SHA-256.
    const EVP_MD* digest = hash == pbkdf2_hash::sha1 ? EVP_sha1() : EVP_sha256();
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), digest,
                          static_cast<int>(out.size()), out.data()) != 1) {
        throw crypto_error("PBKDF2 failed");
    }
}

secret pbkdf2(pbkdf2_hash hash, std::string_view password, std::span<const unsigned char> salt, unsigned iterations,
              std::size_t length) {
    // Checked here too, so a bad length fails before the secret is allocated.
    if (length == 0 || length > INT_MAX) throw crypto_error("PBKDF2 parameters out of range");
    secret out(length);
    pbkdf2_into(hash, password, salt, iterations,
                std::span(reinterpret_cast<unsigned char*>(out.data()), out.size()));
    return out;
}

}  // namespace velmora
