// `velmora --add=PATH`: accounts from a file into the store, which is created
// when the folder has none.
#pragma once

#include <string_view>

namespace velmora {

// Adds every account in the file at `path` ("-" for standard input after the
// password line) to ./codes.txt.encrypted and returns the exit status:
//   0 added (one line says how many, and how many were there already)
//   1 the file can't be read or holds a bad line or a wrong file password; nothing written
//   3 "ERROR: CHECK PASSWORD": the store's password doesn't open it; nothing written
int add_from_file(std::string_view path);

}  // namespace velmora
