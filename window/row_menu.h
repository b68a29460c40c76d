// A row's commands: its menu (right click, the Menu key, Shift+F10) and the
// keys that run them on the row in focus.
#pragma once

#include <QKeyCombination>

#include <optional>

class QPoint;
class QWidget;

namespace velmora {

// pin and sort_by_issuer toggle: the row's pin, the list's order.
enum class row_command { edit, show_qr, pin, move_up, move_down, sort_by_issuer, remove };

// What a row's menu offers: the moves that can be made, and the marks of the
// two toggles.
struct row_menu_state {
    bool can_move_up = false;
    bool can_move_down = false;
    bool pinned = false;            // "Pin to top" checked
    bool sorted_by_issuer = false;  // "Sort by issuer A–Z" checked
};

// The command `key` runs on the row in focus: F2 edit, Alt+Up and Alt+Down
// move, Delete remove; nothing for any other key.
std::optional<row_command> command_for_key(QKeyCombination key);

// A row's menu at `global` (screen coordinates): "Edit…" (F2), "Show QR code",
// "Pin to top" (checked when pinned), "Move up" (Alt+Up), "Move down"
// (Alt+Down), "Sort by issuer A–Z" (checked when so), "Remove…" (Delete); the
// moves that can't be made disabled. The command chosen, once the menu has
// closed; nothing when it was closed without one.
std::optional<row_command> choose_row_command(QWidget* parent, const QPoint& global, const row_menu_state& state);

}  // namespace velmora
