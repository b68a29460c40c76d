// `velmora --add=PATH`: accounts from a file into the store, which is created
// when the folder has none.
#pragma once

#include <string_view>

namespace velmora {

// Adds every account in the file at `path` ("-" for standard input) to
// ./codes.txt.encrypted and returns the exit status:
//   0 added: one line says how many, and how many were there already (all of
//     them there already is a success too, with nothing written)
//   1 nothing could be added (none found, every one skipped or refused: no store
//     is created), or the file can't be read, holds a bad line, or needs a file
//     password that isn't given or right, or the store's password can't be
//     used (a new one with a control character, or a line that is an account);
//     nothing written
//   3 "ERROR: CHECK PASSWORD": the store's password doesn't open it; nothing written
//   64 no path
// Passwords come from standard input, except with "-" when there is a
// terminal (/dev/tty): then they are asked there, and the data is all accounts.
// Skipped and refused accounts are named on standard error, and so are the
// missing parts of a multi-part export.
int add_from_file(std::string_view path);

}  // namespace velmora
