// Passwords for the command-line modes, never taken from the arguments.
#pragma once

#include "store/secret.h"

#include <optional>

namespace velmora {

// True when standard input is a terminal.
bool input_is_terminal();

// One password: on a terminal, `prompt` on standard error and the answer read
// without echo; otherwise the next line of standard input, without its line feed.
// Empty when standard input ends before a line starts.
std::optional<secret> read_password(const char* prompt);

// A yes/no question on the terminal; true only for an answer starting with y or Y.
bool confirm(const char* question);

}  // namespace velmora
