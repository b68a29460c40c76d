// One owner per OpenSSL handle, so no path through the code can leak one.
#pragma once

#include <openssl/evp.h>

#include <memory>

namespace velmora {

template <auto Free>
struct openssl_deleter {
    template <class T>
    void operator()(T* handle) const noexcept { Free(handle); }
};

using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, openssl_deleter<EVP_CIPHER_CTX_free>>;
using mac = std::unique_ptr<EVP_MAC, openssl_deleter<EVP_MAC_free>>;
using mac_ctx = std::unique_ptr<EVP_MAC_CTX, openssl_deleter<EVP_MAC_CTX_free>>;

}  // namespace velmora
