// A scan that can be stopped. ZXing can't be interrupted, and some pictures
// (a grid of finder patterns) cost it time that grows with the cube of their
// number: a 400x400 picture of them takes minutes. So each scan runs in a
// child process under a processor-time limit that the kernel enforces, and is
// abandoned there. Internal to qr/.
#pragma once

#include "base/secret.h"

#include <functional>
#include <vector>

namespace velmora {

// The processor time a scan of `pixels` pixels may take: 2 seconds for a 4K
// screen (3840x2160), in proportion above that, and never less than 1 second.
unsigned scan_seconds(long pixels);

// Runs `scan` in a child process of this one and returns the texts it returns,
// passed back through a pipe. The child is killed after `cpu_seconds` of
// processor time, or after five times that (plus 5 seconds) of waiting, should
// it stall. Throws qr_error when the child is stopped, fails, or can't be started.
std::vector<secret> in_child_process(const std::function<std::vector<secret>()>& scan, unsigned cpu_seconds);

}  // namespace velmora
