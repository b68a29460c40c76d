// The terminal commands, each chosen by a single option. None opens a window.
#pragma once

#include <string_view>

namespace velmora {

// Runs the command named by `option` and returns the exit status; an unknown
// option prints the usage on standard error and returns 64.
int run_command(std::string_view option);

}  // namespace velmora
