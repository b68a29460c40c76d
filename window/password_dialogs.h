// The dialogs that ask for passwords: the store's at the start (both faces),
// a new store's on the desktop face's first run, and the masked question that
// transfer and file passwords use.
#pragma once

#include "base/secret.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string_view>

class QWidget;

namespace velmora {

// A modal masked question titled `title`; the answer (the dialog cleared), or
// nothing when it was cancelled or closed. Throws store_error for an answer
// longer than MAX_PASSWORD_BYTES, the limit every way of giving a password shares.
std::optional<secret> ask_password(QWidget* parent, const QString& title, const QString& label);

// The desktop face's "PASSWORD" dialog: each password typed goes to `open`,
// which returns nothing when it opened the store, else the words that say why
// not; they show under the field, which is cleared, and the dialog asks again.
// Whether `open` took one (false: cancelled).
bool unlock_until_right(const std::function<std::optional<QString>(std::string_view password)>& open);

// What the desktop face says when the store doesn't open or an edit isn't
// saved: the sentence of the failure's kind ("Wrong password, or the file was
// changed."), or what() of a failure that has no kind.
QString fault_words(const std::exception& failure);

// The desktop face's "Change password" dialog: the current password once and
// the new one twice. OK checks the new one (chosen, within the limit, typed
// the same twice) and hands both to `change`, which returns nothing when the
// store was re-sealed, else the words for why not: they show under the
// fields, which are cleared, and the dialog asks again. Whether it changed.
bool run_change_password_dialog(
    QWidget* parent, const std::function<std::optional<QString>(std::string_view current, std::string_view next)>& change);

// What the desktop face's first run chose when the folder has no store.
enum class first_run { create_and_add, create_and_add_from_file, cancelled };

// The first-run page: "There is no store in this folder yet." with "Create a
// new store" and "Add from a file or QR code…". Either asks for a new password
// twice and hands it to `create`, which makes the store or throws (its message
// is shown and the password asked again). Cancel in the password dialog goes
// back to the page; cancelled when the page is.
first_run create_store_first(const std::function<void(std::string_view password)>& create);

}  // namespace velmora
