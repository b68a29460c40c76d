/*
 * Checks with lstat that a file, each folder above it and the working or root folder have the
 * expected type, belong to this user or root and lack group and other write bits.
 */
#include "window/local_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

// lstat: a symbolic link is judged as itself, never as what it points to.
bool owned_and_private(const std::filesystem::path& path, mode_t type) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) return false;
    if ((status.st_mode & S_IFMT) != type) return false;
    if (status.st_uid != ::geteuid() && status.st_uid != 0) return false;
    return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool trusted_local_file(const std::filesystem::path& file) {
    if (!owned_and_private(file, S_IFREG)) return false;
    // For "assets/a.png" the loop checks only "assets"; "." follows at the end.
    for (auto folder = file.parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        if (!owned_and_private(folder, S_IFDIR)) return false;
    }
    return owned_and_private(file.is_absolute() ? file.root_path() : std::filesystem::path("."), S_IFDIR);
}

}  // namespace velmora
