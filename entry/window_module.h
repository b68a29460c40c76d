// Opening the window from the program, which itself links no Qt.
#pragma once

namespace velmora {

// Loads the window module that sits beside the program (or in its installed
// library folder) and runs the windowed mode; returns its exit status, or 70
// with a message on standard error if the module can't be loaded.
int open_window_module(int argc, char** argv);

}  // namespace velmora
