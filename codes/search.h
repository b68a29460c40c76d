// Finding accounts by a piece of their names, the same way everywhere.
#pragma once

#include "codes/entry.h"

#include <string>
#include <string_view>

namespace velmora {

// `text` as searches compare it: case-folded, decomposed (NFKD) and without
// combining marks, so "burger" finds "Bürgeramt" and "STRASSE" finds "Straße".
// Malformed UTF-8 is repaired first (U+FFFD).
std::string search_form(std::string_view text);

// True when `query` is empty or its search form lies inside the search form of
// the account name or of the issuer of `e`.
bool matches_search(const entry& e, std::string_view query);

}  // namespace velmora
