#include "store/files.h"

#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace velmora {

void (*write_fault_hook)(write_step) = nullptr;

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw store_error(what + " " + path.string() + ": " + std::strerror(error));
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

}  // namespace

secret read_file(const std::filesystem::path& path) {
    fd_guard file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) fail("cannot open", path, errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) fail("cannot read", path, errno);
    if (!S_ISREG(info.st_mode)) fail("cannot read", path, EINVAL);
    if (static_cast<std::size_t>(info.st_size) > MAX_FILE_SIZE) fail("refusing to read", path, EFBIG);

    secret content(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    // Read until end of file: the size from fstat is only a hint if the file changes under us.
    while (true) {
        if (filled == content.size()) {
            if (content.size() >= MAX_FILE_SIZE) fail("refusing to read", path, EFBIG);
            content.resize(content.size() + 4096);
        }
        const ssize_t n = ::read(file.fd, content.data() + filled, content.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path, errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return content;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    // A hidden name beside the target, e.g. ".codes.txt.encrypted.Ab12Cd".
    std::string temp_name = ".";
    temp_name += path.filename().string();
    temp_name += ".XXXXXX";
    std::string temp = (folder / temp_name).string();

    fd_guard file;
    bool created = false;
    try {
        step(write_step::create);
        file.fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
        if (file.fd < 0) fail("cannot create a file beside", path, errno);
        created = true;

        step(write_step::write);
        try {
            write_all(file.fd, content);
        } catch (const std::system_error& e) {
            fail("cannot write", temp, e.code().value());
        }

        step(write_step::flush);
        if (::fsync(file.fd) != 0) fail("cannot flush", temp, errno);
        const int fd = file.fd;
        file.fd = -1;
        if (::close(fd) != 0) fail("cannot close", temp, errno);

        step(write_step::rename);
        if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace", path, errno);
        created = false;
    } catch (...) {
        if (created) ::unlink(temp.c_str());
        throw;
    }

    // Make the rename itself durable; the new content is already in place, so a
    // failure here is not worth failing the write for.
    fd_guard dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace velmora
