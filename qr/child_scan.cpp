// The child writes each text as a 4-byte length and its bytes, then a length
// of 0xFFFFFFFF to say it is done; the parent takes the texts only when that
// end mark came. The child holds no file of the parent's but the pipe, can't
// be traced or dumped (it holds the picture of a secret), dies with the
// parent, and is killed by the kernel when its processor time runs out: the
// soft and hard limits are equal, so the signal is SIGKILL, not SIGXCPU.
//
// Only the calling thread goes on in the child. It runs the scan (ZXing, the C++
// library, malloc, all of which glibc keeps usable after fork) and nothing of
// the parent's threads. Should a lock held by another thread at the fork still
// stall it, the parent's wait has a bound of its own.
#include "qr/child_scan.h"

#include "qr/qr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace velmora {
namespace {

constexpr long FOUR_K_PIXELS = 3840L * 2160;
constexpr std::uint32_t END_MARK = 0xFFFFFFFF;
// More than any image's codes: 255 symbols (ZXing's most) of the largest a code holds.
constexpr std::size_t MAX_OUTPUT = std::size_t{4} << 20;

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_texts(int fd, const std::vector<secret>& texts) {
    for (const secret& text : texts) {
        const auto size = static_cast<std::uint32_t>(text.size());
        if (!write_all(fd, &size, sizeof size) || !write_all(fd, text.data(), text.size())) return false;
    }
    return write_all(fd, &END_MARK, sizeof END_MARK);
}

[[noreturn]] void run_child(int out, pid_t parent, const std::function<std::vector<secret>()>& scan,
                            unsigned cpu_seconds) {
    // Every file of the parent's but standard input, output, error and the pipe.
    if (out > 3) ::close_range(3, static_cast<unsigned>(out - 1), 0);
    ::close_range(static_cast<unsigned>(out + 1), ~0u, 0);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != parent) ::_exit(1);  // the parent went before the line above
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const rlimit cpu{cpu_seconds, cpu_seconds};
    ::setrlimit(RLIMIT_CPU, &cpu);
    int status = 1;
    try {
        if (write_texts(out, scan())) status = 0;
    } catch (...) {
        // Any failure is the exit status; nothing unwinds into the parent's frames.
    }
    ::_exit(status);
}

using wall_clock = std::chrono::steady_clock;

// Reads what the child writes until it closes the pipe; false when the
// deadline passes first or it writes more than any scan gives.
bool read_until_closed(int fd, wall_clock::time_point deadline, secret& out) {
    char chunk[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - wall_clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (polled < 0 && errno != EINTR) return false;
        if (polled <= 0) continue;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (out.size() + static_cast<std::size_t>(n) > MAX_OUTPUT) return false;
        out.insert(out.end(), chunk, chunk + n);
        OPENSSL_cleanse(chunk, static_cast<std::size_t>(n));
    }
}

// The texts in what the child wrote, or nothing when its end mark is missing.
std::optional<std::vector<secret>> texts_in(const secret& output) {
    std::vector<secret> texts;
    std::size_t at = 0;
    while (output.size() - at >= sizeof(std::uint32_t)) {
        std::uint32_t size = 0;
        std::memcpy(&size, output.data() + at, sizeof size);
        at += sizeof size;
        if (size == END_MARK) return at == output.size() ? std::optional(std::move(texts)) : std::nullopt;
        if (size > output.size() - at) return std::nullopt;
        texts.emplace_back(output.begin() + static_cast<std::ptrdiff_t>(at),
                           output.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return std::nullopt;
}

// Waits for the child to end, killing it first when asked; its wait status.
int reap(pid_t child, bool kill_it) {
    if (kill_it) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 0;
    }
    return status;
}

struct pipe_ends {
    int read = -1;
    int write = -1;
    pipe_ends() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw qr_error("could not scan the image: no pipe to a scanner");
        read = fds[0];
        write = fds[1];
    }
    pipe_ends(const pipe_ends&) = delete;
    pipe_ends& operator=(const pipe_ends&) = delete;
    ~pipe_ends() {
        close_write();
        if (read >= 0) ::close(read);
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

}  // namespace

unsigned scan_seconds(long pixels) {
    const long seconds = (2 * std::max(pixels, 0L) + FOUR_K_PIXELS - 1) / FOUR_K_PIXELS;
    return static_cast<unsigned>(std::max(seconds, 1L));
}

std::vector<secret> in_child_process(const std::function<std::vector<secret>()>& scan, unsigned cpu_seconds) {
    pipe_ends pipe;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) throw qr_error("could not scan the image: no process to scan in");
    if (child == 0) run_child(pipe.write, parent, scan, cpu_seconds);
    pipe.close_write();

    const auto deadline = wall_clock::now() + std::chrono::seconds(5 * cpu_seconds + 5);
    secret output;
    const bool closed = read_until_closed(pipe.read, deadline, output);
    const int status = reap(child, !closed);
    if (closed) {
        if (std::optional<std::vector<secret>> texts = texts_in(output)) return std::move(*texts);
    }
    if (!closed || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        throw qr_error("scanning the image took too long (more than the " + std::to_string(cpu_seconds) +
                       " s it may take); crop it to the QR codes and try again");
    }
    throw qr_error("could not scan the image");
}

}  // namespace velmora
