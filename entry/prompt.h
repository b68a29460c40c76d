// Passwords for the command-line modes, never taken from the arguments.
#pragma once

#include "base/secret.h"
#include "store/store.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora {

// True when `password` is longer than MAX_PASSWORD_BYTES.
inline bool password_too_long(std::string_view password) { return password.size() > MAX_PASSWORD_BYTES; }

// True when standard input is a terminal.
bool input_is_terminal();

// One password: on a terminal, `prompt` on standard error and the answer read
// without echo; otherwise the next line of standard input, without its line feed.
// Empty when standard input ends before a line starts, or when the line is
// longer than MAX_PASSWORD_BYTES: then a line on standard error says so and the
// rest of it is left unread (on a terminal, discarded).
// While echo is off, a stop (Ctrl+Z, SIGTTIN, SIGTTOU) puts the terminal back
// first and turns echo off again on SIGCONT; SIGINT, SIGTERM, SIGHUP and SIGQUIT
// put it back and then end the program as they would have.
std::optional<secret> read_password(const char* prompt);

// A new password: on a terminal asked as `prompt` and again as `repeat` until
// both answers agree (three tries); otherwise the next line of standard input.
// Empty when none was agreed on.
std::optional<secret> read_new_password(const char* prompt, const char* repeat);

// A yes/no question on the terminal; true only for an answer starting with y or Y.
bool confirm(const char* question);

}  // namespace velmora
