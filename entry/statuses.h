// The exit statuses the terminal commands share (listed in --help and the
// manual page), and their one way of saying on standard error what went wrong.
#pragma once

#include <iostream>
#include <string>

namespace velmora {

constexpr int FAILED = 1;          // the command could not do what was asked
constexpr int CHECK_PASSWORD = 3;  // the store didn't open with the password given
constexpr int USAGE_ERROR = 64;    // the arguments are wrong

// "velmora: WHAT" as one line on standard error.
inline void say(const std::string& what) { std::cerr << "velmora: " << what << '\n'; }

}  // namespace velmora
