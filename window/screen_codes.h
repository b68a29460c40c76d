// "From screen": the QR codes shown anywhere on the screen, read from a
// picture of it. On X the screen is grabbed; on Wayland the desktop's
// screenshot portal is asked over D-Bus, and the file it writes is deleted
// once read.
#pragma once

#include "window/import_preview.h"

#include <QImage>

#include <optional>
#include <stdexcept>
#include <vector>

class QWidget;

namespace velmora {

// Why the screen can't be read here; shown as "Velmora can't read the screen here: <what()>".
struct screen_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A picture of each screen; nothing when the user gave up waiting for the
// portal. Throws screen_error when the display gives none.
std::optional<std::vector<QImage>> grab_screens(QWidget* parent);

// A picture of the whole desktop from the screenshot portal (Wayland), waited
// for with a box over `parent` that offers Cancel; nothing when the user gave up
// on it (or the lock closed the box). Throws screen_error when there is no
// portal, it refuses, answers nothing in time, or its own dialog was cancelled.
std::optional<QImage> portal_screenshot(QWidget* parent);

// Reads every QR code on the screen (decoded on a thread of its own, which
// Cancel gives up on), then shows the preview; the checked accounts go to the
// target. A screen that can't be read, or shows no QR code, is said in a
// message box; a result that arrives after the window locked is dropped.
void add_from_screen(QWidget* parent, const import_target& target);

}  // namespace velmora
