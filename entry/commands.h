// The terminal commands. None opens a window.
#pragma once

#include "entry/options.h"

namespace velmora {

// Runs the command `line` asks for (neither the window nor a password change
// given as arguments) and returns the exit status.
int run_command(const command_line& line);

// The status to end with once a command returned `status`: standard output is
// flushed, and a failed write to it (a full disk, a closed pipe) turns a
// success into status 1, with a line on standard error saying so.
int checked_output(int status);

// Under --verbose, the notes a run leaves for standard error (memory that
// could not be locked).
void print_verbose_notes();

}  // namespace velmora
