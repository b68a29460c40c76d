// Passwords for the command-line modes, never taken from the arguments.
#pragma once

#include "base/secret.h"
#include "store/store.h"

#include <unistd.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// A password line that can't be used as it came: longer than MAX_PASSWORD_BYTES,
// or (see looks_like_account) an account where a password belongs. The message says which.
struct password_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// True when `password` is longer than MAX_PASSWORD_BYTES.
inline bool password_too_long(std::string_view password) { return password.size() > MAX_PASSWORD_BYTES; }

// True when standard input is a terminal.
bool input_is_terminal();

// True when `line`, trimmed, starts with "otpauth:" or "otpauth-migration:" in
// any case: an account, never a password.
bool looks_like_account(std::string_view line);

// The controlling terminal (/dev/tty), open for as long as the object lives,
// for passwords while standard input carries data. Not open when the process
// has no terminal.
class controlling_terminal {
public:
    controlling_terminal();
    ~controlling_terminal();
    controlling_terminal(const controlling_terminal&) = delete;
    controlling_terminal& operator=(const controlling_terminal&) = delete;
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// One password from `input` (standard input unless given): on a terminal,
// `prompt` is shown (on standard error, or on the terminal itself when `input`
// is another one) and the answer read without echo; otherwise the next line,
// without its line feed or carriage return and line feed. Empty when the input
// ends before a line starts. Throws password_error for a line longer than
// MAX_PASSWORD_BYTES, leaving the rest of it unread (on a terminal, discarded).
// While echo is off, a stop (Ctrl+Z, SIGTTIN, SIGTTOU) puts the terminal back
// first and turns echo off again on SIGCONT; SIGINT, SIGTERM, SIGHUP and SIGQUIT
// put it back and then end the program as they would have.
std::optional<secret> read_password(const char* prompt, int input = STDIN_FILENO);

// A new password: on a terminal asked as `prompt` and again as `repeat` until
// both answers agree (three tries); otherwise the next line of `input`. Empty
// when none was agreed on. Throws password_error as read_password does.
std::optional<secret> read_new_password(const char* prompt, const char* repeat, int input = STDIN_FILENO);

// A yes/no question on the terminal; true only for an answer starting with y or Y.
bool confirm(const char* question);

// The same on the controlling terminal (/dev/tty), whatever standard input is;
// false at once when the process has none.
bool confirm_on_terminal(const std::string& question);

}  // namespace velmora
