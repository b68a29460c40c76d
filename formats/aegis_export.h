// Writing accounts out as an encrypted Aegis vault, which Aegis, 2FAS, Ente
// and others import.
#pragma once

#include "codes/entry.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// An encrypted Aegis vault (version 1, database version 2 or 3 as Aegis reads
// it) of `accounts` under `password`: one password slot with scrypt n = 32768,
// r = 8, p = 1 wrapping a random master key, the database under AES-256-GCM.
std::string aegis_vault(const std::vector<entry>& accounts, std::string_view password);

}  // namespace velmora
