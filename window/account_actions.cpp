#include "window/account_actions.h"

#include "window/account_dialogs.h"
#include "window/codes_window.h"
#include "window/import_sources.h"
#include "window/lock_page.h"
#include "window/qr_dialog.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

#include <algorithm>
#include <exception>
#include <iostream>

namespace velmora {
namespace {

struct command_item {
    row_command command;
    const char* text;
    QKeyCombination keys;
};

// A row's menu, in order, with the keys that run each command on the focused row.
const command_item COMMANDS[] = {
    {row_command::edit, "Edit…", QKeyCombination(Qt::Key_F2)},
    {row_command::show_qr, "Show QR code", QKeyCombination::fromCombined(0)},  // no key
    {row_command::move_up, "Move up", QKeyCombination(Qt::ALT, Qt::Key_Up)},
    {row_command::move_down, "Move down", QKeyCombination(Qt::ALT, Qt::Key_Down)},
    {row_command::remove, "Remove…", QKeyCombination(Qt::Key_Delete)},
};

// Rebuilds the rows and gives the row showing `line` the focus.
void rebuild_focusing(codes_window& w, std::size_t line) {
    build_rows(w);
    if (const auto row = row_of_line(w, line)) focus_row(w, *row);
}

bool can_run(const codes_window& w, std::size_t i, row_command command) {
    switch (command) {
        case row_command::move_up: return i > 0;
        case row_command::move_down: return i + 1 < w.rows.size();
        case row_command::edit:
        case row_command::show_qr:
        case row_command::remove: break;
    }
    return true;
}

}  // namespace

bool save_edit(codes_window& w, const std::function<void()>& edit) {
    // An action whose dialog the lock closed finds the store closed: nothing to say.
    if (is_locked(w)) return false;
    try {
        edit();
        return true;
    } catch (const std::exception& e) {
        std::cerr << "velmora: not saved: " << e.what() << '\n';
        QMessageBox::warning(w.window.get(), QStringLiteral("Not saved"),
                             QStringLiteral("The change was not saved: ") + QString::fromStdString(e.what()));
        return false;
    }
}

std::optional<add_result> add_accounts(codes_window& w, std::vector<entry> accounts) {
    add_result result;
    if (!save_edit(w, [&] { result = w.store.add(accounts); })) return std::nullopt;
    build_rows(w);
    w.tabs->setCurrentWidget(w.codes_tab);
    if (!accounts.empty()) {
        if (const auto line = w.store.find(accounts.back())) {
            if (const auto row = row_of_line(w, *line)) focus_row(w, *row);
        }
    }
    return result;
}

add_callback add_to(codes_window& w) {
    return [&w](std::vector<entry> accounts) { add_accounts(w, std::move(accounts)); };
}

void run_row_command(codes_window& w, std::size_t i, row_command command) {
    if (i >= w.rows.size() || !can_run(w, i, command)) return;
    const std::size_t line = w.rows[i].line;
    switch (command) {
        case row_command::edit:
            run_edit_dialog(w, i);
            return;
        case row_command::show_qr:
            show_qr_code(w.window.get(), account_of(w, w.rows[i]));
            return;
        case row_command::move_up: {
            const std::size_t to = w.rows[i - 1].line;  // the account moves to the line of the one above
            if (save_edit(w, [&] { w.store.move_up(line); })) rebuild_focusing(w, to);
            return;
        }
        case row_command::move_down: {
            const std::size_t to = w.rows[i + 1].line;
            if (save_edit(w, [&] { w.store.move_down(line); })) rebuild_focusing(w, to);
            return;
        }
        case row_command::remove:
            if (!confirm_remove(w.window.get(), account_of(w, w.rows[i]))) return;
            if (!save_edit(w, [&] { w.store.remove(line); })) return;
            build_rows(w);
            // The focus goes to the row that took the removed one's place.
            if (w.rows.empty()) {
                w.search->setFocus(Qt::OtherFocusReason);
            } else {
                focus_row(w, std::min(i, w.rows.size() - 1));
            }
            return;
    }
}

void show_row_menu(codes_window& w, std::size_t i, const QPoint& global) {
    if (i >= w.rows.size()) return;
    // Owned by the window, not the row: the rows are rebuilt after a command.
    QMenu menu(w.window.get());
    menu.setObjectName(QStringLiteral("row menu"));
    for (const command_item& item : COMMANDS) {
        if (item.command == row_command::remove) menu.addSeparator();
        QAction* action = menu.addAction(QString::fromUtf8(item.text));
        action->setShortcut(QKeySequence(item.keys));
        action->setData(static_cast<int>(item.command));
        action->setEnabled(can_run(w, i, item.command));
    }
    // The command runs once the menu is closed, never from inside it.
    if (const QAction* chosen = menu.exec(global)) {
        run_row_command(w, i, static_cast<row_command>(chosen->data().toInt()));
    }
}

void next_code(codes_window& w, std::size_t i) {
    if (i >= w.rows.size() || account_of(w, w.rows[i]).kind != otp_kind::hotp) return;
    const std::size_t line = w.rows[i].line;
    // The new code shows only once its counter is saved: a code shown but not
    // saved would be shown again after a restart, and a server refuses a code twice.
    if (save_edit(w, [&] { w.store.next_counter(line); })) rebuild_focusing(w, line);
}

void add_account_shortcuts(codes_window& w) {
    QWidget* window = w.window.get();
    auto* add = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), window);
    QObject::connect(add, &QShortcut::activated, [&w] { run_add_dialog(w); });

    for (const command_item& item : COMMANDS) {
        if (item.keys.toCombined() == 0) continue;
        auto* key = new QShortcut(QKeySequence(item.keys), window);
        QObject::connect(key, &QShortcut::activated, [&w, command = item.command] {
            if (const auto row = focused_row(w)) run_row_command(w, *row, command);
        });
    }
    // The Menu key reaches a row's buttons as a context menu request; Shift+F10 is its other name.
    auto* menu = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), window);
    QObject::connect(menu, &QShortcut::activated, [&w] {
        const auto row = focused_row(w);
        if (!row) return;
        const QWidget* button = w.window->focusWidget();  // the row's COPY or Next code
        show_row_menu(w, *row, button->mapToGlobal(QPoint(0, button->height())));
    });

    auto* paste = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), window);
    QObject::connect(paste, &QShortcut::activated, [&w] { add_from_clipboard(w.window.get(), w.store, add_to(w)); });
    accept_account_drops(window, w.store, add_to(w));
}

}  // namespace velmora
