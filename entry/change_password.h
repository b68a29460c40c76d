// The password-change mode: re-seals the code store under a new password.
#pragma once

#include <string_view>

namespace velmora {

// Re-seals "./codes.txt.encrypted" from `old_password` to `new_password`
// (open_store::replace), prints one line on standard output and returns the
// exit status:
//   0 "Successfully changed password"
//   1 "ERROR: INCORRECT PASSWORD"  the old password doesn't open the store (or there
//                                  is none); nothing written. Standard error names the
//                                  failure's kind (store_failure_line), e.g. damaged
//   2 "ERROR: FAILED"              the new password is refused (check_new_password; nothing
//                                  written), the store couldn't be re-read or written (the
//                                  old store stays as it was), or the written store doesn't
//                                  open with the new password
int change_password(std::string_view old_password, std::string_view new_password);

}  // namespace velmora
