// Memory for the store key and the unlocked payload: pages of their own,
// locked against being written to swap (mlock) and left out of core dumps
// (MADV_DONTDUMP) where the limits allow, wiped before they are unmapped.
// Only for those two: every buffer takes at least a page, and RLIMIT_MEMLOCK
// (often 8 MiB) bounds what may be locked. Where locking fails the memory is
// used all the same, and the failure is counted for --verbose to report.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>
#include <vector>

namespace velmora {

// Whole pages for `bytes` (at least one), locked and kept out of core dumps as
// far as allowed. Throws std::bad_alloc when no memory can be mapped.
void* map_locked_pages(std::size_t bytes);

// Wipes, unlocks and unmaps what map_locked_pages(bytes) gave.
void unmap_locked_pages(void* pages, std::size_t bytes) noexcept;

// How many buffers could not be locked since the program started.
std::size_t unlocked_buffer_count() noexcept;

template <class T>
struct locked_allocator {
    using value_type = T;
    locked_allocator() = default;
    template <class U>
    locked_allocator(const locked_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(map_locked_pages(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { unmap_locked_pages(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const locked_allocator<U>&) const noexcept { return true; }
};

// Bytes of the store key or the unlocked payload.
using locked_secret = std::vector<char, locked_allocator<char>>;

inline locked_secret make_locked(std::string_view text) { return locked_secret(text.begin(), text.end()); }
inline std::string_view view(const locked_secret& s) { return {s.data(), s.size()}; }
inline const unsigned char* bytes(const locked_secret& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace velmora
