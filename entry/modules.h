// Velmora's own shared modules (the window, the QR reader), loaded when needed.
#pragma once

#include <stdexcept>

namespace velmora {

// A module that can't be found or loaded; the message says why.
struct module_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The handle of the module file `name` (e.g. "velmora-window.so"), loaded with
// every symbol bound now, from beside the program (a build) or from its
// installed library folder: never from the working folder or the library
// search path, so no other file can pose as it. Stays loaded until the process
// ends. Throws module_error.
void* load_module(const char* name);

// The function `symbol` of a module loaded by load_module. Throws module_error
// when the module has none.
void* module_function(void* module, const char* name, const char* symbol);

}  // namespace velmora
