// The ways of adding accounts from elsewhere: a file, the clipboard, a drop on
// the window (the screen is in screen_codes.h). Each reads what it is given on
// a thread of its own (busy_work.h: Cancel gives up on it), shows the preview,
// and hands the accounts checked there to the target. A result that arrives
// after the window locked is dropped. Failures are said in a message box;
// nothing here throws.
#pragma once

#include "formats/formats.h"
#include "window/import_preview.h"

#include <filesystem>
#include <functional>
#include <vector>

class QImage;
class QMimeData;
class QWidget;

namespace velmora {

// "From file…": a file chosen in a file dialog, of any name; the format is told by content.
void add_from_file(QWidget* parent, const import_target& target);

// The files at `paths`, read as add_from_file reads one. An encrypted file's
// password is $VELMORA_TRANSFER_PASSWORD when set, else asked for in a masked
// dialog once the file turns out to need one; a password that doesn't open it
// is said so, with Try again (which asks in the dialog). A file that can't be
// read is listed as skipped.
void add_from_paths(QWidget* parent, const std::vector<std::filesystem::path>& paths, const import_target& target);

// Ctrl+Shift+V: files copied in a file manager, an image of QR codes, or text
// with otpauth URIs, in that order of preference.
void add_from_clipboard(QWidget* parent, const import_target& target);

// Text holding accounts (otpauth or otpauth-migration URIs, a list of them),
// read as the clipboard's text is; `where` names it in messages ("link").
void add_from_text(QWidget* parent, secret text, const QString& where, const import_target& target);

// The same for what was dropped on the window.
void add_from_drop(QWidget* parent, const QMimeData& dropped, const import_target& target);

// Whether `data` holds something add_from_drop reads: a local file, an image or text.
bool can_add_from(const QMimeData& data);

// Lets `window` (and its children that don't take drops themselves) take
// drops of files, images and text; each is read once the drag has ended, so
// the program it came from isn't kept waiting, for the target `target` gives then.
void accept_account_drops(QWidget* window, std::function<import_target()> target);

// Every account in the QR codes of `image` (transparent pixels count as
// white), decoded as 8-bit grey; each code's text is read as a file would be,
// and one that holds no account is listed as skipped. Throws format_error when
// the image holds no QR code or is too large to read. Safe on any thread.
found_accounts accounts_in_image(const QImage& image);

}  // namespace velmora
