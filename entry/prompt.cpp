#include "entry/prompt.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace velmora {
namespace {

// A password line longer than this is cut off; nobody types one.
constexpr std::size_t MAX_PASSWORD_LENGTH = 4096;

// The terminal settings to put back if a signal ends the program mid-prompt.
termios saved_terminal{};
volatile std::sig_atomic_t echo_is_off = 0;

extern "C" void restore_terminal_and_exit(int signal) {
    if (echo_is_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    ::_exit(128 + signal);
}

// Reads one line from standard input byte by byte, so nothing of the password
// stays behind in a stdio buffer.
std::optional<secret> read_line() {
    secret line;
    line.reserve(64);
    char c = 0;
    bool any = false;
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        if (line.size() < MAX_PASSWORD_LENGTH) line.push_back(c);
    }
    if (!any) return std::nullopt;
    return line;
}

}  // namespace

bool input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<secret> read_password(const char* prompt) {
    if (!input_is_terminal()) return read_line();

    // Echo goes off before the prompt shows, so nothing typed after it is echoed or discarded.
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return read_line();
    termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::signal(SIGINT, restore_terminal_and_exit);
    std::signal(SIGTERM, restore_terminal_and_exit);
    std::signal(SIGHUP, restore_terminal_and_exit);
    echo_is_off = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    std::optional<secret> password = read_line();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    echo_is_off = 0;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    return password;
}

bool confirm(const char* question) {
    if (!input_is_terminal()) return false;
    std::fputs(question, stderr);
    std::fflush(stderr);
    const std::optional<secret> answer = read_line();
    return answer && !answer->empty() && ((*answer)[0] == 'y' || (*answer)[0] == 'Y');
}

}  // namespace velmora
