// The Settings tab: Import and Export under the transfer password, icon packs, the idle
// time before the lock, and whether a copied code leaves the clipboard. The
// two choices are kept in the settings file.
#pragma once

#include "base/secret.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace velmora {

class backups_panel;

inline constexpr const char* SETTINGS_LABEL_COLOUR = "gray70";
inline constexpr int SETTINGS_CORNER_RADIUS = 6;
// Where the transfer password comes from when it is set; otherwise it is asked for.
inline constexpr const char* TRANSFER_PASSWORD_VARIABLE = "VELMORA_TRANSFER_PASSWORD";
// The idle choices offered, in minutes; 0 is never.
inline constexpr int LOCK_AFTER_MINUTES[] = {1, 5, 15, 0};
inline constexpr int DEFAULT_LOCK_AFTER_MINUTES = 5;

// The idle time before the window locks, in minutes (0 never), as kept;
// DEFAULT_LOCK_AFTER_MINUTES when none of the offered times is kept.
int lock_after_minutes();
void set_lock_after_minutes(int minutes);

// Whether a copied code leaves the clipboard after a while, as kept (true
// unless the user turned it off).
bool clears_clipboard();
void set_clears_clipboard(bool clear);

// A body colour by its name: "transparent", an X11 grey such as "gray70", or any
// colour name Qt knows ("red").
QColor body_colour(const char* name);

// The folder Velmora was started in, which holds the store and the plain codes
// file, as an absolute path: "/home/ann/.local/share/velmora".
QString store_folder();

// Where the plain codes file is, as the desktop face names it:
// "codes.txt in /home/ann/.local/share/velmora".
QString plain_file_place();

class settings_tab : public QWidget {
    Q_OBJECT
public:
    // The tab with the kept choices; `clear_after_s` is the wait the clipboard
    // choice names. The classic face's tab: "Operations" with Import and
    // Export, then the choices. The desktop face's: plain sections, Security
    // (the choices and "Change password…"), Backups, Transfer (Import and
    // Export, naming the real folder) and Time.
    settings_tab(int clear_after_s, bool desktop, QWidget* parent = nullptr);

    int lock_after_minutes() const;
    bool clears_clipboard() const;
    // The desktop face's list of backups with Restore…; none in the classic face.
    backups_panel* backups() const { return backups_; }

signals:
    void import_requested();
    void export_requested();
    // Import icon pack was pressed.
    void icon_pack_requested();
    // "Change password…" (the desktop face).
    void change_password_requested();
    // The user chose another idle time (kept already).
    void lock_after_changed(int minutes);
    // The user turned clearing on or off (kept already).
    void clearing_changed(bool on);
    // The user chose another time correction, in seconds (kept already; the desktop face).
    void time_offset_changed(int seconds);

private:
    void build_classic(int clear_after_s);
    void build_desktop(int clear_after_s);
    // The idle time and the clipboard choice, added to `column`.
    void add_choices(QVBoxLayout* column, int clear_after_s);
    // The desktop face's sections of backups and of the time correction: each
    // adds its heading and widgets to `column`.
    void add_backups_section(QVBoxLayout* column);
    void add_time_section(QVBoxLayout* column);

    QComboBox* lock_after_ = nullptr;
    QCheckBox* clear_clipboard_ = nullptr;
    backups_panel* backups_ = nullptr;
};

// The transfer password: $VELMORA_TRANSFER_PASSWORD when set, else asked for in a
// masked dialog, twice when `for_import` (a typo would seal a store nobody can
// open). Nothing when a dialog is cancelled; store_error when the two answers differ.
// The desktop face (`desktop`) names the plain file by its folder, as its
// Transfer section does; the classic face says "./codes.txt".
std::optional<secret> transfer_password(QWidget* parent, bool for_import, bool desktop = false);

// Import and Export. A failure goes to standard error and to a message box;
// neither throws. Import asks first (default No) when the store holds
// accounts (`accounts_held`), then for the transfer password, which goes to
// `import`: it seals ./codes.txt as the store through an open store, or says
// it may no longer (false). Whether the store was replaced. On the desktop
// face (`desktop`), Import first checks that codes.txt is there, and Export
// asks before it replaces one and says where it wrote.
bool run_import(QWidget* parent, std::size_t accounts_held, bool desktop,
                const std::function<bool(std::string_view password)>& import);
void run_export(QWidget* parent, bool desktop);

}  // namespace velmora
