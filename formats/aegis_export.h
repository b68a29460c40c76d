// Writing accounts out as an encrypted Aegis vault, which Aegis, 2FAS, Ente
// and others import.
#pragma once

#include "codes/entry.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct aegis_export {
    std::string vault;                 // the vault's text; it holds no key in the clear
    std::vector<std::string> skipped;  // accounts left out: "issuer (account): reason"
};

// An encrypted Aegis vault (version 1, database version 2 or 3 as Aegis reads
// it) of `accounts` under `password`: one password slot with scrypt n = 32768,
// r = 8, p = 1 wrapping a random master key, the database under AES-256-GCM.
// An account Aegis can't hold (a HOTP counter beyond 2^63 - 1: Aegis keeps it
// as a signed 64-bit number) is left out and named in `skipped`. Throws
// format_error when the random source or the cipher fails.
aegis_export aegis_vault(const std::vector<entry>& accounts, std::string_view password);

}  // namespace velmora
