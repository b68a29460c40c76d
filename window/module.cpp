// The window as a loadable module. Loading Qt costs a process some 20 ms, so
// the command-line modes never do: the program loads this module only when it
// opens the window.
#include "window/window.h"

extern "C" __attribute__((visibility("default"))) int velmora_window_main(int argc, char** argv) {
    return velmora::run_window(argc, argv);
}
