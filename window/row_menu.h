// A row's commands: its menu (right click, the Menu key, Shift+F10) and the
// keys that run them on the row in focus.
#pragma once

#include <QKeyCombination>

#include <optional>

class QPoint;
class QWidget;

namespace velmora {

enum class row_command { edit, show_qr, move_up, move_down, remove };

// The command `key` runs on the row in focus: F2 edit, Alt+Up and Alt+Down
// move, Delete remove; nothing for any other key.
std::optional<row_command> command_for_key(QKeyCombination key);

// A row's menu at `global` (screen coordinates): "Edit…" (F2), "Show QR code",
// "Move up" (Alt+Up), "Move down" (Alt+Down), "Remove…" (Delete), the moves
// that can't be made disabled. The command chosen, once the menu has closed;
// nothing when it was closed without one.
std::optional<row_command> choose_row_command(QWidget* parent, const QPoint& global, bool can_move_up,
                                              bool can_move_down);

}  // namespace velmora
