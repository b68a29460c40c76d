#include "entry/window_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#ifndef VELMORA_MODULE_DIR
#define VELMORA_MODULE_DIR "../lib/velmora"
#endif

namespace velmora {

int open_window_module(int argc, char** argv) {
    constexpr int SOFTWARE_ERROR = 70;
    constexpr const char* MODULE = "velmora-window.so";
    // Found from the program's own location (beside it in a build, in the library
    // folder once installed), never from the working folder or the library search
    // path, so no other file can pose as the module.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    if (error) {
        std::cerr << "velmora: cannot find where the program lies: " << error.message() << '\n';
        return SOFTWARE_ERROR;
    }
    std::filesystem::path module = folder / MODULE;
    if (!std::filesystem::exists(module)) module = folder / VELMORA_MODULE_DIR / MODULE;

    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::cerr << "velmora: cannot load the window: " << ::dlerror() << '\n';
        return SOFTWARE_ERROR;
    }
    using window_main = int (*)(int, char**);
    const auto run = reinterpret_cast<window_main>(::dlsym(handle, "velmora_window_main"));
    if (run == nullptr) {
        std::cerr << "velmora: " << module << " is not Velmora's window module\n";
        return SOFTWARE_ERROR;
    }
    // The module stays loaded until the process ends: Qt doesn't support unloading.
    return run(argc, argv);
}

}  // namespace velmora
