// The dialogs that add, rename and remove accounts. They ask; what is
// asked for goes back to the caller, which changes the store.
#pragma once

#include "codes/entry.h"
#include "base/secret.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace velmora {

// What the Add account dialog's fields hold.
struct account_fields {
    std::string issuer;
    std::string account_name;
    secret base32_secret;
    otp_kind kind = otp_kind::totp;
    otp_algorithm algorithm = otp_algorithm::sha1;
    unsigned digits = 6;
    unsigned period = 30;
    std::string counter = "0";  // text, as typed: counters go up to 2^64 - 1
};

// The account the fields describe, as the entry parser reads the URI they make
// (entry_uri). Throws entry_error whose field() is the one at fault.
entry entry_from_fields(const account_fields& fields);

// The label the Add account dialog gives the field a fault is about ("Secret",
// "Counter"); empty for a fault of no one field (e.g. a line too long).
QString field_label(entry_field field);

// Where else the Add account dialog was asked to look for accounts.
enum class account_source { file, screen };

// The modal "Add account" dialog: an otpauth:// URI (which fills the fields) or
// the fields themselves. Add checks the account; one `already_there` names (the
// store holds it) is refused, naming it; else it goes to `add`, and the dialog
// closes if that says it was saved and stays open to try again if not.
// "From file…" and "From screen" close it and say so: the caller looks there.
// A `link` given fills the URI field (and so the others) before it shows:
// still nothing is added until Add (or Enter) is pressed.
std::optional<account_source> run_add_dialog(QWidget* parent,
                                             const std::function<std::optional<QString>(const entry&)>& already_there,
                                             const std::function<bool(entry)>& add, const secret* link = nullptr);

// What an edit's save says: nothing when the change was saved, else why not,
// shown in the dialog (empty when that was said already).
using save_outcome = std::optional<QString>;

// The modal "Edit account" dialog for `account`: its issuer and account name
// (the secret is never shown). Save hands the trimmed names to `save`; the
// dialog closes if they were saved, and shows why not and stays open if not.
// `account` is read before the dialog shows, never after.
void run_edit_dialog(QWidget* parent, const entry& account,
                     const std::function<save_outcome(const std::string& issuer, const std::string& name)>& save);

// "Remove NAME?" with Remove and Cancel, Cancel the default, and what is at
// stake: another way into `issuer` is needed. Whether Remove was chosen.
bool confirm_remove(QWidget* parent, const QString& name, const QString& issuer);

}  // namespace velmora
