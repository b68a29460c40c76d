/*
 * One COMMANDS table drives both the key lookup and the row menu, so a menu item's shortcut and
 * the key that runs it stay the same. command_for_key drops the keypad modifier and scans the
 * table for a matching key. choose_row_command builds a modal QMenu from the table, enables and
 * checks items from row_menu_state, and maps the chosen action back to its command through the
 * action's data.
 */
#include "window/row_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace velmora {
namespace {

// One menu entry: its command, its UTF-8 label and its key, which is a zero combination when the
// command has no key.
struct command_item {
    row_command command;
    const char* text;
    QKeyCombination keys;
};

// The menu, in order, with the keys that run each command on the row in focus.
const command_item COMMANDS[] = {
    {row_command::edit, "Edit…", QKeyCombination(Qt::Key_F2)},
    {row_command::show_qr, "Show QR code", QKeyCombination::fromCombined(0)},  // no key
    {row_command::pin, "Pin to top", QKeyCombination::fromCombined(0)},
    {row_command::move_up, "Move up", QKeyCombination(Qt::ALT, Qt::Key_Up)},
    {row_command::move_down, "Move down", QKeyCombination(Qt::ALT, Qt::Key_Down)},
    {row_command::sort_by_issuer, "Sort by issuer A–Z", QKeyCombination::fromCombined(0)},
    {row_command::remove, "Remove…", QKeyCombination(Qt::Key_Delete)},
};

}  // namespace

std::optional<row_command> command_for_key(QKeyCombination key) {
    // The keypad's arrows and Delete are the same keys.
    const QKeyCombination plain(key.keyboardModifiers() & ~Qt::KeypadModifier, key.key());
    for (const command_item& item : COMMANDS) {
        // Entries with a zero combination have no key, so they never match, not even a zero key.
        if (item.keys.toCombined() != 0 && item.keys == plain) return item.command;
    }
    return std::nullopt;
}

std::optional<row_command> choose_row_command(QWidget* parent, const QPoint& global, const row_menu_state& state) {
    QMenu menu(parent);
    menu.setObjectName(QStringLiteral("row menu"));
    for (const command_item& item : COMMANDS) {
        // A separator goes before "Pin to top" and before "Remove…", splitting the menu into three
        // groups.
        if (item.command == row_command::pin || item.command == row_command::remove) menu.addSeparator();
        QAction* action = menu.addAction(QString::fromUtf8(item.text));
        action->setShortcut(QKeySequence(item.keys));
        // The command is stored as an int so that the chosen action can be cast back to its
        // command once the menu closes.
        action->setData(static_cast<int>(item.command));
        if (item.command == row_command::move_up) action->setEnabled(state.can_move_up);
        if (item.command == row_command::move_down) action->setEnabled(state.can_move_down);
        if (item.command == row_command::pin) {
            action->setCheckable(true);
            action->setChecked(state.pinned);
        }
        if (item.command == row_command::sort_by_issuer) {
            action->setCheckable(true);
            action->setChecked(state.sorted_by_issuer);
        }
    }
    // exec blocks until the menu closes and returns the action triggered, or null when none was.
    const QAction* chosen = menu.exec(global);
    if (chosen == nullptr) return std::nullopt;
    return static_cast<row_command>(chosen->data().toInt());
}

}  // namespace velmora
