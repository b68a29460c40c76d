// "Show QR code": an account's otpauth URI as a QR code a phone can scan from
// the screen, to move the account to another authenticator.
#pragma once

#include "codes/entry.h"
#include "qr/qr.h"

#include <QImage>

#include <memory>

class QDialog;
class QLabel;
class QWidget;

namespace velmora {

// Light modules around the code, as readers need.
inline constexpr int QR_QUIET_MODULES = 4;
// The smallest module drawn, in pixels: smaller ones a phone's camera misses on a screen.
inline constexpr int QR_MIN_MODULE_PX = 6;
// The side the code (with its quiet zone) is drawn at when modules of QR_MIN_MODULE_PX would make it smaller.
inline constexpr int QR_SIDE_PX = 360;

// `code` as 8-bit grey pixels (0 dark, 255 light), each module `module_px`
// square, with QR_QUIET_MODULES light modules on every side.
QImage qr_image(const qr_matrix& code, int module_px);

// The dialog's widgets; owned by the caller while it shows.
struct qr_dialog {
    std::unique_ptr<QDialog> dialog;
    QLabel* code = nullptr;     // the picture
    QLabel* warning = nullptr;  // "Anyone who sees this code can copy the account."
};

// Builds the (not yet shown) dialog for `account`. When it finishes, its
// picture is painted over and dropped: nothing of it, or of the URI, is kept.
std::unique_ptr<qr_dialog> make_qr_dialog(QWidget* parent, const entry& account);

// Shows the dialog for `account` modally until Escape or Close.
void show_qr_code(QWidget* parent, const entry& account);

}  // namespace velmora
