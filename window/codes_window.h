// The main window. It composes the account list and its view, the clipboard
// keeper, the lock and the Settings tab, wires their signals, holds the
// unlocked store, and carries out what the user asks of the accounts: copy,
// next code, add, edit, move, remove. Every action that waits (a dialog, a
// reading) checks again afterwards that the window is still unlocked as it was
// and the account still there, and does nothing otherwise.
#pragma once

#include "codes/clock.h"
#include "codes/otp.h"
#include "vault/open_store.h"
#include "window/import_preview.h"
#include "window/one_instance.h"
#include "window/row_menu.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QWidget;

namespace velmora {

class account_list;
class account_view;
class clipboard_keeper;
class desktop_search;
class issuer_icons;
class settings_tab;
class window_lock;

inline constexpr const char* app_name = "Velmora";
inline constexpr int START_WIDTH = 1200;
inline constexpr int START_HEIGHT = 850;
inline constexpr int MINWIDTH = 550;
inline constexpr int MINHEIGHT = 400;
inline constexpr int REFRESH_MS = 100;
// How long a removal, rename or move can be undone with Ctrl+Z.
inline constexpr int UNDO_MS = 30 * 1000;

class codes_window : public QObject {
    Q_OBJECT
public:
    struct options {
        bool desktop = false;  // started with --desktop: the desktop face
        std::function<std::int64_t()> clock = unix_now_ms;  // milliseconds since the epoch
        std::function<clock_status()> clock_check = read_clock_status;  // the kernel's word on the clock
    };

    // The window, not yet shown, with nothing unlocked.
    explicit codes_window(options how);
    ~codes_window() override;

    // Everything up to the event loop: the password (the desktop face's first
    // run offers to create a store), the unlock and the rows. Returns 0 when the
    // window is ready to show; 3 after printing "ERROR: CHECK PASSWORD" when the
    // unlock fails (the desktop face: 3 silently when its dialog is cancelled,
    // and a wrong password is asked again); 4 after printing the first bad
    // entry's line (the desktop face opens anyway and names the bad lines over
    // the rows).
    int open();

    // Shows `store`'s accounts as open() does once the store is unlocked;
    // returns 0, or 4 after printing the first bad entry's line (classic face).
    int start(open_store store);

    // What the window does as the program ends: our code leaves the clipboard,
    // and the desktop face remembers where the window was.
    void finish();

    QWidget* widget() const { return window_.get(); }
    // What the window is made of, for tests and the benchmark to look at and drive.
    const open_store& store() const { return store_; }
    const account_list& accounts() const { return *list_; }
    account_view& view() const { return *view_; }
    window_lock& lock() const { return *lock_; }
    clipboard_keeper& clipboard() const { return *keeper_; }
    desktop_search* desktop_searches() const { return desktop_search_; }

    // The actions, on shown rows of the list; a row that is gone does nothing.
    void copy(int row);
    void next_code(int row);
    void run_command(int row, row_command command);
    void show_menu(int row, const QPoint& global);
    // The Add account dialog, and where it may send the user next.
    void add_account();
    // The same, its fields filled in from `link` (an otpauth URI) when given.
    void add_account_from(const secret* link);
    // Adds `accounts` (those the store holds already are skipped), rebuilds the
    // rows and focuses the last one added. Nothing when the save failed (a
    // warning was shown) or the window is locked. Every way of adding ends here.
    std::optional<add_result> add_accounts(std::vector<entry> accounts);
    // Where sources of accounts from elsewhere hand what they found.
    import_target import_here();

