// What a screen reader finds in the account list. The rows are painted, not
// widgets, so the list describes them itself: one list item per shown account
// (in view or not), named "ISSUER ACCOUNT", holding its code (read digit by
// digit, the seconds left in its description), its time bar ("Time left for
// …"), and its buttons ("Copy code for …", "Next code for …"), which a screen
// reader can press.
#pragma once

#include "window/row_painter.h"

class QLabel;

namespace velmora {

class account_view;

// Makes Qt describe every account_view with the interfaces above, and the
// copy status line as a status bar whose name is its text. Call once the
// application exists; later calls do nothing.
void install_row_accessibility();

// Marks `label` as the window's status line for install_row_accessibility.
void mark_status_line(QLabel& label);

// Tells screen readers the keyboard is on `button` of shown row `row` of `view`.
void announce_row_focus(account_view& view, int row, row_button button);

}  // namespace velmora
