// Memory for secrets: keys, passwords, decrypted payloads and entry lines.
// Every buffer is wiped with OPENSSL_cleanse before it goes back to the heap,
// including the old buffer a vector leaves behind when it grows.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora {

template <class T>
struct wiping_allocator {
    using value_type = T;
    wiping_allocator() = default;
    template <class U>
    wiping_allocator(const wiping_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const wiping_allocator<U>&) const noexcept { return true; }
};

// Bytes or UTF-8 text that must not outlive its use. A vector, not a string,
// because a short string keeps its characters inline where nothing wipes them.
using secret = std::vector<char, wiping_allocator<char>>;

inline secret make_secret(std::string_view text) { return secret(text.begin(), text.end()); }
inline std::string_view view(const secret& s) { return {s.data(), s.size()}; }
inline const unsigned char* bytes(const secret& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace velmora