    // Serves the desktop's searches (GNOME Shell, KRunner) on the session bus
    // from now until the window goes; the desktop face does this once open.
    void serve_desktop_search();
    // Copies the code of the store's line `line` as COPY does; nothing while locked.
    void copy_line(std::size_t line);
    // Brings the window to the front: the lock page while locked, else the
    // codes with `query` in the search field.
    void bring_forward(const QString& query);
    // Ctrl+Z outside the search field: puts back the last removal, rename or
    // move, when made less than UNDO_MS ago, and saves.
    void undo();
    // Makes the backup `file` the store after its password (asked for) and
    // shows its accounts at once. Nothing when cancelled or locked.
    void restore_backup(const QString& file);
    // Writes every account to a new encrypted Aegis vault at `file` (never
    // replacing one) under a password asked twice, and says where it wrote.
    // Empty `file`: asked for with a file dialog first.
    void save_encrypted_copy(QString file = QString());
    // What a start of the desktop face asked for (this process's own, or a
    // later one's). The window, or the dialog over it, comes to the front; a
    // lock locks at once; a link or the screen is read once the window is open
    // and unlocked (the latest such request waits for that). A link opens "Add
    // account" filled in with it, an otpauth-migration link the preview.
    void follow(window_request request);

    // One refresh: the codes and time left for the clock's time now. While
    // unlocked, it runs every REFRESH_MS.
    void refresh();
    bool refreshing() const;

    // The time codes are for: the clock's, plus the time correction.
    std::int64_t now_ms() const;
    // Seconds added to the clock for every time-based code (kept in settings);
    // the rows say so when it isn't 0.
    void set_time_offset(int seconds);

private:
    // Makes the widgets and the owners, then connects what each says to what the others do.
    void build();
    void connect_parts();
    // Opens the store at STORE_PATH with `password`: nothing when it opened,
    // else the words for why not (the classic face: WRONG_PASSWORD; the desktop
    // face names the failure's kind).
    std::optional<QString> unlock(std::string_view password);
    // Import: ./codes.txt becomes the store. The desktop face shows its accounts
    // at once; the classic face keeps its rows, and refuses edits until the next start.
    void import_codes();
    // "Change password…" (the desktop face): the current password once, the new
    // one twice, through the same path as --change-password.
    void change_password();
    int begin();
    void show_accounts();
    void focus_line(std::size_t line);
    bool save(const std::function<void()>& edit);
    bool still(std::uint64_t session) const;
    // After a removal, rename or move of `line`: the status line offers Ctrl+Z.
    void offer_undo(std::size_t line);
    void show_backup_problems();
    void refresh_backups();
    void on_locked();
    void on_unlocked();
    void raise();
    void run_waiting_request();
    // Asks for an icon pack file, keeps it and shows its icons in the rows.
    void import_icon_pack();

    options how_;
    open_store store_;
    std::uint64_t session_ = 0;  // counts the locks: work started before one finds it changed
    std::uint64_t shown_ = 0;  // counts the times the rows were built: a search's result ids carry it
    std::shared_ptr<issuer_icons> icons_;  // the rows' pack icons, shared with the rows' painter
    bool begun_ = false;         // the rows have shown once
    std::unique_ptr<window_request> waiting_;  // for the window to be open and unlocked
    // The classic face after an Import: store_ is the store as it was before,
    // which its rows show, and no edit is saved until the next start.
    bool imported_behind_ = false;
    // The widgets last, so they go first: signals they send on their way out
    // still find everything above.
    std::unique_ptr<QWidget> window_;
    QTabWidget* tabs_ = nullptr;
    QWidget* codes_tab_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QLabel* bad_lines_ = nullptr;
    QLabel* copy_status_ = nullptr;
    QWidget* clock_band_ = nullptr;
    QLabel* time_note_ = nullptr;
    std::int64_t offset_ms_ = 0;
    QLabel* undo_status_ = nullptr;
    QLabel* backup_warning_ = nullptr;
    QTimer* undo_expiry_ = nullptr;
    std::int64_t undo_since_ms_ = 0;
    std::size_t undo_line_ = 0;
    settings_tab* settings_ = nullptr;
    account_list* list_ = nullptr;
    account_view* view_ = nullptr;
    clipboard_keeper* keeper_ = nullptr;
    window_lock* lock_ = nullptr;
    QTimer* refresh_ = nullptr;
    desktop_search* desktop_search_ = nullptr;
};

}  // namespace velmora
