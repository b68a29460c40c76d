// Files the window would take from the working folder, such as ./assets.
#pragma once

#include <filesystem>

namespace velmora {

// True when `file` is a regular file (a symbolic link, a FIFO or a device is
// not) and it, every folder its path names and the working folder (the root
// folder, for an absolute path) belong to this user or root and are writable by
// nobody else: no one else can have put it there or changed it since.
bool trusted_local_file(const std::filesystem::path& file);

}  // namespace velmora
