// Where the window's store is, said to the user: the menu entry and a
// terminal start Velmora in different folders.
#pragma once

#include <QString>

namespace velmora {

// The folder the store is read from and written to (the current one), the
// home folder written as "~": "~/.local/share/velmora".
QString store_folder_text();

}  // namespace velmora
