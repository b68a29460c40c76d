// Whole-file reads and writes for the store and the plain codes file.
#pragma once

#include "store/secret.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace velmora {

// No file the program reads is anywhere near this size; a larger one is refused
// before it is read.
inline constexpr std::size_t MAX_FILE_SIZE = 64 * 1024 * 1024;

// The whole content of the regular file at `path`. Throws store_error if it is
// missing, unreadable, not a regular file, or larger than MAX_FILE_SIZE.
secret read_file(const std::filesystem::path& path);

// Replaces the content of `path` with `content`, all or nothing: the bytes go to
// a new file in the same folder (mode 0600), are flushed to disk, and the new
// file is renamed over `path`. On failure the old file is untouched, no temporary
// file remains, and store_error is thrown.
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

// The steps of write_file_atomically, for tests that inject a failure.
enum class write_step { create, write, flush, rename };

// Test seam: when set, called before each step; a hook that throws fails that step.
extern void (*write_fault_hook)(write_step);

}  // namespace velmora
