// The ways of adding accounts from elsewhere: a file, the clipboard, a drop on
// the window (the screen is in screen_codes.h). Each reads what it is given,
// with a busy cursor and on another thread where that can take a while, shows
// the preview, and hands the accounts checked there to `add`. Failures are
// said in a message box; nothing here throws.
#pragma once

#include "formats/formats.h"
#include "vault/open_store.h"
#include "window/import_preview.h"

#include <filesystem>
#include <functional>
#include <vector>

class QImage;
class QMimeData;
class QWidget;

namespace velmora {

// "From file…": a file chosen in a file dialog, of any name; the format is told by content.
void add_from_file(QWidget* parent, const open_store& store, const add_callback& add);

// The files at `paths`, read as add_from_file reads one. An encrypted file's
// password is $VELMORA_TRANSFER_PASSWORD when set, else asked for once in a
// masked dialog; a password that doesn't open it is said so, with Try again
// (which asks in the dialog). A file that can't be read is listed as skipped.
void add_from_paths(QWidget* parent, const std::vector<std::filesystem::path>& paths, const open_store& store,
                    const add_callback& add);

// Ctrl+Shift+V: files copied in a file manager, an image of QR codes, or text
// with otpauth URIs, in that order of preference.
void add_from_clipboard(QWidget* parent, const open_store& store, const add_callback& add);

// The same for what was dropped on the window.
void add_from_drop(QWidget* parent, const QMimeData& dropped, const open_store& store, const add_callback& add);

// Whether `data` holds something add_from_drop reads: a local file, an image or text.
bool can_add_from(const QMimeData& data);

// Lets `window` (and its children that don't take drops themselves) take
// drops of files, images and text; each is read once the drag has ended, so
// the program it came from isn't kept waiting.
void accept_account_drops(QWidget* window, const open_store& store, add_callback add);

// Every account in the QR codes of `image` (transparent pixels count as
// white), decoded as 8-bit grey; each code's text is read as a file would be,
// and one that holds no account is listed as skipped. Throws format_error when
// the image holds no QR code or is too large to read.
found_accounts accounts_in_image(const QImage& image);

// Runs `work` on another thread while the event loop keeps the windows
// painting (input waits until it is done), with a busy cursor; rethrows what
// `work` threw.
void run_busy(const std::function<void()>& work);

}  // namespace velmora
