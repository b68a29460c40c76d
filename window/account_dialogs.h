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

// A fault in one of the dialog's fields; what() is the entry parser's message.
struct field_fault : entry_error {
    field_fault(QString field_name, const std::string& message)
        : entry_error(message), field(std::move(field_name)) {}
    QString field;  // as the dialog labels it: "Secret", "Counter", "URI"
};

// The account the fields describe, as the entry parser reads the URI they make
// (entry_uri). Throws field_fault naming the field at fault.
entry entry_from_fields(const account_fields& fields);

// Where else the Add account dialog was asked to look for accounts.
enum class account_source { file, screen };

// The modal "Add account" dialog: an otpauth:// URI (which fills the fields) or
// the fields themselves. Add checks the account; one `already_there` names (the
// store holds it) is refused, naming it; else it goes to `add`, and the dialog
// closes if that says it was saved and stays open to try again if not.
// "From file…" and "From screen" close it and say so: the caller looks there.
std::optional<account_source> run_add_dialog(QWidget* parent,
                                             const std::function<std::optional<QString>(const entry&)>& already_there,
                                             const std::function<bool(entry)>& add);

// The modal "Edit account" dialog for `account`: its issuer and account name
// (the secret is never shown). Save hands the trimmed names to `save`; the
// dialog closes if that says they were saved. `account` is read before the
// dialog shows, never after.
void run_edit_dialog(QWidget* parent, const entry& account,
                     const std::function<bool(const std::string& issuer, const std::string& name)>& save);

// "Remove NAME?" with Remove and Cancel, Cancel the default, and what is at
// stake: another way into `issuer` is needed. Whether Remove was chosen.
bool confirm_remove(QWidget* parent, const QString& name, const QString& issuer);

}  // namespace velmora
