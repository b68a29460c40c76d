// Whole-file reads and writes for the store and the plain codes file, and the
// lock every writer of the store holds.
#pragma once

#include "base/limits.h"
#include "base/secret.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmora {

// The whole content of the regular file at `path` (symbolic links followed).
// Throws store_error at once: missing, unreadable (the OS's reason; also not
// a regular file: a FIFO or a device is never opened for a blocking read), or
// too_large (over MAX_FILE_SIZE).
secret read_file(const std::filesystem::path& path);

// The file a path names once symbolic links are followed, existing or not.
// Throws store_error (unreadable) for a loop of links.
std::filesystem::path resolve_links(const std::filesystem::path& path);

// Replaces the content of `path` with `content`, all or nothing. A symbolic
// link is written through: the file it names is replaced and the link stays.
// The bytes go to a new file in the target's folder (mode 0600; unnamed until
// complete where the file system allows), are flushed to disk, take the owner
// and group of the file they replace where permitted, and are renamed over it.
// On failure the old file is untouched, no temporary file remains, and
// store_error is thrown (unwritable); content over MAX_FILE_SIZE is refused
// (too_large) before anything is written.
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

// Replaces `path` with `content`, which holds secrets in the clear, all or
// nothing as write_file_atomically does, but never through a symbolic link:
// `path` being one (link_refused), or anything but a regular file
// (unwritable), is refused with store_error before anything is written, and
// the final rename replaces whatever stands at `path` then rather than
// following it. The new file is
// ours (mode 0600); it never takes the owner of the file it replaces.
void write_plain_file(const std::filesystem::path& path, std::string_view content);

// Writes `content` to a new file at `path` (mode 0600), all or nothing, and
// never replaces anything: throws store_error (exists) if `path` exists, even
// as a dangling link.
void write_new_file(const std::filesystem::path& path, std::string_view content);

// Writes all of `content` to the open descriptor `fd`, going on after
// interrupted writes; throws std::system_error on a failure.
void write_all(int fd, std::string_view content);

// The steps of write_file_atomically, and the clean-up of a killed writer's
// temporary files as the store lock is taken, for tests that inject a failure.
enum class write_step { create, write, flush, rename, clean_up };

// Test seam: when set, called before each step; a hook that throws fails that step.
extern void (*write_fault_hook)(write_step);

// How long a writer waits for another one to finish: 5 s (tests shorten it).
extern std::chrono::milliseconds lock_wait;

// Test seam: when set, called each time the store lock is found held by
// another, just before waiting for it again.
extern void (*lock_busy_hook)();

// An exclusive lock on the store at `store_path`, held for the object's life:
// every writer of the store reads, checks, writes and re-checks under it.
// What is locked is the folder the store lies in (the folder of the file a
// link names), so no lock file is ever made. Taking the lock also removes
// temporary files that a killed writer left of the store and of its plain file.
// A thread that holds the lock may take it again (a command holding it while
// the open store saves): the lock goes when the last of its holders does.
class store_lock {
public:
    // Waits up to `wait` for another holder (another process, or another
    // thread); then throws store_error (busy). Whatever it throws, it holds no
    // lock and no descriptor afterwards.
    explicit store_lock(const std::filesystem::path& store_path,
                        std::chrono::milliseconds wait = lock_wait);
    ~store_lock();
    store_lock(const store_lock&) = delete;
    store_lock& operator=(const store_lock&) = delete;

private:
    std::uint64_t device_ = 0, inode_ = 0;  // the locked folder's
};

}  // namespace velmora
