/*
 * Maps private anonymous pages rounded up to whole pages, asks to keep them out of core dumps, and
 * tries to lock them. Lock failures are counted in a process-wide atomic. Unmapping recomputes the
 * rounded size from the byte count, so it needs the count that was mapped.
 */
#include "base/locked_memory.h"

#include <openssl/crypto.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace velmora {
namespace {

std::atomic<std::size_t> unlocked_buffers{0};

std::size_t whole_pages(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Zero bytes still take one page, matching on both map and unmap.
    if (bytes == 0) bytes = 1;
    // Guards the rounding against overflow; with 4096-byte pages, 10000 bytes become 12288.
    if (bytes > SIZE_MAX - page) throw std::bad_alloc();
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* map_locked_pages(std::size_t bytes) {
    const std::size_t size = whole_pages(bytes);
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    ::madvise(pages, size, MADV_DONTDUMP);
    // A failed lock is only counted; the pages are returned all the same.
    if (::mlock(pages, size) != 0) ++unlocked_buffers;
    return pages;
}

void unmap_locked_pages(void* pages, std::size_t bytes) noexcept {
    if (pages == nullptr) return;
    const std::size_t size = whole_pages(bytes);
    OPENSSL_cleanse(pages, size);
    ::munlock(pages, size);  // pages of their own: no other buffer's lock goes with it
    ::munmap(pages, size);
}

std::size_t unlocked_buffer_count() noexcept { return unlocked_buffers.load(); }

}  // namespace velmora
