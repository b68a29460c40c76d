// Bounds on what the program reads from outside.
#pragma once

#include <cstddef>

namespace velmora {

// No file the program reads or writes is larger than this (the store, the
// plain codes file, another app's backup, an image, standard input).
inline constexpr std::size_t MAX_FILE_SIZE = 64 * 1024 * 1024;

}  // namespace velmora
