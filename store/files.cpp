#include "store/files.h"

#include "store/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora {

void (*write_fault_hook)(write_step) = nullptr;
void (*lock_busy_hook)() = nullptr;
std::chrono::milliseconds lock_wait{5000};

namespace {

[[noreturn]] void fail(store_fault kind, const std::string& what, const std::filesystem::path& path, int error) {
    throw store_error(kind, what + " " + path.string() + ": " + std::strerror(error));
}

// A failure to read `path`: a missing file is missing, too large is too large,
// anything else unreadable.
[[noreturn]] void read_failed(const std::string& what, const std::filesystem::path& path, int error) {
    const store_fault kind = error == ENOENT || error == ENOTDIR ? store_fault::missing
                             : error == EFBIG                    ? store_fault::too_large
                                                                 : store_fault::unreadable;
    fail(kind, what, path, error);
}

[[noreturn]] void write_failed(const std::string& what, const std::filesystem::path& path, int error) {
    fail(store_fault::unwritable, what, path, error);
}

// Closes a file descriptor when it goes out of scope.
struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

void step(write_step s) {
    if (write_fault_hook != nullptr) write_fault_hook(s);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A hidden name beside the target, e.g. ".codes.txt.encrypted.Ab12Cd"; the
// X's are what mkostemp fills in.
std::string temporary_pattern(const std::filesystem::path& target) {
    return (folder_of(target) / ("." + target.filename().string() + ".XXXXXX")).string();
}

// Gives the new file the owner and group of the one it replaces (root editing
// a user's store must not lock the user out). Where that isn't permitted the
// file stays ours, as any new file would be.
void keep_owner(int fd, const std::filesystem::path& target) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) return;
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
}

