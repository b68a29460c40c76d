/*
 * Turns each store_fault into its words. A constant table holds one row per kind with a short
 * name, the sentence a user reads and a message template. A compile-time check ties each row's
 * position to its kind, so lookups index the table directly. store_fault_text fills the template's
 * placeholders, and store_error builds its what() through it without a store name while keeping
 * the kind and detail.
 */
#include "store/errors.h"

#include <iterator>

namespace velmora {
namespace {

// All strings are literals with static storage, so the pointers handed out from a row stay valid.
struct fault_text {
    store_fault kind;
    const char* name;
    const char* sentence;  // what a user reads
    const char* text;      // the message: "{store}" and "{detail}" filled in
};

// Every kind of failure, in the order of the enumeration.
constexpr fault_text FAULTS[] = {
    {store_fault::wrong_password, "wrong-password", "Wrong password, or the file was changed.",
     "{store} doesn't open: wrong password, or the file was changed"},
    {store_fault::damaged, "damaged", "The store is damaged; no password will open it.",
     "{store} is damaged: {detail}; no password will open it"},
    {store_fault::missing, "missing", "There is no store in this folder.", "{detail}"},
    {store_fault::unreadable, "unreadable", "The store can't be read.", "{detail}"},
    {store_fault::too_large, "too-large", "The file is too large to be a store.", "{detail}"},
    {store_fault::busy, "busy", "Another Velmora is changing the store; try again in a moment.", "{detail}"},
    {store_fault::unwritable, "unwritable", "The store can't be written; the old one is kept as it was.",
     "{detail}"},
    {store_fault::changed, "changed", "Another Velmora changed the store since it was unlocked; lock and unlock again.",
     "{detail}"},
    {store_fault::exists, "exists", "The file exists already; nothing was replaced.", "{detail}"},
    {store_fault::link_refused, "link-refused",
     "The plain file is a symbolic link; secrets in the clear are never written through one.", "{detail}"},
    {store_fault::password_refused, "password-refused", "That password can't be used.", "{detail}"},
    {store_fault::bad_line, "bad-line", "A line of the codes file is not an account; nothing was imported.",
     "{detail}"},
    {store_fault::not_possible, "not-possible", "That change can't be made.", "{detail}"},
    {store_fault::system, "system", "The system's random source or cipher failed.", "{detail}"},
};

// The static_assert fails if a row is out of place or a kind has no row, since text_of relies on
// row i describing kind i.
constexpr bool every_kind_in_order() {
    for (std::size_t i = 0; i < std::size(FAULTS); ++i) {
        if (FAULTS[i].kind != static_cast<store_fault>(i)) return false;
    }
    return std::size(FAULTS) == static_cast<std::size_t>(store_fault::system) + 1;
}
static_assert(every_kind_in_order(), "FAULTS has a row for every kind, in the enumeration's order");

const fault_text& text_of(store_fault kind) { return FAULTS[static_cast<std::size_t>(kind)]; }

// Each search resumes after the inserted text, so a replacement that contains the placeholder is
// not expanded again.
void replace_all(std::string& text, std::string_view placeholder, std::string_view with) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + with.size())) {
        text.replace(at, placeholder.size(), with);
    }
}

}  // namespace

const char* store_fault_name(store_fault kind) { return text_of(kind).name; }

const char* store_fault_sentence(store_fault kind) { return text_of(kind).sentence; }

std::string store_fault_text(store_fault kind, std::string_view detail, std::string_view store) {
    std::string text = text_of(kind).text;
    // Example: damaged with detail "its token is not base64url" and no store gives "the store is
    // damaged: its token is not base64url; no password will open it".
    replace_all(text, "{store}", store.empty() ? std::string("the store") : "the store " + std::string(store));
    replace_all(text, "{detail}", detail);
    return text;
}

store_error::store_error(store_fault kind, const std::string& detail)
    : std::runtime_error(store_fault_text(kind, detail)), kind_(kind), detail_(detail) {}

}  // namespace velmora
