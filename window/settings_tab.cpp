/*
 * Builds the Settings tab in one of two faces and holds the free functions that keep its choices
 * and run Import and Export. The constructor picks build_classic or build_desktop, and both call
 * add_choices. add_choices shows the kept idle time and clipboard choice, writes each change
 * through the settings file, then emits the matching signal. run_import and run_export ask the
 * user to confirm where needed, then hand the work to run_transfer. run_transfer takes the
 * password from transfer_password and turns any exception into a message box instead of letting it
 * escape.
 */
#include "window/settings_tab.h"

#include "store/store.h"
#include "vault/transfer.h"
#include "window/assets.h"
#include "window/backups_panel.h"
#include "window/password_dialogs.h"
#include "window/settings_file.h"
#include "window/time_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <string>

namespace velmora {
namespace {

// Text inside a label's or button's body; the widgets themselves sit with no space between them.
constexpr int SETTINGS_FONT_PX = 18;
constexpr int HEADING_FONT_PX = 25;
// Settings keys shared by the free getters and setters below; a key read back that holds nothing
// usable falls to each getter's default.
constexpr const char* LOCK_AFTER_KEY = "lock/after_minutes";
constexpr const char* CLEAR_CLIPBOARD_KEY = "clipboard/clear_after_copy";

// `colour` goes through body_colour and is written as #AARRGGBB, so names like "gray70" or
// "transparent" become values the style sheet accepts; `text_colour` is pasted into the sheet as
// given, which is why "palette(window-text)" works there.
QLabel* settings_label(QWidget* tab, const char* text, const char* colour, const char* text_colour,
                       int font_px = SETTINGS_FONT_PX) {
    auto* label = new QLabel(QString::fromUtf8(text), tab);
    label->setFont(roboto(font_px));
    label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; border-radius: %3px;"
                                        " padding: 6px 12px; }")
                             .arg(body_colour(colour).name(QColor::HexArgb), QString::fromUtf8(text_colour))
                             .arg(SETTINGS_CORNER_RADIUS));
    return label;
}

QPushButton* settings_button(QWidget* tab, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text), tab);
    button->setFont(roboto(SETTINGS_FONT_PX));
    // A style sheet replaces the native look, so the button's frame is drawn here too.
    button->setStyleSheet(QStringLiteral("QPushButton { border-radius: %1px; border: 1px solid palette(mid);"
                                         " background: palette(button); padding: 8px 28px; }"
                                         "QPushButton:hover { background: palette(light); }"
                                         "QPushButton:pressed { background: palette(midlight); }")
                              .arg(SETTINGS_CORNER_RADIUS));
    return button;
}

// The desktop face's sections: a heading over plain widgets, a little space between sections.
constexpr int SECTION_MARGIN = 24;
constexpr int SECTION_LINE_SPACING = 8;
constexpr int SECTION_GAP = 20;
constexpr int SECTION_FONT_PX = 20;

// The first heading gets no leading gap, so it sits right at the section margin instead of
// SECTION_GAP below it.
void add_section_heading(QVBoxLayout* layout, const char* title, bool first) {
    if (!first) layout->addSpacing(SECTION_GAP);
    auto* heading = new QLabel(QString::fromUtf8(title), layout->parentWidget());
    QFont font = roboto(SECTION_FONT_PX);
    font.setBold(true);
    heading->setFont(font);
    heading->setAccessibleName(QString::fromUtf8(title));
    layout->addWidget(heading);
}

