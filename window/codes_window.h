// The main window: its widgets, one row per account, and the steps that build
// and refresh them.
#pragma once

#include "codes/entry.h"
#include "codes/otp.h"
#include "base/secret.h"
#include "vault/open_store.h"

#include <QFont>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QInputDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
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

// One account on the Codes tab, in store order. Only the rows in view have
// widgets (a row_view); the others are this small record alone.
struct account_row {
    std::size_t line = 0;  // the account's index in open_store::lines()
    QString search_key;    // name and issuer in search_form
};

inline constexpr std::size_t NO_ROW = static_cast<std::size_t>(-1);

// The widgets of one row on screen. As the list scrolls, each view shows
// another account; only what differs from what it showed is set again.
struct row_view {
    std::size_t row = NO_ROW;  // the account_row it shows, or NO_ROW while hidden
    QWidget* widget = nullptr;
    QLabel* issuer = nullptr;
    QLabel* name = nullptr;  // elided with "…" to its width; the full name is its tooltip
    QLabel* code = nullptr;  // grouped ("123 456") in the desktop face
    QLabel* seconds = nullptr;  // the time left in seconds ("12 s")
    QProgressBar* time_left = nullptr;  // hidden for counter-based accounts: their code doesn't expire
    QPushButton* copy = nullptr;
    QPushButton* next = nullptr;  // "Next code", shown for counter-based accounts only
    QString full_name;  // the account name `name` shows, before eliding
    int name_width = -1;  // the width it was elided to
    std::string shown_code;  // what `code` shows, without grouping, to skip unchanged ones
    int shown_seconds = -1;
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
    QLabel* bad_lines = nullptr;  // over the rows: the store's lines that hold no account (desktop face)
    QWidget* row_area = nullptr;  // where the row views stand, one under the other
    QScrollBar* row_scroll = nullptr;  // scrolls the rows, in pixels
    QLabel* nothing_matches = nullptr;  // in the row area when the search hides every row
    QLabel* copy_status = nullptr;  // under the rows: which account's code was copied (desktop face)
    int row_height = 0;

    open_store store;
    std::vector<account_row> rows;  // in store order; rebuilt after every edit
    std::vector<std::size_t> shown_rows;  // the rows the search shows, in ascending order
    std::deque<row_view> views;  // the row widgets, top to bottom; a deque keeps them in place as it grows
    bool laying_out = false;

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
    QCheckBox* clear_clipboard = nullptr;  // on the Settings tab: whether a copied code is cleared after a while
    int clipboard_clear_ms = CLIPBOARD_CLEAR_MS;
    std::function<std::int64_t()> clock = unix_now_ms;  // milliseconds since the epoch

    // The widgets go first: signals they send on their way out still find the rest here.
    ~codes_window() { window.reset(); }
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

// The tab view: "Codes" (search field and "+" over the scrolling rows) and
// "Settings"; also the window's keyboard shortcuts.
void build_tabs(codes_window& w);

// Makes the rows show w.store.lines()'s accounts, in order, keeping the search
// and the scroll position; in the desktop face the lines that hold no account
// are named over the rows. The refresh is armed.
void build_rows(codes_window& w);

// The account a row shows.
const entry& account_of(const codes_window& w, const account_row& row);

// Places the row views for the scroll position and the search: a view for each
// row in view, each showing its account's names, code and time left.
void lay_out_rows(codes_window& w);

// Scrolls row i into view (clearing a search that hides it) and returns its view.
row_view& show_row(codes_window& w, std::size_t i);

// The view showing row i, if it is in view.
row_view* view_of_row(codes_window& w, std::size_t i);

// `code` as the desktop face shows it: digits in two groups ("123 456",
// "1234 5678"); other codes as they are.
QString grouped_code(const std::string& code);

// Moves the time-left bars and seconds of the rows in view to `now_ms`.
void update_time_left(codes_window& w, std::int64_t now_ms);

// Sets the code labels of the rows in view for w.clock() and moves their
// time-left bars, then arms the next refresh.
void update_code_labels(codes_window& w);

// COPY of row i: the code as last shown goes to the clipboard (its digits
// alone, without the grouping), marked as a secret, and is cleared from it
// later if still there. In the desktop face a status line says which
// account's code it is and when it goes.
void copy_code(codes_window& w, std::size_t i);

// Clears the clipboard when it still holds the code the last COPY put there.
void clear_clipboard_if_ours(codes_window& w);

// `text` as the search compares it: compatibility-decomposed, combining marks
// dropped, case-folded ("Bürgeramt" becomes "burgeramt").
QString search_form(const QString& text);

// Shows only the rows whose account name or issuer contains `query`, ignoring
// case and accents, from the top; says so when none does.
void apply_filter(codes_window& w, const QString& query);

// Marks the rows `query` shows, as apply_filter does, and lays nothing out.
void filter_rows(codes_window& w, const QString& query);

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
// the first bad entry's line (with w.desktop the window opens anyway and names
// the bad lines over the rows).
int open_codes_window(codes_window& w);

}  // namespace velmora
