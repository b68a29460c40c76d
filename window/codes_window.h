// The main window's widgets and lists, and the steps that build and refresh them.
#pragma once

#include "codes/entry.h"
#include "codes/otp.h"
#include "store/secret.h"

#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QInputDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace velmora {

inline constexpr const char* app_name = "Velmora";
inline constexpr int START_WIDTH = 1200;
inline constexpr int START_HEIGHT = 850;
inline constexpr int MINWIDTH = 550;
inline constexpr int MINHEIGHT = 400;
inline constexpr int REFRESH_MS = 100;
// Font sizes are in pixels, so the window looks the same whatever the screen's DPI setting.
inline constexpr int CODE_FONT_PX = 50;
inline constexpr int ACCOUNT_NAME_FONT_PX = 25;
inline constexpr int ISSUER_FONT_PX = 18;
inline constexpr int TAB_FONT_PX = 40;
inline constexpr int ROW_PADDING = 10;  // above and below every widget of a row
// A copied code is taken off the clipboard this long after COPY, unless replaced since.
inline constexpr int CLIPBOARD_CLEAR_MS = 30000;
// The MIME type clipboard managers read to keep a copy out of their history.
inline constexpr const char* PASSWORD_HINT_MIME = "x-kde-passwordManagerHint";

// Everything the windowed mode builds once after the unlock. The widgets are
// owned by `window`; the lists are index-parallel to `lines_of_file`.
struct codes_window {
    std::unique_ptr<QWidget> window;
    QFont code_font;
    QFont account_name_font;
    QFont tab_font;
    QTabWidget* tabs = nullptr;
    QWidget* codes_tab = nullptr;
    QWidget* settings_tab = nullptr;
    QLineEdit* search = nullptr;  // filters the rows by account name or issuer
    QScrollArea* scroll = nullptr;
    QVBoxLayout* rows = nullptr;  // the scrolling frame's column of rows

    std::vector<secret> lines_of_file;
    std::vector<entry> entries;  // parsed once, at load_account_names
    std::vector<QWidget*> row_widgets;
    std::vector<QLabel*> account_name_labels;
    std::vector<QLabel*> issuer_labels;
    std::vector<QLabel*> code_labels;
    std::vector<QProgressBar*> time_left_bars;
    std::vector<QPushButton*> copy_buttons;
    std::vector<QString> search_keys;  // name and issuer, case-folded
    std::vector<std::string> shown_codes;  // what the code labels show, to skip unchanged ones

    QPushButton* import_button = nullptr;  // on the Settings tab
    QPushButton* export_button = nullptr;

    QTimer* refresh = nullptr;  // one-shot, re-armed at the end of every refresh
    QTimer* clipboard_clear = nullptr;
    QString copied_code;  // what the last COPY put on the clipboard
    int clipboard_clear_ms = CLIPBOARD_CLEAR_MS;
    std::function<std::int64_t()> clock = unix_now_ms;  // milliseconds since the epoch
};

// The registered Roboto font at a size in pixels.
QFont roboto(int pixels);

// Creates the main window (title, size, minimum size, icon) and its fonts; the
// icon becomes every window's default. Falls back to the built-in copies of
// the icon and the font when ./assets lacks them.
void setup_main_window(codes_window& w);

// The text typed into a password dialog, cleared from the dialog and wiped from
// the copies Qt returned.
secret take_password(QInputDialog& dialog);

// The modal "PASSWORD" dialog; its answer, or nothing if it was cancelled or closed.
std::optional<secret> ask_password();

// The tab view: "Codes" (search field over a scrolling column of rows) and
// "Settings"; also the window's keyboard shortcuts.
void build_tabs(codes_window& w);

// One row per entry line: name label, code label and COPY button, with placeholder texts.
void make_labels(codes_window& w);

// Parses the entries and sets every name and issuer label, once; throws
// entry_error for a bad entry.
void load_account_names(codes_window& w);

// Moves the time-left bars of the rows in view (of every row while the window
// isn't shown) to `now_ms`.
void update_time_left(codes_window& w, std::int64_t now_ms);

// Sets every code label for w.clock() and moves the time-left bars, then arms the next refresh.
void update_code_labels(codes_window& w);

// COPY of row i: the code label's text goes to the clipboard as it is shown,
// marked as a secret, and is cleared from it later if still there.
void copy_code(codes_window& w, std::size_t i);

// Shows only the rows whose account name or issuer contains `query`, ignoring case.
void apply_filter(codes_window& w, const QString& query);

// The first row the filter shows, if any.
std::optional<std::size_t> first_shown_row(const codes_window& w);

// Everything up to the event loop: set-up, password, unlock, tabs, rows, names,
// first codes. Returns 0 when the window is ready to show, 3 after printing
// "ERROR: CHECK PASSWORD" when the unlock fails, or 4 after printing the bad
// entry's line.
int open_codes_window(codes_window& w);

}  // namespace velmora
