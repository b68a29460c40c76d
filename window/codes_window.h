// The main window: its widgets, one row per account, and the steps that build
// and refresh them.
#pragma once

#include "codes/entry.h"
#include "codes/otp.h"
#include "store/secret.h"
#include "vault/open_store.h"

#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QHBoxLayout;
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

// One account's row on the Codes tab. The widgets are owned by the window;
// after an edit, row i shows the store's i-th account, its widgets reused.
struct account_row {
    std::size_t line = 0;  // the account's index in open_store::lines()
    QWidget* widget = nullptr;
    QLabel* issuer = nullptr;
    QLabel* name = nullptr;
    QLabel* code = nullptr;
    QProgressBar* time_left = nullptr;  // hidden for counter-based accounts: their code doesn't expire
    QPushButton* copy = nullptr;
    QPushButton* next = nullptr;  // "Next code": made once the row shows a counter-based account, hidden for others
    QHBoxLayout* buttons = nullptr;  // where COPY and Next code stand
    std::string shown_code;       // what `code` shows, to skip unchanged ones
    QString search_key;           // name and issuer in search_form
};

// The windowed mode's state from the unlock to the window's close.
struct codes_window {
    std::unique_ptr<QWidget> window;
    QFont code_font;
    QFont account_name_font;
    QFont tab_font;
    QTabWidget* tabs = nullptr;
    QWidget* codes_tab = nullptr;
    QWidget* settings_tab = nullptr;
    QLineEdit* search = nullptr;  // filters the rows by account name or issuer
    QPushButton* add_button = nullptr;  // "+" beside the search field
    QScrollArea* scroll = nullptr;
    QVBoxLayout* row_column = nullptr;  // the scrolling frame's column of rows
    QLabel* copy_status = nullptr;  // under the rows: which account's code was copied, until it is cleared

    open_store store;
    std::vector<account_row> rows;  // in store order; rebuilt after every edit

    QPushButton* import_button = nullptr;  // on the Settings tab
    QPushButton* export_button = nullptr;

    QTimer* refresh = nullptr;  // one-shot, re-armed at the end of every refresh
    QTimer* clipboard_clear = nullptr;
    QString copied_code;  // what the last COPY put on the clipboard
    bool desktop = false;  // started with --desktop: the password is asked again when wrong
    QWidget* lock_page = nullptr;  // shown alone while locked (see window/lock_page.h)
    QLineEdit* unlock_field = nullptr;
    QLabel* unlock_message = nullptr;
    QPushButton* unlock_button = nullptr;
    class lock_watch* watch = nullptr;
    QComboBox* lock_after = nullptr;  // on the Settings tab: the idle time before the lock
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
// Throws store_error for one longer than MAX_PASSWORD_BYTES.
secret take_password(QInputDialog& dialog);

// The modal "PASSWORD" dialog; its answer, or nothing if it was cancelled or closed.
std::optional<secret> ask_password();

// The tab view: "Codes" (search field and "+" over a scrolling column of rows)
// and "Settings"; also the window's keyboard shortcuts.
void build_tabs(codes_window& w);

// Makes the rows show w.store.lines()'s accounts, in order: rows are added or
// dropped at the end, and each shows its account's names, code and time left.
// The search filter is applied again; the refresh is armed.
void build_rows(codes_window& w);

// The account a row shows.
const entry& account_of(const codes_window& w, const account_row& row);

// Moves the time-left bars of the rows in view (of every row while the window
// isn't shown) to `now_ms`.
void update_time_left(codes_window& w, std::int64_t now_ms);

// Sets every code label for w.clock() and moves the time-left bars, then arms the next refresh.
void update_code_labels(codes_window& w);

// COPY of row i: the code label's text goes to the clipboard as it is shown,
// marked as a secret, and is cleared from it later if still there. The status
// line says which account's code it is and when it goes.
void copy_code(codes_window& w, std::size_t i);

// Clears the clipboard when it still holds the code the last COPY put there.
void clear_clipboard_if_ours(codes_window& w);

// `text` as the search compares it: compatibility-decomposed, combining marks
// dropped, case-folded ("Bürgeramt" becomes "burgeramt").
QString search_form(const QString& text);

// Shows only the rows whose account name or issuer contains `query`, ignoring case and accents.
void apply_filter(codes_window& w, const QString& query);

// The first row the filter shows, if any.
std::optional<std::size_t> first_shown_row(const codes_window& w);

// The row whose COPY or Next code button has the keyboard focus, if any.
std::optional<std::size_t> focused_row(const codes_window& w);

// Gives row i's COPY button the focus and scrolls it into view; the search is
// cleared first if it hides the row.
void focus_row(codes_window& w, std::size_t i);

// The row showing line `line` of the store, if any.
std::optional<std::size_t> row_of_line(const codes_window& w, std::size_t line);

// Everything up to the event loop: set-up, password, unlock, tabs, rows, first
// codes, the lock. Returns 0 when the window is ready to show, 3 after printing
// "ERROR: CHECK PASSWORD" when the unlock fails (with w.desktop: 3 silently when
// the dialog is cancelled; a wrong password is asked again), or 4 after printing
// the first bad entry's line.
int open_codes_window(codes_window& w);

}  // namespace velmora
