#include "entry/window_module.h"

#include "entry/modules.h"

#include <iostream>

namespace velmora {

int open_window_module(int argc, char** argv) {
    constexpr int SOFTWARE_ERROR = 70;
    constexpr const char* MODULE = "velmora-window.so";
    using window_main = int (*)(int, char**);
    window_main run = nullptr;
    try {
        void* module = load_module(MODULE);
        run = reinterpret_cast<window_main>(module_function(module, MODULE, "velmora_window_main"));
    } catch (const module_error& fault) {
        std::cerr << "velmora: cannot load the window: " << fault.what() << '\n';
        return SOFTWARE_ERROR;
    }
    // The module stays loaded until the process ends: Qt doesn't support unloading.
    return run(argc, argv);
}

}  // namespace velmora