// A new, empty, unnamed file in `folder`, or -1 where the file system can't make one.
int open_unnamed(const std::filesystem::path& folder) {
#ifdef O_TMPFILE
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives the unnamed file `fd` the name `name`. False when the system can't.
bool name_unnamed(int fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// True when `name` is "." + base + "." and six characters of mkostemp's alphabet.
bool is_our_temporary(const std::string& name, const std::string& base) {
    const std::string prefix = "." + base + ".";
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Removes the temporary files a killed writer left beside `target`: regular
// files of ours, named as write_file_atomically names them. Only called with
// the store lock held, when no other writer of ours is midway.
void remove_stale_temporaries(const std::filesystem::path& target) {
    step(write_step::clean_up);
    std::error_code error;
    const std::string base = target.filename().string();
    for (const auto& item : std::filesystem::directory_iterator(folder_of(target), error)) {
        const std::string name = item.path().filename().string();
        struct stat info {};
        if (is_our_temporary(name, base) && ::lstat(item.path().c_str(), &info) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
            ::unlink(item.path().c_str());
        }
    }
}

}  // namespace

void write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
}

secret read_file(const std::filesystem::path& path) {
    // Without O_NONBLOCK a FIFO would hold the open until a writer came.
    fd_guard file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) read_failed("cannot open", path, errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) read_failed("cannot read", path, errno);
    if (!S_ISREG(info.st_mode)) {
        throw store_error(store_fault::unreadable, "cannot read " + path.string() + ": not a regular file");
    }
    if (static_cast<std::size_t>(info.st_size) > MAX_FILE_SIZE) read_failed("refusing to read", path, EFBIG);

    secret content(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    // Read until end of file: the size from fstat is only a hint if the file changes under us.
    while (true) {
        if (filled == content.size()) {
            // Full: one more byte tells a file of exactly the limit from a larger one.
            if (content.size() >= MAX_FILE_SIZE) {
                char probe = 0;
                ssize_t n = 0;
                do n = ::read(file.fd, &probe, 1); while (n < 0 && errno == EINTR);
                if (n < 0) read_failed("cannot read", path, errno);
                if (n > 0) read_failed("refusing to read", path, EFBIG);
                break;
            }
            content.resize(std::min(content.size() + 4096, MAX_FILE_SIZE));
        }
        const ssize_t n = ::read(file.fd, content.data() + filled, content.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            read_failed("cannot read", path, errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return content;
}

std::filesystem::path resolve_links(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(target, error)) return target;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) read_failed("cannot follow the link", target, error.value());
        target = next.is_absolute() ? next : folder_of(target) / next;
    }
    read_failed("cannot follow the link", path, ELOOP);
}

namespace {

enum class owner { of_the_replaced_file, ours };

void refuse_too_large(const std::filesystem::path& path, std::string_view content) {
    if (content.size() > MAX_FILE_SIZE) {
        throw store_error(store_fault::too_large,
                          "refusing to write " + path.string() + ": " + std::to_string(content.size()) +
                              " bytes is more than the " + std::to_string(MAX_FILE_SIZE) +
                              " bytes any file of ours may hold, so it could never be read back");
    }
}

// Writes `content` to a new file beside `target` and renames it over `target`,
// which is replaced as it is: a symbolic link there is replaced, not followed.
void replace_file(const std::filesystem::path& target, std::string_view content, owner who) {
    const std::filesystem::path folder = folder_of(target);
    std::string temp = temporary_pattern(target);

    fd_guard file;
    bool named = false;  // a temporary name exists and must go on failure
    try {
        step(write_step::create);
        file.fd = open_unnamed(folder);
        const bool unnamed = file.fd >= 0;
        if (!unnamed) {
            file.fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600, never through a link
            if (file.fd < 0) write_failed("cannot create a file beside", target, errno);
            named = true;
        }
        if (who == owner::of_the_replaced_file) keep_owner(file.fd, target);

        step(write_step::write);
        try {
            write_all(file.fd, content);
        } catch (const std::system_error& e) {
            write_failed("cannot write a file beside", target, e.code().value());
        }

        step(write_step::flush);
        if (::fsync(file.fd) != 0) write_failed("cannot flush a file beside", target, errno);

        if (unnamed) {
            // Only now, complete, does the file get a name; a writer killed
            // before this point leaves nothing behind.
            for (int attempt = 0; !named && attempt < 100; ++attempt) {
                temp = temporary_pattern(target);
                const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // picks a free name
                if (fd < 0) write_failed("cannot create a file beside", target, errno);
                ::close(fd);
                ::unlink(temp.c_str());
                if (name_unnamed(file.fd, temp)) {
                    named = true;
                } else if (errno != EEXIST) {
                    write_failed("cannot name the new file beside", target, errno);
                }
            }
            if (!named) write_failed("cannot name the new file beside", target, EEXIST);
        }
        const int fd = file.fd;
        file.fd = -1;
        if (::close(fd) != 0) write_failed("cannot close a file beside", target, errno);

        step(write_step::rename);
        if (::rename(temp.c_str(), target.c_str()) != 0) write_failed("cannot replace", target, errno);
        named = false;
    } catch (...) {
        if (named) ::unlink(temp.c_str());
        throw;
    }

    // Make the rename itself durable; the new content is already in place, so a
    // failure here is not worth failing the write for.
    fd_guard dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    refuse_too_large(path, content);
    replace_file(resolve_links(path), content, owner::of_the_replaced_file);
}

void write_plain_file(const std::filesystem::path& path, std::string_view content) {
    refuse_too_large(path, content);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            throw store_error(store_fault::link_refused,
                              path.string() + " is a symbolic link; secrets in the clear are never written "
                              "through one, so nothing was written (remove the link first)");
        }
        if (!S_ISREG(info.st_mode)) {
            throw store_error(store_fault::unwritable, "cannot replace " + path.string() + ": not a regular file");
        }
    } else if (errno != ENOENT) {
        write_failed("cannot look at", path, errno);
    }
    replace_file(path, content, owner::ours);
}

