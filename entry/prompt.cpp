#include "entry/prompt.h"

#include "base/ascii.h"
#include "codes/entry.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace velmora {
namespace {

enum class line_read { whole, none, too_long };

// Reads one line of standard input into `line`, without its end: a line feed,
// a carriage return and a line feed (as a file written on Windows ends its
// lines), or the end of the input, where one carriage return before it is
// dropped too. `whole` also when the input ends after some bytes, `none` when
// it ends before any, `too_long` as soon as more than `limit` bytes come
// before the line's end.
//
// One byte per read: a larger read would take in the lines after this one,
// which belong to later prompts (a password change reads two or three lines
// from one pipe), and keeping them in a buffer between prompts would keep
// passwords in memory longer than their use. The limit keeps this cheap: at
// most limit + 2 reads, so an endless input such as /dev/zero fails at once.
line_read read_line(int fd, secret& line, std::size_t limit) {
    line.clear();
    line.reserve(limit + 1);  // one buffer: no copies of the password left behind by growing
    const auto ended = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line_read::whole;
    };
    while (true) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return line.empty() ? line_read::none : ended();
        if (c == '\n') return ended();
        // One byte past the limit may be the carriage return of the line's end.
        if (line.size() > limit || (line.size() == limit && c != '\r')) {
            line.clear();  // the wiping allocator keeps the bytes until the buffer goes
            return line_read::too_long;
        }
        line.push_back(c);
    }
}

// What the signal handlers need while a prompt has echo off.
enum : std::sig_atomic_t { IDLE, ECHO_OFF, WAITING };
volatile std::sig_atomic_t prompt_state = IDLE;  // WAITING once the prompt shows
termios saved_terminal{};  // the settings to put back
termios quiet_terminal{};  // echo off, put on again after a stop
const char* volatile shown_prompt = "";
volatile std::size_t shown_prompt_length = 0;
volatile int terminal_fd = STDIN_FILENO;  // the terminal being read
volatile int prompt_fd = STDERR_FILENO;   // where its prompt shows

// The signals a prompt handles; each handler blocks all of them, so none runs inside another.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int STOPPING_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Whether this process may set the terminal now. Standard input that is not
// the controlling terminal has no foreground group and may always be set; in
// the background it belongs to the shell, whose settings must stay.
bool owns_terminal() {
    const pid_t group = ::tcgetpgrp(terminal_fd);
    return group == -1 || group == ::getpgrp();
}

void restore_terminal() {
    // TCSAFLUSH: what was typed of the password is discarded, never left for the shell to read.
    if (prompt_state != IDLE && owns_terminal()) ::tcsetattr(terminal_fd, TCSAFLUSH, &saved_terminal);
}

// Takes the signal's default action now: the program ends or stops here.
void raise_with_default_action(int signal) {
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal);
}

void set_handler(int signal, void (*handler)(int), struct sigaction* previous);

extern "C" void on_ending_signal(int signal) {
    restore_terminal();
    raise_with_default_action(signal);
    ::_exit(128 + signal);  // not reached
}

extern "C" void on_stopping_signal(int signal) {
    const int saved_errno = errno;
    restore_terminal();
    raise_with_default_action(signal);  // stopped until SIGCONT
    set_handler(signal, on_stopping_signal, nullptr);
    errno = saved_errno;
}

// Continued after a stop: the shell turned echo back on, so turn it off again
// before the read goes on, and show the prompt again to say what is awaited.
extern "C" void on_continue(int) {
    const int saved_errno = errno;
    termios now{};
    if (prompt_state != IDLE && owns_terminal() && ::tcgetattr(terminal_fd, &now) == 0 &&
        (now.c_lflag & ECHO) != 0) {
        ::tcsetattr(terminal_fd, TCSAFLUSH, &quiet_terminal);
        if (prompt_state == WAITING) {
            [[maybe_unused]] const ssize_t written = ::write(prompt_fd, shown_prompt, shown_prompt_length);
        }
    }
    errno = saved_errno;
}

void set_handler(int signal, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action{};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;  // the read goes on after a stop
    sigemptyset(&action.sa_mask);
    for (const int s : ENDING_SIGNALS) sigaddset(&action.sa_mask, s);
    for (const int s : STOPPING_SIGNALS) sigaddset(&action.sa_mask, s);
    sigaddset(&action.sa_mask, SIGCONT);
    ::sigaction(signal, &action, previous);
}

