/*
 * Brings text to the form that searches compare, and tests an entry against a query in that form.
 * search_form repairs malformed UTF-8, lets one libunistring call case-fold and NFKD-decompose it,
 * then copies the result character by character, leaving out every combining mark. matches_search
 * folds the query once and looks for it as a substring of the folded account name and of the
 * folded issuer.
 */
#include "codes/search.h"

#include "base/utf8.h"

#include <unicase.h>
#include <unictype.h>
#include <uninorm.h>
#include <unistr.h>

#include <cstdlib>
#include <memory>

namespace velmora {
namespace {

// u8_casefold hands back a buffer from malloc, so the unique_ptr gives it back with free.
struct free_deleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

}  // namespace

std::string search_form(std::string_view text) {
    const std::string repaired = repair_utf8(text);
    std::size_t length = 0;
    // Full case folding with the NFKD decomposition in one step: "ﬁ" gives "fi", "É" gives "e" and a mark.
    const std::unique_ptr<std::uint8_t, free_deleter> folded(
        u8_casefold(reinterpret_cast<const std::uint8_t*>(repaired.data()), repaired.size(), nullptr, UNINORM_NFKD,
                    nullptr, &length));
    if (!folded) throw std::bad_alloc();
    std::string out;
    out.reserve(length);
    for (std::size_t at = 0; at < length;) {
        ucs4_t c = 0;
        const int taken = u8_mbtouc(&c, folded.get() + at, length - at);
        // Marks are general category M, so the acute accent that NFKD splits off "É" is dropped
        // here and only "e" is kept.
        if (!uc_is_general_category(c, UC_CATEGORY_M)) {
            out.append(reinterpret_cast<const char*>(folded.get() + at), static_cast<std::size_t>(taken));
        }
        at += static_cast<std::size_t>(taken);
    }
    return out;
}

bool matches_search(const entry& e, std::string_view query) {
    if (query.empty()) return true;
    const std::string wanted = search_form(query);
    return search_form(e.account_name).find(wanted) != std::string::npos ||
           search_form(e.issuer).find(wanted) != std::string::npos;
}

}  // namespace velmora