void write_new_file(const std::filesystem::path& path, std::string_view content) {
    if (content.size() > MAX_FILE_SIZE) {
        throw store_error(store_fault::too_large, "refusing to write " + path.string() + ": too large");
    }
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) {
        throw store_error(store_fault::exists,
                          path.string() + " exists already; choose a new name, nothing was written");
    }
    fd_guard file{open_unnamed(folder_of(path))};
    const bool unnamed = file.fd >= 0;
    if (!unnamed) {
        file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0) write_failed("cannot create", path, errno);
    }
    try {
        write_all(file.fd, content);
        if (::fsync(file.fd) != 0) write_failed("cannot flush", path, errno);
    } catch (const std::system_error& e) {
        if (!unnamed) ::unlink(path.c_str());
        write_failed("cannot write", path, e.code().value());
    } catch (...) {
        if (!unnamed) ::unlink(path.c_str());
        throw;
    }
    // Linking the finished file in fails, rather than replaces, if the name was taken meanwhile.
    if (unnamed && !name_unnamed(file.fd, path.string())) {
        const int failure = errno;
        fail(failure == EEXIST ? store_fault::exists : store_fault::unwritable, "cannot create", path, failure);
    }
}

namespace {

// The store folders the threads of this process hold the lock on: the locked
// descriptor, and how many store_locks of that thread hold it. A holder taking
// the lock again gets it at once; another thread's flock, on a descriptor of
// its own, waits as another process's does.
struct held_lock {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::thread::id thread;
    int fd = -1;
    int holders = 0;
};
std::mutex held_mutex;
std::vector<held_lock> held;

std::vector<held_lock>::iterator held_by_this_thread(std::uint64_t device, std::uint64_t inode) {
    return std::find_if(held.begin(), held.end(), [&](const held_lock& h) {
        return h.device == device && h.inode == inode && h.thread == std::this_thread::get_id();
    });
}

}  // namespace

store_lock::store_lock(const std::filesystem::path& store_path, std::chrono::milliseconds wait) {
    // The lock is on the store's folder itself: no lock file to create, so a
    // mode that only reads or that fails leaves the folder exactly as it was.
    const std::filesystem::path store = resolve_links(store_path);
    const std::filesystem::path lock_path = folder_of(store);
    fd_guard folder{::open(lock_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) write_failed("cannot open the folder of", store, errno);
    struct stat info {};
    if (::fstat(folder.fd, &info) != 0) write_failed("cannot open the folder of", store, errno);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    {
        const std::lock_guard guard(held_mutex);
        const auto h = held_by_this_thread(device_, inode_);
        if (h != held.end()) {
            ++h->holders;  // this thread holds it already
            return;
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(folder.fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            if (error == EWOULDBLOCK) {
                throw store_error(store_fault::busy, "another Velmora is changing " + store_path.string() +
                                  "; it is still busy, so nothing was changed here");
            }
            write_failed("cannot lock", lock_path, error);
        }
        if (error == EWOULDBLOCK && lock_busy_hook != nullptr) lock_busy_hook();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // A failure below closes the descriptor, which lets the lock go.
    remove_stale_temporaries(store);
    const std::string name = store.filename().string();
    if (name.size() > ENCRYPTED_SUFFIX.size() && name.ends_with(ENCRYPTED_SUFFIX)) {
        remove_stale_temporaries(folder_of(store) / name.substr(0, name.size() - ENCRYPTED_SUFFIX.size()));
    }
    const std::lock_guard guard(held_mutex);
    held.push_back({device_, inode_, std::this_thread::get_id(), folder.fd, 1});
    folder.fd = -1;
}

store_lock::~store_lock() {
    const std::lock_guard guard(held_mutex);
    const auto h = held_by_this_thread(device_, inode_);
    if (h != held.end() && --h->holders == 0) {
        ::close(h->fd);  // closing releases the lock
        held.erase(h);
    }
}

}  // namespace velmora