// Plain text, so the folder paths that plain_file_place puts into these texts are never read as
// rich-text markup.
QLabel* wrapped_text(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// No style sheet, unlike settings_button: the desktop face keeps the native button look, and the
// object name is the only thing set.
QPushButton* desktop_button(QWidget* parent, const char* text, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// A failed transfer, on standard error and in a message box; the desktop face
// names the failure's kind first.
void report_failure(QWidget* parent, const QString& title, const std::exception& failure, bool desktop) {
    // Standard error gets the title and what() even when the message box is later dismissed
    // unread.
    std::cerr << "velmora: " << title.toStdString() << ": " << failure.what() << '\n';
    QString words = QString::fromStdString(failure.what());
    // Only a store_error gets the extra first line from fault_words, and only on the desktop face;
    // any other exception shows its what() alone.
    if (desktop && dynamic_cast<const store_error*>(&failure) != nullptr) {
        words = fault_words(failure) + QChar(u'\n') + words;
    }
    QMessageBox::warning(parent, title, words);
}

// Runs one transfer under the transfer password with a wait cursor; a
// cancelled dialog ends it quietly, a failure is reported, never thrown.
// Whether the transfer ran to its end.
template <class Transfer>
bool run_transfer(QWidget* parent, bool for_import, bool desktop, const QString& failure_title, Transfer transfer) {
    // transfer_password can throw, for example when the two import answers differ, so it sits
    // inside the try as well and its failure is reported like any other.
    try {
        const std::optional<secret> password = transfer_password(parent, for_import, desktop);
        if (!password) return false;
        // The wait cursor starts only after the password dialogs have closed, so they show the
        // normal cursor.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The guard's destructor restores the cursor during unwinding, before the catch runs, so
        // the failure box shows with the normal cursor too.
        struct cursor_guard {
            ~cursor_guard() { QApplication::restoreOverrideCursor(); }
        } guard;
        return transfer(view(*password));
    } catch (const std::exception& e) {
        report_failure(parent, failure_title, e, desktop);
        return false;
    }
}

}  // namespace

// A missing key leaves `ok` false, and a kept number that isn't offered, such as 10, fails the
// find. Either way the result is DEFAULT_LOCK_AFTER_MINUTES, so the combo box always finds the
// returned value.
int lock_after_minutes() {
    bool ok = false;
    const int kept = read_setting(QString::fromLatin1(LOCK_AFTER_KEY)).toInt(&ok);
    const bool offered = std::find(std::begin(LOCK_AFTER_MINUTES), std::end(LOCK_AFTER_MINUTES), kept) !=
                         std::end(LOCK_AFTER_MINUTES);
    // 0 is in LOCK_AFTER_MINUTES, so a kept "Never" survives this check.
    return ok && offered ? kept : DEFAULT_LOCK_AFTER_MINUTES;
}

void set_lock_after_minutes(int minutes) { write_setting(QString::fromLatin1(LOCK_AFTER_KEY), minutes); }

// With nothing kept, the fallback true means clearing starts on.
bool clears_clipboard() { return read_setting(QString::fromLatin1(CLEAR_CLIPBOARD_KEY), true).toBool(); }

void set_clears_clipboard(bool clear) { write_setting(QString::fromLatin1(CLEAR_CLIPBOARD_KEY), clear); }

// Resolves three kinds of name: "transparent" exactly, "gray" followed by digits, and anything
// else through QColor's own name parsing.
QColor body_colour(const char* name) {
    if (std::strcmp(name, "transparent") == 0) return QColor(Qt::transparent);
    // X11's greys: "grayN" is N percent of full brightness.
    if (std::strncmp(name, "gray", 4) == 0 && name[4] != '\0') {
        // For "gray70": percent 70, level (70*255+50)/100 = 17900/100 = 179. The +50 rounds to the
        // nearest step instead of truncating.
        const int percent = std::atoi(name + 4);
        const int level = (percent * 255 + 50) / 100;
        return QColor(level, level, level);
    }
    return QColor(QString::fromUtf8(name));
}

// The error_code overload keeps a failing current_path from throwing; the text then says "."
// instead.
QString store_folder() {
    std::error_code failed;
    const std::filesystem::path here = std::filesystem::current_path(failed);
    return failed ? QStringLiteral(".") : QString::fromStdString(here.string());
}

QString plain_file_place() { return QStringLiteral("codes.txt in ") + store_folder(); }

// Exactly one builder runs. Both call add_choices, so lock_after_ and clear_clipboard_ are set
// before the getters can use them, while backups_ stays null in the classic face.
settings_tab::settings_tab(int clear_after_s, bool desktop, QWidget* parent) : QWidget(parent) {
    if (desktop) {
        build_desktop(clear_after_s);
    } else {
        build_classic(clear_after_s);
    }
}

void settings_tab::build_classic(int clear_after_s) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The classic face's labels carry their own padding and colour, so the layout adds no margins
    // or spacing of its own.
    layout->addWidget(settings_label(this, "Operations", SETTINGS_LABEL_COLOUR, "black", HEADING_FONT_PX), 0,
                      Qt::AlignLeft);
    layout->addWidget(settings_label(this, "Importing reads a codes file(unencrypted) from the installation location",
                                     "transparent", "palette(window-text)"),
                      0, Qt::AlignLeft);
    // White on a red dark enough to keep 4.5:1.
    layout->addWidget(settings_label(this, "REQUIRES APP RESTART AFTER IMPORT", "#b3261e", "white"), 0, Qt::AlignLeft);
    QPushButton* import_button = settings_button(this, "Import");
    import_button->setObjectName(QStringLiteral("import"));
    layout->addWidget(import_button, 0, Qt::AlignLeft);
    layout->addWidget(settings_label(this,
                                     "Exporting saves a codes file(unencrypted!!!) to the installation location",
                                     "transparent", "palette(window-text)"),
                      0, Qt::AlignLeft);
    QPushButton* export_button = settings_button(this, "Export");
    export_button->setObjectName(QStringLiteral("export"));
    layout->addWidget(export_button, 0, Qt::AlignLeft);
    layout->addWidget(settings_label(this, "Icon packs (Aegis's format, a .zip) show issuers' icons in the rows",
                                     "transparent", "palette(window-text)"),
                      0, Qt::AlignLeft);
    QPushButton* icons_button = settings_button(this, "Import icon pack\u2026");
    icons_button->setObjectName(QStringLiteral("import_icon_pack"));
    layout->addWidget(icons_button, 0, Qt::AlignLeft);
    connect(icons_button, &QPushButton::clicked, this, &settings_tab::icon_pack_requested);
    connect(import_button, &QPushButton::clicked, this, &settings_tab::import_requested);
    connect(export_button, &QPushButton::clicked, this, &settings_tab::export_requested);
    add_choices(layout, clear_after_s);
    layout->addStretch(1);
}

