// The dialogs that add, rename and remove accounts.
#pragma once

#include "codes/entry.h"
#include "base/secret.h"

#include <QString>

#include <cstddef>
#include <string>

class QWidget;

namespace velmora {

struct codes_window;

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

// "ISSUER ACCOUNT", or the account name alone when there is no issuer.
QString display_name(const entry& account);

// The modal "Add account" dialog: an otpauth:// URI (which fills the fields) or
// the fields themselves. Add checks the account, refuses one the store holds
// already, and hands it to add_accounts; the dialog stays open on a fault.
// "From file…" and "From screen" close it and read accounts from there instead.
void run_add_dialog(codes_window& w);

// The modal "Edit account" dialog for row i: its issuer and account name (the
// secret is never shown); Save renames the account in the store.
void run_edit_dialog(codes_window& w, std::size_t i);

// "Remove ISSUER ACCOUNT?" with Remove and Cancel, Cancel the default; whether Remove was chosen.
bool confirm_remove(QWidget* parent, const entry& account);

}  // namespace velmora
