/*
 * Loads the program's own shared modules from paths fixed relative to its executable, and looks up
 * functions in them.
 */
#include "entry/modules.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#ifndef VELMORA_MODULE_DIR
#define VELMORA_MODULE_DIR "../lib/velmora"
#endif

namespace velmora {

void* load_module(const char* name) {
    std::error_code error;
    // /proc/self/exe links to the running executable, so the folder found does not depend on the
    // working folder.
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    if (error) throw module_error("cannot find where the program lies: " + error.message());
    std::filesystem::path module = folder / name;
    // The module is looked for beside the program first, then in the relative module folder from
    // there, for example /usr/bin/../lib/velmora/NAME.
    if (!std::filesystem::exists(module)) module = folder / VELMORA_MODULE_DIR / name;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw module_error(::dlerror());
    return handle;
}

void* module_function(void* module, const char* name, const char* symbol) {
    void* function = ::dlsym(module, symbol);
    if (function == nullptr) throw module_error(std::string(name) + " is not Velmora's module");
    return function;
}

}  // namespace velmora
