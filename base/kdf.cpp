#include "base/kdf.h"

#include <openssl/evp.h>

#include <climits>

namespace velmora {

secret pbkdf2(pbkdf2_hash hash, std::string_view password, std::span<const unsigned char> salt, unsigned iterations,
              std::size_t length) {
    if (iterations == 0 || iterations > INT_MAX || length == 0 || length > INT_MAX || password.size() > INT_MAX ||
        salt.size() > INT_MAX) {
        throw crypto_error("PBKDF2 parameters out of range");
    }
    secret out(length);
    const EVP_MD* digest = hash == pbkdf2_hash::sha1 ? EVP_sha1() : EVP_sha256();
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), digest,
                          static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw crypto_error("PBKDF2 failed");
    }
    return out;
}

}  // namespace velmora
