// The windowed mode: asks for the password, unlocks the store and shows every
// account's live code until the window is closed.
#pragma once

namespace velmora {

// Runs the windowed mode and returns the exit status: 0 when the window was
// closed, 3 when the unlock failed ("ERROR: CHECK PASSWORD" on standard output).
// A bad entry ends the program with status 4 before the window shows; with no
// display to show it on, it returns 70 after a line on standard error.
int run_window(int argc, char** argv);

}  // namespace velmora