void settings_tab::build_desktop(int clear_after_s) {
    // The sections scroll when the window is shorter than they are, so none is
    // squeezed under another.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The sections live on `page` inside the scroll area. setWidgetResizable lets the page take
    // the area's width so wrapped texts reflow, and the page scrolls only vertically once it is
    // taller.
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("settings_page"));
    scroll->setWidget(page);
    outer->addWidget(scroll);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(SECTION_MARGIN, SECTION_MARGIN, SECTION_MARGIN, SECTION_MARGIN);
    layout->setSpacing(SECTION_LINE_SPACING);

    add_section_heading(layout, "Security", true);
    // Security holds the same two choices as the classic face, built by the same add_choices.
    add_choices(layout, clear_after_s);
    QPushButton* change = desktop_button(this, "Change password\u2026", "change_password");
    layout->addWidget(change, 0, Qt::AlignLeft);
    connect(change, &QPushButton::clicked, this, &settings_tab::change_password_requested);

    add_backups_section(layout);

    add_section_heading(layout, "Transfer", false);
    const QString place = plain_file_place();
    layout->addWidget(wrapped_text(this, QStringLiteral("Import reads the accounts in %1 (one otpauth:// URI a line) and "
                                                        "makes them the store, sealed under the transfer password.")
                                             .arg(place)));
    QPushButton* import_button = desktop_button(this, "Import\u2026", "import");
    layout->addWidget(import_button, 0, Qt::AlignLeft);
    layout->addWidget(wrapped_text(this, QStringLiteral("Export writes the store's accounts to %1, unencrypted: anyone "
                                                        "who can read that file can make your codes.")
                                             .arg(place)));
    QPushButton* export_button = desktop_button(this, "Export\u2026", "export");
    layout->addWidget(export_button, 0, Qt::AlignLeft);
    connect(import_button, &QPushButton::clicked, this, &settings_tab::import_requested);
    connect(export_button, &QPushButton::clicked, this, &settings_tab::export_requested);

    add_section_heading(layout, "Icons", false);
    layout->addWidget(wrapped_text(this, QStringLiteral("An icon pack in Aegis's format (a .zip) shows issuers' icons "
                                                        "in place of their initials.")));
    QPushButton* icons_button = desktop_button(this, "Import icon pack\u2026", "import_icon_pack");
    layout->addWidget(icons_button, 0, Qt::AlignLeft);
    connect(icons_button, &QPushButton::clicked, this, &settings_tab::icon_pack_requested);

    add_time_section(layout);
    layout->addStretch(1);
}

