// `velmora --export-aegis=PATH`: every account out as an encrypted Aegis vault.
#pragma once

#include <string_view>

namespace velmora {

// Writes the store's accounts to a new file at `path` (mode 0600, never
// replacing one) as an encrypted Aegis vault under a password of its own:
// asked twice on a terminal, otherwise the line after the store's password.
// Returns 0, 1 on any failure (nothing written), or 3 ("ERROR: CHECK
// PASSWORD") when the store doesn't open.
int export_aegis(std::string_view path);

}  // namespace velmora