// Installs the prompt's handlers for as long as it lives, then puts back what
// was there. A signal the program was started ignoring (nohup's SIGHUP, SIGINT
// and SIGQUIT of a background job without job control) stays ignored.
class prompt_signals {
public:
    prompt_signals() {
        for (const int s : ENDING_SIGNALS) install(s, on_ending_signal);
        for (const int s : STOPPING_SIGNALS) install(s, on_stopping_signal);
        install(SIGCONT, on_continue);
    }
    ~prompt_signals() {
        for (std::size_t i = 0; i < count_; ++i) ::sigaction(installed_[i].signal, &installed_[i].previous, nullptr);
    }
    prompt_signals(const prompt_signals&) = delete;
    prompt_signals& operator=(const prompt_signals&) = delete;

private:
    struct installed_handler {
        int signal = 0;
        struct sigaction previous{};
    };
    void install(int signal, void (*handler)(int)) {
        struct sigaction current{};
        ::sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) return;
        installed_[count_].signal = signal;
        set_handler(signal, handler, &installed_[count_].previous);
        ++count_;
    }
    installed_handler installed_[std::size(ENDING_SIGNALS) + std::size(STOPPING_SIGNALS) + 1];
    std::size_t count_ = 0;
};

// Sets the terminal, retrying when a stop and continue interrupted the call.
void set_terminal(const termios& settings) {
    while (::tcsetattr(terminal_fd, TCSAFLUSH, &settings) != 0 && errno == EINTR) {
    }
}

// Writes all of `text` to `fd`, as far as it goes.
void show(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Standard input's prompts go to standard error; another terminal's to itself.
int prompt_output(int input) { return input == STDIN_FILENO ? STDERR_FILENO : input; }

std::optional<secret> password_or_nothing(line_read result, secret& line) {
    if (result == line_read::too_long) {
        throw password_error("a password is limited to " + std::to_string(MAX_PASSWORD_BYTES) +
                             " bytes; the one given is longer");
    }
    if (result == line_read::none) return std::nullopt;
    return std::move(line);
}

}  // namespace

bool input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool looks_like_account(std::string_view line) {
    line = trim_whitespace(line);
    return starts_with_ignoring_case(line, "otpauth:") || starts_with_ignoring_case(line, "otpauth-migration:");
}

controlling_terminal::controlling_terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

controlling_terminal::~controlling_terminal() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<secret> read_password(const char* prompt, int input) {
    secret line;
    if (::isatty(input) != 1 || ::tcgetattr(input, &saved_terminal) != 0) {
        const line_read result = read_line(input, line, MAX_PASSWORD_BYTES);
        return password_or_nothing(result, line);
    }

    quiet_terminal = saved_terminal;
    quiet_terminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet_terminal.c_lflag |= ECHONL;
    shown_prompt = prompt;
    shown_prompt_length = std::strlen(prompt);
    terminal_fd = input;
    prompt_fd = prompt_output(input);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the handlers see all of the above

    line_read result = line_read::none;
    {
        const prompt_signals signals;
        // Echo goes off before the prompt shows, so nothing typed after it is echoed or discarded.
        prompt_state = ECHO_OFF;
        set_terminal(quiet_terminal);
        prompt_state = WAITING;  // before the prompt shows: a stop once it shows shows it again
        std::fflush(stderr);
        show(prompt_fd, prompt);
        result = read_line(input, line, MAX_PASSWORD_BYTES);
        prompt_state = ECHO_OFF;
        // Discards the rest of a line that was too long, too.
        set_terminal(saved_terminal);
        prompt_state = IDLE;
    }
    return password_or_nothing(result, line);
}

std::optional<secret> read_new_password(const char* prompt, const char* repeat, int input) {
    if (::isatty(input) != 1) return read_password("", input);
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<secret> first = read_password(prompt, input);
        if (!first) return std::nullopt;
        std::optional<secret> second = read_password(repeat, input);
        if (!second) return std::nullopt;
        if (*first == *second) return first;
        show(prompt_output(input), "The two passwords differ; try again.\n");
    }
    return std::nullopt;
}

bool confirm(const char* question) {
    if (!input_is_terminal()) return false;
    std::fputs(question, stderr);
    std::fflush(stderr);
    secret answer;
    if (read_line(STDIN_FILENO, answer, MAX_PASSWORD_BYTES) == line_read::too_long) {
        ::tcflush(STDIN_FILENO, TCIFLUSH);  // the rest of the line is not for the shell
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

bool confirm_on_terminal(const std::string& question) {
    const controlling_terminal terminal;
    if (!terminal.is_open()) return false;
    show(terminal.fd(), question);
    secret answer;
    if (read_line(terminal.fd(), answer, MAX_PASSWORD_BYTES) == line_read::too_long) {
        ::tcflush(terminal.fd(), TCIFLUSH);
        return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace velmora