void settings_tab::add_backups_section(QVBoxLayout* column) {
    add_section_heading(column, "Backups", false);
    // Kept in backups_ so backups() can hand it out; it is created only here, on the desktop face.
    backups_ = new backups_panel(this);
    column->addWidget(backups_);
}

// The time correction (time_panel keeps it).
void settings_tab::add_time_section(QVBoxLayout* column) {
    add_section_heading(column, "Time", false);
    column->addWidget(wrapped_text(this, QStringLiteral("If codes are refused because this computer's clock is off and "
                                                        "can't be set, a correction (\u2212300 to +300 seconds) is added "
                                                        "to the clock for every time-based code, here and in velmora "
                                                        "--list.")));
    // The panel loads and stores the correction itself; this tab only passes its offset_changed on
    // as time_offset_changed.
    auto* time = new time_panel(this);
    column->addWidget(time, 0, Qt::AlignLeft);
    connect(time, &time_panel::offset_changed, this, &settings_tab::time_offset_changed);
}

void settings_tab::add_choices(QVBoxLayout* layout, int clear_after_s) {
    // The idle time before the lock.
    auto* choice_line = new QHBoxLayout;
    choice_line->addWidget(new QLabel(QStringLiteral("Lock after no use for"), this));
    lock_after_ = new QComboBox(this);
    lock_after_->setObjectName(QStringLiteral("lock_after"));
    // Items follow LOCK_AFTER_MINUTES' order, each with its minutes as item data: 0 reads "Never",
    // 1 "1 minute", 15 "15 minutes".
    for (const int minutes : LOCK_AFTER_MINUTES) {
        const QString text = minutes == 0   ? QStringLiteral("Never")
                             : minutes == 1 ? QStringLiteral("1 minute")
                                            : QStringLiteral("%1 minutes").arg(minutes);
        lock_after_->addItem(text, minutes);
    }
    // The free function is named with velmora:: because the member lock_after_minutes would
    // otherwise hide it. The index is set before the connect below, so opening the tab neither
    // writes the setting nor emits lock_after_changed.
    lock_after_->setCurrentIndex(lock_after_->findData(velmora::lock_after_minutes()));
    choice_line->addWidget(lock_after_);
    choice_line->addStretch(1);
    layout->addLayout(choice_line);
    // Writes first, then emits, so a receiver that reads the settings file already sees the new
    // value.
    connect(lock_after_, &QComboBox::currentIndexChanged, this, [this] {
        const int minutes = lock_after_->currentData().toInt();
        set_lock_after_minutes(minutes);
        emit lock_after_changed(minutes);
    });

    // Whether a copied code leaves the clipboard after a while.
    clear_clipboard_ =
        new QCheckBox(QStringLiteral("Clear a copied code from the clipboard after %1 s").arg(clear_after_s), this);
    clear_clipboard_->setObjectName(QStringLiteral("clear_clipboard"));
    // Set before its connect, as with the combo box, so the kept state isn't written back or
    // signalled on construction.
    clear_clipboard_->setChecked(velmora::clears_clipboard());
    auto* clear_line = new QHBoxLayout;
    // The checkbox row copies the combo row's margins so the two lines start at the same x.
    clear_line->setContentsMargins(choice_line->contentsMargins());
    clear_line->addWidget(clear_clipboard_);
    layout->addLayout(clear_line);
    connect(clear_clipboard_, &QCheckBox::toggled, this, [this](bool on) {
        set_clears_clipboard(on);
        emit clearing_changed(on);
    });
}

// Reads the widget, not the settings file, so it reports what is on screen.
int settings_tab::lock_after_minutes() const { return lock_after_->currentData().toInt(); }

bool settings_tab::clears_clipboard() const { return clear_clipboard_->isChecked(); }

