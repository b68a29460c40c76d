// The preview every way of adding accounts from elsewhere ends in: what was
// found, one row each with a checkbox, and "Add N accounts" for the checked ones.
#pragma once

#include "codes/entry.h"
#include "formats/formats.h"
#include "vault/open_store.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QDialog;
class QLabel;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace velmora {

// Where the accounts a source found go: the window adds them to the store and
// rebuilds its rows.
using add_callback = std::function<void(std::vector<entry>)>;

// What a source of accounts works for: the store the preview compares with,
// where the checked accounts go, and whether the window is still unlocked as it
// was when the source started. A result that arrives once it isn't is dropped
// unshown, and nothing goes to `add`.
struct import_target {
    const open_store* store = nullptr;
    add_callback add;
    std::function<bool()> still_open = [] { return true; };
};

// The columns of the preview's list.
enum preview_column { ISSUER_COLUMN, ACCOUNT_COLUMN, KIND_COLUMN, NOTE_COLUMN };

// One found account's row. Accounts the store holds already, and second
// listings of one account, are unchecked and can't be checked.
struct preview_row {
    QTreeWidgetItem* item = nullptr;
    std::size_t account = 0;  // index into found.accounts
    bool addable = true;
};

// The preview's widgets and what it shows; owned by the caller while it runs.
struct import_preview {
    std::unique_ptr<QDialog> dialog;
    found_accounts found;
    std::vector<preview_row> rows;
    QTreeWidget* accounts = nullptr;
    QListWidget* skipped = nullptr;  // none when nothing was skipped
    QLabel* parts = nullptr;         // none unless a multi-part export was read
    QPushButton* add = nullptr;      // "Add N accounts", disabled at 0
};

// Builds the (not yet shown) preview of `found` against what `store` holds;
// the time it takes grows with the accounts found plus those held, never
// their product.
std::unique_ptr<import_preview> make_import_preview(QWidget* parent, found_accounts found, const open_store& store);

// The accounts of the checked rows, in the order found.
std::vector<entry> checked_accounts(const import_preview& preview);

// What a multi-part export's parts say, as the terminal says it (parts_summary),
// one line per export read in part: "Export in 3 parts: read part 2 of 3;
// parts 1 and 3 are missing; add them the same way." Empty when every export
// read came in one part.
QString parts_text(const std::vector<migration_part>& parts);

// Shows the preview of `found` as a modal dialog; when Add is pressed, hands
// the checked accounts to the target. Nothing found at all is said in a
// message box instead. Nothing shows once the target is no longer open.
void preview_and_add(QWidget* parent, found_accounts found, const import_target& target);

}  // namespace velmora
