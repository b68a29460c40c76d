/*
 * Shows the accounts an import found in an "Add accounts" dialog, beside any summary of the found
 * parts and the reasons lines were skipped, and returns the ones the user leaves checked. add_rows
 * compares each found account's fingerprint with the store's accounts and with those listed
 * earlier, and locks the rows that cannot be added. count_checked keeps the Add button in step
 * with the checks. preview_and_add is the whole path: it shows a plain message when nothing was
 * found, else runs the dialog modally and passes the checked accounts to the target only if it is
 * still open.
 */
#include "window/import_preview.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

namespace velmora {
namespace {

constexpr int PREVIEW_MIN_WIDTH = 680;
constexpr int SKIPPED_LINES_SHOWN = 5;

// Any value outside the three kinds gives an empty string.
QString kind_name(otp_kind kind) {
    switch (kind) {
        case otp_kind::totp: return QStringLiteral("Time-based");
        case otp_kind::hotp: return QStringLiteral("Counter-based");
        case otp_kind::steam: return QStringLiteral("Steam");
    }
    return QString();
}

// Singular only for exactly one: 0 gives "0 accounts", 3 gives "3 accounts".
QString accounts_phrase(std::size_t n) {
    return n == 1 ? QStringLiteral("1 account") : QStringLiteral("%1 accounts").arg(n);
}

// Runs once when the dialog is built and again on every item change. With no row checked, the
// button reads "Add 0 accounts" and is disabled.
void count_checked(import_preview& p) {
    const std::size_t n = checked_accounts(p).size();
    p.add->setText(QStringLiteral("Add ") + accounts_phrase(n));
    p.add->setEnabled(n > 0);
}

using account_keys = std::unordered_set<account_fingerprint_bytes, fingerprint_hash>;

// Every row records its index into found.accounts, so checked_accounts can map rows back to
// entries even though the rows hold only text.
void add_rows(import_preview& p, const open_store& store) {
    p.accounts->setColumnCount(4);
    p.accounts->setHeaderLabels({QStringLiteral("Issuer"), QStringLiteral("Account"), QStringLiteral("Kind"),
                                 QStringLiteral("Note")});
    p.accounts->setRootIsDecorated(false);
    p.accounts->setUniformRowHeights(true);
    p.accounts->setSelectionMode(QAbstractItemView::NoSelection);
    // Only store lines that carry an account count; other lines give no key.
    account_keys held;
    for (const store_line& line : store.lines()) {
        if (line.account) held.insert(account_fingerprint(*line.account));
    }
    account_keys listed;
    const auto& found = p.found.accounts;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const entry& e = found[i].account;
        QString note = QString::fromStdString(found[i].note);
        bool addable = true;
        const account_fingerprint_bytes key = account_fingerprint(e);
        // Being in the store is checked first, so an account already held is never entered in
        // `listed`. Every copy of it then reads "already in the store", never "listed twice".
        if (held.contains(key)) {
            note = QStringLiteral("already in the store");
            addable = false;
        } else if (!listed.insert(key).second) {
            note = QStringLiteral("listed twice");
            addable = false;
        }
        auto* item = new QTreeWidgetItem(p.accounts, {QString::fromStdString(e.issuer),
                                                      QString::fromStdString(e.account_name), kind_name(e.kind),
                                                      note});
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        // Without ItemIsEnabled or ItemIsUserCheckable, a locked row cannot be toggled. It starts
        // unchecked below.
        if (!addable) flags = Qt::NoItemFlags;
        item->setFlags(flags);
        item->setCheckState(ISSUER_COLUMN, addable ? Qt::Checked : Qt::Unchecked);
        p.rows.push_back({item, i, addable});
    }
    p.accounts->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    p.accounts->header()->setStretchLastSection(true);
}

}  // namespace

// Empty when the summary has no lines, and make_import_preview then adds no parts label.
QString parts_text(const std::vector<migration_part>& parts) {
    QStringList lines;
    for (const std::string& line : parts_summary(parts)) lines.push_back(QString::fromStdString(line));
    return lines.join(QChar(u'\n'));
}