// The variable, when set at all, is taken as it is with no dialog, even for import where no repeat
// is asked.
std::optional<secret> transfer_password(QWidget* parent, bool for_import, bool desktop) {
    if (const char* set = std::getenv(TRANSFER_PASSWORD_VARIABLE)) return make_secret(set);
    const QString title = QStringLiteral("Transfer password");
    std::optional<secret> first =
        ask_password(parent, title,
                     for_import ? QStringLiteral("Transfer password to seal %1 with:")
                                      .arg(desktop ? plain_file_place() : QStringLiteral("./codes.txt"))
                                : QStringLiteral("Transfer password of the store:"));
    // Export asks once. A cancelled first dialog yields nothing for either direction.
    if (!first || !for_import) return first;
    const std::optional<secret> second = ask_password(parent, title, QStringLiteral("Repeat the transfer password:"));
    // Cancelling the repeat also yields nothing, so run_transfer ends quietly.
    if (!second) return std::nullopt;
    // A mismatch throws instead of returning nothing, so the user is told rather than the import
    // silently stopping.
    if (*first != *second) {
        throw store_error(store_fault::password_refused, "the two transfer passwords differ");
    }
    return first;
}

bool run_import(QWidget* parent, std::size_t accounts_held, bool desktop,
                const std::function<bool(std::string_view password)>& import) {
    // The desktop face asks nothing of an Import that has nothing to read.
    if (desktop && !std::filesystem::exists(PLAIN_PATH)) {
        // A box of its own rather than QMessageBox::information, so its format can be set to plain
        // text before the folder path is shown.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Nothing to import"),
                        QStringLiteral("There is no %1 to import.").arg(plain_file_place()), QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    }
    // With an empty store there is nothing to lose, so no question is asked. With 3 accounts held
    // the text reads "The store holds 3 accounts."
    if (accounts_held > 0) {
        // Import seals ./codes.txt as the whole new store: say what goes, and that the password changes.
        const QString held =
            accounts_held == 1 ? QStringLiteral("1 account") : QStringLiteral("%1 accounts").arg(accounts_held);
        const QString text = QStringLiteral("The store holds %1. Import replaces the store with the accounts in "
                                            "%2, and the store will then open with the transfer password.\n\n"
                                            "Replace the store?")
                                 .arg(held, desktop ? plain_file_place() : QStringLiteral("./codes.txt"));
        // No is the default button, so pressing Enter or closing the box leaves the store as it
        // is.
        if (QMessageBox::question(parent, QStringLiteral("Replace the store?"), text,
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            return false;
        }
    }
    // `import` returning false passes straight through as "not replaced", and nothing is printed
    // then.
    return run_transfer(parent, true, desktop, QStringLiteral("Import failed"), [&import](std::string_view password) {
        if (!import(password)) return false;
        std::cout << "File encrypted successfully with password." << std::endl;
        return true;
    });
}

void run_export(QWidget* parent, bool desktop) {
    std::error_code unknown;
    // symlink_status does not follow links, so even a link whose target is gone counts as an
    // existing codes.txt and gets the question. A lookup error leaves the status with no file and
    // asks nothing.
    if (desktop && std::filesystem::exists(std::filesystem::symlink_status(PLAIN_PATH, unknown))) {
        const QString text = QStringLiteral("%1 exists already. Export replaces it with the store's accounts, "
                                            "unencrypted.\n\nReplace it?")
                                 .arg(plain_file_place());
        if (QMessageBox::question(parent, QStringLiteral("Replace codes.txt?"), text, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
    }
    // The lambda returns true only after decrypt_file_with_password returns; a throw from it is
    // caught in run_transfer, which reports it and returns false.
    const bool written = run_transfer(parent, false, desktop, QStringLiteral("Export failed"), [](std::string_view password) {
        decrypt_file_with_password(STORE_PATH, password);
        std::cout << "File decrypted successfully with password." << std::endl;
        return true;
    });
    // The classic face shows nothing on success; only the desktop face confirms where the file
    // went.
    if (written && desktop) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Exported"),
                        QStringLiteral("The store's accounts are in %1, unencrypted.").arg(plain_file_place()),
                        QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

}  // namespace velmora