// `found` is moved into the preview first, so the heading, the rows and the later checked_accounts
// all read the preview's own copy.
std::unique_ptr<import_preview> make_import_preview(QWidget* parent, found_accounts found, const open_store& store) {
    auto p = std::make_unique<import_preview>();
    p->found = std::move(found);
    p->dialog = std::make_unique<QDialog>(parent);
    QDialog& dialog = *p->dialog;
    dialog.setWindowTitle(QStringLiteral("Add accounts"));
    dialog.setMinimumWidth(PREVIEW_MIN_WIDTH);
    auto* layout = new QVBoxLayout(&dialog);

    auto* heading = new QLabel(&dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setText(QStringLiteral("%1: %2 found.")
                         .arg(QString::fromStdString(p->found.format), accounts_phrase(p->found.accounts.size())));
    layout->addWidget(heading);

    if (const QString text = parts_text(p->found.parts); !text.isEmpty()) {
        p->parts = new QLabel(text, &dialog);
        p->parts->setObjectName(QStringLiteral("parts"));
        p->parts->setTextFormat(Qt::PlainText);
        p->parts->setWordWrap(true);
        layout->addWidget(p->parts);
    }

    p->accounts = new QTreeWidget(&dialog);
    p->accounts->setObjectName(QStringLiteral("accounts"));
    add_rows(*p, store);
    layout->addWidget(p->accounts, 1);

    if (!p->found.skipped.empty()) {
        auto* label = new QLabel(QStringLiteral("Not added (%1):").arg(p->found.skipped.size()), &dialog);
        layout->addWidget(label);
        p->skipped = new QListWidget(&dialog);
        p->skipped->setObjectName(QStringLiteral("skipped"));
        p->skipped->setSelectionMode(QAbstractItemView::NoSelection);
        for (const std::string& reason : p->found.skipped) p->skipped->addItem(QString::fromStdString(reason));
        // As tall as its lines, up to a few: the accounts above get the room.
        const int lines = std::min(p->skipped->count(), SKIPPED_LINES_SHOWN);
        // Worked example: 8 reasons, a 20 px row and a 1 px frame give 5 * 20 + 2 * 1 + 2 = 104
        // px. At most SKIPPED_LINES_SHOWN rows are shown and the rest scroll.
        p->skipped->setFixedHeight(lines * p->skipped->sizeHintForRow(0) + 2 * p->skipped->frameWidth() + 2);
        layout->addWidget(p->skipped);
    }

    auto* buttons = new QDialogButtonBox(&dialog);
    p->add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    p->add->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    import_preview* shown = p.get();
    // The lambda holds the preview's address. The dialog is the connection's context, so the
    // connection ends with the dialog that the preview holds.
    QObject::connect(p->accounts, &QTreeWidget::itemChanged, &dialog, [shown] { count_checked(*shown); });
    count_checked(*p);
    return p;
}

// Both addable and the check state must hold. The entries are copied out in the order they were
// found.
std::vector<entry> checked_accounts(const import_preview& preview) {
    std::vector<entry> out;
    for (const preview_row& row : preview.rows) {
        if (row.addable && row.item->checkState(ISSUER_COLUMN) == Qt::Checked) {
            out.push_back(preview.found.accounts[row.account].account);
        }
    }
    return out;
}

void preview_and_add(QWidget* parent, found_accounts found, const import_target& target) {
    // The target is checked before the dialog and again after it, because a lock can come while
    // the modal loop runs.
    if (!target.still_open()) return;
    // Nothing addable to show: the message lists every skip reason and the parts summary instead
    // of opening the preview.
    if (found.accounts.empty()) {
        QString text = QStringLiteral("%1: no account found.").arg(QString::fromStdString(found.format));
        for (const std::string& reason : found.skipped) text += QChar(u'\n') + QString::fromStdString(reason);
        if (const QString parts = parts_text(found.parts); !parts.isEmpty()) text += QChar(u'\n') + parts;
        QMessageBox box(QMessageBox::Information, QStringLiteral("Nothing to add"), text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    const std::unique_ptr<import_preview> preview = make_import_preview(parent, std::move(found), *target.store);
    // The lock closes the preview: what it returns then adds nothing.
    if (preview->dialog->exec() != QDialog::Accepted || !target.still_open()) return;
    std::vector<entry> accounts = checked_accounts(*preview);
    // The target is called only with a non-empty list.
    if (!accounts.empty()) target.add(std::move(accounts));
}

}  // namespace velmora
