/*
 * Builds the main window and carries out what the user does in it: a Codes tab with the search
 * field, the rows and the status and warning lines; a Settings tab; and a lock page in the same
 * layout. store_ is the open store that every row comes from. Each change goes through save(), and
 * callers then redraw with show_accounts() and move the focus with focus_line(). on_locked() bumps
 * session_, and dialog callbacks capture it and check still(), so nothing acts on a store the lock
 * closed in the meantime. Requests from outside wait in waiting_ until begin() or the next unlock
 * runs them.
 */
#include "window/codes_window.h"

#include "formats/aegis_export.h"
#include "store/files.h"
#include "store/store.h"
#include "vault/password_change.h"
#include "vault/transfer.h"
#include "window/account_dialogs.h"
#include "window/account_list.h"
#include "window/account_view.h"
#include "window/appearance.h"
#include "window/assets.h"
#include "window/backups_panel.h"
#include "window/clipboard_keeper.h"
#include "window/import_sources.h"
#include "window/issuer_icons.h"
#include "window/password_dialogs.h"
#include "window/qr_dialog.h"
#include "window/row_accessibility.h"
#include "window/screen_codes.h"
#include "window/search_provider.h"
#include "window/settings_file.h"
#include "window/settings_tab.h"
#include "window/store_folder.h"
#include "window/time_panel.h"
#include "window/window_lock.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace velmora {
namespace {

// How many unreadable lines are named one by one: with five, three are named and a last line says
// "2 more lines".
constexpr qsizetype BAD_LINES_NAMED = 3;
// Where the list's order is kept, and the value for issuer and name A–Z (anything else: store order).
constexpr const char* ORDER_SETTING = "list/order";
constexpr const char* ORDER_BY_ISSUER = "issuer";
// Set once the user asked not to hear of an unsynchronised clock again.
constexpr const char* CLOCK_WARNING_HIDDEN_SETTING = "time/clock_warning_hidden";
// Shown only by the desktop face, in clock_band_, when clock_in_doubt() holds and the user hasn't
// hidden the band.
constexpr const char* CLOCK_WARNING =
    "This computer's clock isn't being synchronised; if a code is refused, check the time.";
// What the classic face says of an edit after an Import.
constexpr const char* IMPORTED_RESTART =
    "The store was replaced by an Import. Velmora must be restarted to edit the imported store; nothing was saved.";
// Turns the minutes from Settings into the lock's idle limit: 5 minutes is 300000 ms.
constexpr int MINUTE_MS = 60 * 1000;
// The line over the rows that names the store's unreadable lines.
const QColor BAD_LINES_BACKGROUND(0xfd, 0xec, 0xc8);
// Both colours mark the backup warning line too.
const QColor BAD_LINES_TEXT(0x4a, 0x32, 0x00);

// Changes one role of the widget's own palette and leaves the others as they were.
void set_colour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// Plain text only, so names and faults taken from the store are never read as rich text.
QLabel* plain_label(const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Runs `handle` on the events `watched` receives; an event it returns true for goes no further.
class event_hook : public QObject {
public:
    // The hook is a child of the watched object, so it goes when that object goes.
    event_hook(QObject* watched, std::function<bool(QEvent*)> handle) : QObject(watched), handle_(std::move(handle)) {
        watched->installEventFilter(this);
    }
    // Every event passes through handle_, and true stops it before the widget sees it.
    bool eventFilter(QObject*, QEvent* event) override { return handle_(event); }

private:
    std::function<bool(QEvent*)> handle_;
};

// What the desktop face says over the rows about the store's lines that hold
// no account: a few named by number and fault (never their text), the rest counted.
QString bad_lines_text(const std::vector<store_line>& lines) {
    QStringList faults;
    std::size_t unnamed = 0;
    for (const store_line& line : lines) {
        // Lines that hold an account say nothing. With no unreadable line the text is empty, and
        // show_accounts() hides the line over the rows.
        if (line.account) continue;
        // Once BAD_LINES_NAMED lines are named, the rest are only counted.
        if (faults.size() == BAD_LINES_NAMED) {
            ++unnamed;
            continue;
        }
        faults << QStringLiteral("Line %1 of the store can't be read (%2); it is kept as it is.")
                      .arg(line.number)
                      .arg(QString::fromStdString(line.fault));
    }
    if (unnamed > 0) faults << QStringLiteral("%1 more lines can't be read; they are kept as they are.").arg(unnamed);
    return faults.join(QChar(u'\n'));
}

// "alice@example.com (GitHub)": whose code the status line says was copied.
QString copied_name(const entry& account) {
    QString which = QString::fromStdString(account.account_name);
    // With no issuer only the account name shows, without brackets.
    if (!account.issuer.empty()) which += QStringLiteral(" (%1)").arg(QString::fromStdString(account.issuer));
    return which;
}

}  // namespace

codes_window::codes_window(options how) : how_(std::move(how)) {
    load_assets();
    // Every widget exists once the constructor returns, before open() or start() fills the rows.
    build();
}

codes_window::~codes_window() {
    // The widgets first: signals they send on their way out still find the rest.
    window_.reset();
}

void codes_window::build() {
    // Only the window is owned here. Every widget below is a child of it or of one of its
    // children, and goes with it.
    window_ = std::make_unique<QWidget>();
    QWidget* window = window_.get();
    window->setWindowTitle(QString::fromUtf8(app_name));
    window->resize(START_WIDTH, START_HEIGHT);
    window->setMinimumSize(MINWIDTH, MINHEIGHT);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);

    // list_ and keeper_ are children of this object, not of the window.
    list_ = new account_list(this);
    keeper_ = new clipboard_keeper(this);
    // The lock asks unlock() to open the store: nullopt means it opened, anything else is the
    // words to show.
    lock_ = new window_lock(window, [this](std::string_view password) { return unlock(password); });

    tabs_ = new QTabWidget(window);
    layout->addWidget(tabs_);
    // The lock page shares the layout with the tabs. on_locked() hides the tabs and on_unlocked()
    // shows them again.
    layout->addWidget(lock_->page());
    tabs_->tabBar()->setFont(roboto(TAB_FONT_PX));
    // On the tab bar alone: a style sheet on the tab view would reach every row.
    tabs_->tabBar()->setStyleSheet(
        QStringLiteral("QTabBar::tab { min-width: 100px; min-height: 60px; padding: 0 24px; }"));

    // codes_tab_ gets its parent when addTab() takes it below.
    codes_tab_ = new QWidget;
    codes_tab_->setObjectName(QStringLiteral("codes_tab"));
    auto* codes_layout = new QVBoxLayout(codes_tab_);
    codes_layout->setContentsMargins(0, 0, 0, 0);
    codes_layout->setSpacing(0);
    search_ = new QLineEdit(codes_tab_);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("Search accounts (Ctrl+F)"));
    search_->setAccessibleName(QStringLiteral("Search accounts"));
    search_->setAccessibleDescription(
        QStringLiteral("Shows the accounts whose name or issuer holds the text; Enter copies the first one's code"));
    search_->setClearButtonEnabled(true);
    // The clear button is the field's own; it is named as what it does.
    for (QAction* action : search_->actions()) {
        action->setText(QStringLiteral("Clear search"));
        action->setToolTip(QStringLiteral("Clear search (Escape)"));
    }
    // The clear button's own tool button gets the same accessible name as its action.
    for (QToolButton* button : search_->findChildren<QToolButton*>()) button->setAccessibleName(QStringLiteral("Clear search"));
    search_->setFont(roboto(ISSUER_FONT_PX));
    search_->setTextMargins(8, 4, 8, 4);
    add_button_ = new QPushButton(QStringLiteral("+"), codes_tab_);
    add_button_->setObjectName(QStringLiteral("add"));
    add_button_->setFont(roboto(ACCOUNT_NAME_FONT_PX));
    add_button_->setToolTip(QStringLiteral("Add account (Ctrl+N)"));
    add_button_->setAccessibleName(QStringLiteral("Add account"));
    // The + button is as wide as it is tall, plus 16 pixels.
    add_button_->setFixedWidth(add_button_->sizeHint().height() + 16);
    auto* search_line = new QHBoxLayout;
    search_line->setSpacing(0);
    search_line->addWidget(search_, 1);
    search_line->addWidget(add_button_);
    codes_layout->addLayout(search_line);

    // Stays hidden until show_accounts() finds unreadable lines, and in the classic face it stays
    // hidden always.
    bad_lines_ = plain_label(roboto(ISSUER_FONT_PX), codes_tab_);
    bad_lines_->setObjectName(QStringLiteral("bad_lines"));
    bad_lines_->setWordWrap(true);
    bad_lines_->setContentsMargins(16, 6, 16, 6);
    bad_lines_->setAutoFillBackground(true);
    set_colour(bad_lines_, QPalette::Window, BAD_LINES_BACKGROUND);
    set_colour(bad_lines_, QPalette::WindowText, BAD_LINES_TEXT);
    bad_lines_->hide();
    codes_layout->addWidget(bad_lines_);

    // Only the stored value "issuer" gives issuer order; an unset or any other value gives store
    // order.
    list_->set_order(read_setting(QString::fromLatin1(ORDER_SETTING)).toString() == QLatin1String(ORDER_BY_ISSUER)
                         ? list_order::issuer_name
                         : list_order::store);
    time_note_ = plain_label(roboto(ISSUER_FONT_PX), codes_tab_);
    time_note_->setObjectName(QStringLiteral("time_note"));
    time_note_->setContentsMargins(16, 4, 16, 4);
    time_note_->hide();
    codes_layout->addWidget(time_note_);
    if (how_.desktop) {
        // A quiet band, in the window's own colours, until the user has heard enough of it.
        clock_band_ = new QWidget(codes_tab_);
        clock_band_->setObjectName(QStringLiteral("clock_band"));
        auto* band_line = new QHBoxLayout(clock_band_);
        band_line->setContentsMargins(16, 4, 8, 4);
        QLabel* words = plain_label(roboto(ISSUER_FONT_PX), clock_band_);
        words->setObjectName(QStringLiteral("clock_warning"));
        words->setText(QString::fromUtf8(CLOCK_WARNING));
        words->setWordWrap(true);
        auto* enough = new QPushButton(QStringLiteral("Don't show again"), clock_band_);
        enough->setObjectName(QStringLiteral("clock_warning_hide"));
        band_line->addWidget(words, 1);
        band_line->addWidget(enough);
        codes_layout->addWidget(clock_band_);
        // Shown only while the setting hasn't hidden it and clock_in_doubt() holds for the clock
        // check's result.
        clock_band_->setVisible(!read_setting(QString::fromLatin1(CLOCK_WARNING_HIDDEN_SETTING), false).toBool() &&
                                clock_in_doubt(how_.clock_check()));
        connect(enough, &QPushButton::clicked, this, [this] {
            // Kept in the settings, so later starts show no band either.
            write_setting(QString::fromLatin1(CLOCK_WARNING_HIDDEN_SETTING), true);
            clock_band_->hide();
        });
    }
    backup_warning_ = plain_label(roboto(ISSUER_FONT_PX), codes_tab_);
    backup_warning_->setObjectName(QStringLiteral("backup_warning"));
    backup_warning_->setWordWrap(true);
    backup_warning_->setContentsMargins(16, 6, 16, 6);
    backup_warning_->setAutoFillBackground(true);
    set_colour(backup_warning_, QPalette::Window, BAD_LINES_BACKGROUND);
    set_colour(backup_warning_, QPalette::WindowText, BAD_LINES_TEXT);
    backup_warning_->hide();
    codes_layout->addWidget(backup_warning_);

    // The view shows list_'s rows, and the desktop flag goes with it.
    view_ = new account_view(*list_, how_.desktop, codes_tab_);
    icons_ = std::make_shared<issuer_icons>();
    icons_->load();
    // A weak pointer, so the view's callback doesn't keep the icons alive; once they are gone it
    // gives an empty image.
    view_->set_icons([icons = std::weak_ptr<issuer_icons>(icons_)](const QString& issuer) {
        const auto kept = icons.lock();
        return kept ? kept->icon_for(issuer) : QImage();
    });
    codes_layout->addWidget(view_, 1);
    // What Ctrl+Z would undo, while it can.
    undo_status_ = plain_label(roboto(ISSUER_FONT_PX), codes_tab_);
    undo_status_->setObjectName(QStringLiteral("undo_status"));
    undo_status_->setContentsMargins(16, 6, 16, 6);
    undo_status_->hide();
    codes_layout->addWidget(undo_status_);
    // Hides the undo line after UNDO_MS. undo() checks the clock itself, so a late timer can't
    // stretch the offer.
    undo_expiry_ = new QTimer(this);
    undo_expiry_->setSingleShot(true);
    undo_expiry_->setInterval(UNDO_MS);
    connect(undo_expiry_, &QTimer::timeout, undo_status_, &QWidget::hide);
    // Tab goes from the search field to + and then to the rows.
    QWidget::setTabOrder(search_, add_button_);
    QWidget::setTabOrder(add_button_, view_);
    if (how_.desktop) {
        copy_status_ = plain_label(roboto(ISSUER_FONT_PX), codes_tab_);
        copy_status_->setObjectName(QStringLiteral("copy_status"));
        copy_status_->setContentsMargins(16, 6, 16, 6);
        mark_status_line(*copy_status_);
        codes_layout->addWidget(copy_status_);
        // Only the desktop face has this line, and the keeper's status goes straight to it.
        connect(keeper_, &clipboard_keeper::status_changed, copy_status_, &QLabel::setText);
        // The menu entry and a terminal open different folders: say which this is.
        auto* folder = plain_label(roboto(ISSUER_FONT_PX), codes_tab_);
        folder->setObjectName(QStringLiteral("store_folder"));
        folder->setText(QStringLiteral("Store folder: ") + store_folder_text());
        folder->setContentsMargins(16, 0, 16, 6);
        // Selectable, so the folder's path can be copied from the window.
        folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
        set_colour(folder, QPalette::WindowText, quiet_text_colour(folder->palette()));
        codes_layout->addWidget(folder);
    }

    // The clear time in whole seconds, rounded up: 30000 ms is 30 s.
    settings_ = new settings_tab((CLIPBOARD_CLEAR_MS + 999) / 1000, how_.desktop);
    settings_->setObjectName(QStringLiteral("settings_tab"));
    tabs_->addTab(codes_tab_, QStringLiteral("Codes"));
    tabs_->addTab(settings_, QStringLiteral("Settings"));
    // The rows' background is taken from the tab widget once both pages are in it.
    view_->set_ground(tab_page_colour(*tabs_));
    // The settings' first values are applied here; later changes arrive through the signals below.
    keeper_->set_clearing(settings_->clears_clipboard());
    lock_->set_idle_limit(settings_->lock_after_minutes() * MINUTE_MS);
    connect(settings_, &settings_tab::clearing_changed, keeper_, &clipboard_keeper::set_clearing);
    connect(settings_, &settings_tab::lock_after_changed, lock_,
            [this](int minutes) { lock_->set_idle_limit(minutes * MINUTE_MS); });
    connect(settings_, &settings_tab::import_requested, this, &codes_window::import_codes);
    connect(settings_, &settings_tab::export_requested, this, [this] {
        // Ignored while the window is locked.
        if (!lock_->is_locked()) run_export(window_.get(), how_.desktop);
    });
    connect(settings_, &settings_tab::change_password_requested, this, &codes_window::change_password);
    connect(settings_, &settings_tab::time_offset_changed, this, &codes_window::set_time_offset);
    // refresh_ doesn't exist yet, so this sets the offset and its note without refreshing the
    // rows.
    set_time_offset(kept_time_offset_seconds());
    // A backups panel's requests, and the reading of its list, are connected only when the
    // settings tab has such a panel.
    if (backups_panel* backups = settings_->backups()) {
        connect(backups, &backups_panel::restore_requested, this, &codes_window::restore_backup);
        connect(backups, &backups_panel::save_copy_requested, this, [this] { save_encrypted_copy(); });
        connect(tabs_, &QTabWidget::currentChanged, this, [this] {
            // The backup list is read again each time the Settings tab comes to the front.
            if (tabs_->currentWidget() == settings_) refresh_backups();
        });
    }
    connect(settings_, &settings_tab::icon_pack_requested, this, &codes_window::import_icon_pack);
    connect_parts();
}

void codes_window::connect_parts() {
    QWidget* window = window_.get();
    // The list and the search field follow each other.
    connect(search_, &QLineEdit::textChanged, list_, &account_list::set_search);
    connect(list_, &account_list::search_changed, search_, [this](const QString& query) {
        // Setting the text only when it differs keeps the two signals from calling each other
        // without end.
        if (search_->text() != query) search_->setText(query);
    });
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        // Enter copies the code of the first row shown, if there is one.
        if (list_->rowCount() > 0) copy(0);
    });
    // Down from the search field goes to the first row. Ctrl+Z there undoes
    // the search text while it has some to undo, and the last edit after.
    new event_hook(search_, [this](QEvent* event) {
        // Both the shortcut override and the key press come here. Ctrl+Z with nothing to undo in
        // the field is taken from both, and undo() runs once, on the press.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Undo) && !search_->isUndoAvailable()) {
            if (event->type() == QEvent::KeyPress) undo();
            return true;
        }
        if (event->type() != QEvent::KeyPress) return false;
        // Down with no modifier but the keypad's; any other key goes on to the field.
        if (key->key() != Qt::Key_Down || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        // With no rows the key is still taken, and the focus stays.
        if (list_->rowCount() > 0) view_->focus_row(0);
        return true;
    });
    connect(view_, &account_view::copy_requested, this, &codes_window::copy);
    connect(view_, &account_view::next_requested, this, &codes_window::next_code);
    connect(view_, &account_view::command_requested, this, &codes_window::run_command);
    connect(view_, &account_view::menu_requested, this, &codes_window::show_menu);
    connect(add_button_, &QPushButton::clicked, this, &codes_window::add_account);

    // These shortcuts work anywhere in the window.
    const auto shortcut = [window](QKeySequence keys) { return new QShortcut(keys, window); };
    connect(shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q)), &QShortcut::activated, window, &QWidget::close);
    connect(shortcut(QKeySequence(Qt::CTRL | Qt::Key_F)), &QShortcut::activated, this, [this] {
        // Ctrl+F brings the Codes tab forward and selects the search text, so typing replaces it.
        tabs_->setCurrentWidget(codes_tab_);
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
    // As a widget shortcut, Escape clears the search only while the field has the focus.
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), search_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(clear, &QShortcut::activated, search_, &QLineEdit::clear);
    connect(shortcut(QKeySequence(Qt::CTRL | Qt::Key_N)), &QShortcut::activated, this, &codes_window::add_account);
    // (The search field takes Ctrl+Z itself: see above.)
    connect(shortcut(QKeySequence::Undo), &QShortcut::activated, this, &codes_window::undo);
    // Ctrl+Shift+V adds accounts from the clipboard, only while the window is unlocked.
    connect(shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V)), &QShortcut::activated, this, [this] {
        if (!lock_->is_locked()) add_from_clipboard(window_.get(), import_here());
    });
    // Accounts dropped on the window go in through the same target as other imports.
    accept_account_drops(window, [this] { return import_here(); });

    connect(lock_, &window_lock::locked, this, &codes_window::on_locked);
    connect(lock_, &window_lock::unlocked, this, &codes_window::on_unlocked);

    // Started by begin() and on_unlocked(), stopped by on_locked().
    refresh_ = new QTimer(this);
    refresh_->setInterval(REFRESH_MS);
    connect(refresh_, &QTimer::timeout, this, &codes_window::refresh);
}

int codes_window::open() {
    // The desktop face opens where the user last left it.
    if (how_.desktop) restore_window_place(*window_);
    // Fitted to the screen after the remembered place is restored, so the fit has the last word.
    fit_into_screen(*window_);
    first_run made = first_run::cancelled;
    // With no store file the desktop face makes one first, and the user may cancel that.
    if (how_.desktop && !std::filesystem::exists(STORE_PATH)) {
        made = create_store_first([this](std::string_view password) {
            store_ = open_store::create(STORE_PATH, password);
        });
        // Exit status 3: no store was opened.
        if (made == first_run::cancelled) return 3;
    } else if (how_.desktop) {
        // False from unlock_until_right ends the start with status 3 as well.
        if (!unlock_until_right([this](std::string_view password) { return unlock(password); })) return 3;
    } else {
        // The classic face's one line on standard output; standard error says why.
        try {
            // The classic face asks once; no answer counts as a failure, and the same line goes
            // out.
            const std::optional<secret> password = ask_password(nullptr, QStringLiteral("PASSWORD"), QStringLiteral("Password:"));
            if (!password) throw std::runtime_error("no password given");
            store_ = open_store::unlock(STORE_PATH, velmora::view(*password));
        } catch (const std::exception& e) {
            // The classic face prints the same line on standard output whatever failed. Only
            // standard error tells a missing store, another store fault and any other error apart.
            std::cout << "ERROR: CHECK PASSWORD" << std::endl;
            const auto* failure = dynamic_cast<const store_error*>(&e);
            if (failure != nullptr && failure->kind() == store_fault::missing) {
                std::cerr << "velmora: there is no store " << STORE_PATH
                          << " in this folder; create one from a list of otpauth:// URIs with: velmora --import\n";
            } else if (failure != nullptr) {
                std::cerr << "velmora: " << store_fault_text(failure->kind(), failure->detail(), STORE_PATH) << '\n';
            } else {
                std::cerr << "velmora: " << e.what() << '\n';
            }
            return 3;
        }
    }
    // begin() shows the rows; a nonzero status, 4 for an unreadable classic line, ends the start.
    if (const int status = begin(); status != 0) return status;
    // A store made just now: accounts go in next, once the window shows. A
    // link or screen reading this start was asked for brings its own dialog,
    // which stands for the empty one.
    if (made == first_run::create_and_add && !waiting_) QTimer::singleShot(0, this, &codes_window::add_account);
    if (made == first_run::create_and_add_from_file) {
        // Deferred until the event loop runs, and skipped if the window was locked by then.
        QTimer::singleShot(0, this, [this] {
            if (!lock_->is_locked()) add_from_file(window_.get(), import_here());
        });
    }
    return 0;
}

std::optional<QString> codes_window::unlock(std::string_view password) {
    try {
        // Success replaces store_. A throw leaves store_ as it was, since the assignment never
        // happens.
        store_ = open_store::unlock(STORE_PATH, password);
        return std::nullopt;
    } catch (const std::exception& e) {
        // The classic face gives the same words for every failure.
        return how_.desktop ? fault_words(e) : QString::fromUtf8(WRONG_PASSWORD);
    }
}

void codes_window::import_codes() {
    if (lock_->is_locked()) return;
    // The session at the start, since the import's dialog may outlast a lock.
    const std::uint64_t session = session_;
    if (how_.desktop) {
        // Through the window's own open store, which is open under the transfer password afterwards.
        const bool imported = run_import(window_.get(), list_->account_count(), true, [this, session](std::string_view password) {
            // Locked during the dialog: nothing is written, and false goes back.
            if (!still(session)) return false;
            encrypt_file_with_password(store_, PLAIN_PATH, password);
            return true;
        });
        if (imported) {
            show_accounts();
            show_backup_problems();
        }
        return;
    }
    // The classic face shows the rows it was built with until the next start:
    // the store they come from stays as it was, and the file is replaced
    // through an open store of its own.
    const bool imported = run_import(window_.get(), list_->account_count(), false, [this, session](std::string_view password) {
        if (!still(session)) return false;
        // A second open_store for the same file. store_ and the rows stay as they were, and
        // imported_behind_ makes save() refuse every later edit until the next unlock.
        open_store imported_store = open_store::at(STORE_PATH);
        encrypt_file_with_password(imported_store, PLAIN_PATH, password);
        return true;
    });
    if (imported) imported_behind_ = true;
}

int codes_window::start(open_store store) {
    // Takes a store opened elsewhere and goes straight to begin().
    store_ = std::move(store);
    return begin();
}

int codes_window::begin() {
    // The classic face ends at a bad entry; the desktop face names it over the rows.
    for (const store_line& line : store_.lines()) {
        // The line's fault goes to standard output, and status 4 ends the start before any row
        // shows.
        if (!line.account && !how_.desktop) {
            std::cout << bad_entry_line(entry_error(line.fault)) << std::endl;
            return 4;
        }
    }
    show_accounts();
    refresh_->start();
    search_->setFocus(Qt::OtherFocusReason);
    // With begun_ set, follow() runs requests at once instead of keeping them.
    begun_ = true;
    // A request that came before the start runs once the event loop has shown the rows.
    if (waiting_) QTimer::singleShot(0, this, &codes_window::run_waiting_request);
    return 0;
}

void codes_window::finish() {
    // On quit the copied code leaves the clipboard, and the desktop face keeps its place for the
    // next start.
    keeper_->take_back();
    if (how_.desktop) remember_window_place(*window_);
}

void codes_window::show_accounts() {
    // shown_ counts each showing and each lock; the desktop search reads it as the rows'
    // generation.
    ++shown_;
    // Each showing reads the rows and the unreadable lines afresh from store_, then the codes for
    // now.
    list_->show(store_);
    const QString faults = bad_lines_text(store_.lines());
    bad_lines_->setText(faults);
    bad_lines_->setVisible(how_.desktop && !faults.isEmpty());
    refresh();
}

void codes_window::refresh() { list_->set_time(now_ms()); }

// The codes' time is the clock plus the correction from Settings.
std::int64_t codes_window::now_ms() const { return how_.clock() + offset_ms_; }

void codes_window::set_time_offset(int seconds) {
    // The offset is clamped by bounded_time_offset before use, and the note shows the clamped
    // value.
    seconds = bounded_time_offset(seconds);
    offset_ms_ = std::int64_t{seconds} * 1000;
    // 30 reads "+30 s" and -5 reads "-5 s", the minus coming from the number itself; 0 hides the
    // note.
    time_note_->setText(QStringLiteral("Codes are for this computer's time %1%2 s (%3).")
                            .arg(seconds > 0 ? QStringLiteral("+") : QString())
                            .arg(seconds)
                            .arg(how_.desktop ? QStringLiteral("Settings: Time correction")
                                              : QStringLiteral("time/offset_seconds in velmora.conf")));
    time_note_->setVisible(seconds != 0);
    // refresh_ is null while build() runs. While the timer is stopped, as under the lock, the rows
    // aren't refreshed.
    if (refresh_ != nullptr && refreshing()) refresh();
}

void codes_window::change_password() {
    if (lock_->is_locked()) return;
    // The session before the dialog; the callback and the confirmation below both check it.
    const std::uint64_t session = session_;
    const bool changed = run_change_password_dialog(
        window_.get(), [this, session](std::string_view current, std::string_view next) -> std::optional<QString> {
            // Locked during the dialog: the store isn't touched, and an empty text goes back.
            if (!still(session)) return QString();
            try {
                // The store as the change re-read it, open under the new password.
                store_ = change_store_password(STORE_PATH, current, next);
            } catch (const password_change_error& e) {
                std::cerr << "velmora: the password was not changed: " << e.what() << '\n';
                // A wrong current password gets its fault words alone; a failure at a later step
                // also shows the exception's own text.
                if (e.step() == password_change_step::current_password) return fault_words(e);
                return fault_words(e) + QChar(u'\n') + QString::fromStdString(e.what());
            }
            // The rows now come from the store the change re-read.
            show_accounts();
            show_backup_problems();
            return std::nullopt;
        });
    // The confirmation shows only when the change went through and the window is still unlocked in
    // the same session.
    if (!changed || !still(session)) return;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Password changed"),
                    QStringLiteral("The store now opens with the new password."), QMessageBox::Ok, window_.get());
    box.exec();
}


bool codes_window::refreshing() const { return refresh_->isActive(); }

// A lock bumps session_, so a session from before it stays stale even after the next unlock.
bool codes_window::still(std::uint64_t session) const { return !lock_->is_locked() && session_ == session; }

void codes_window::on_locked() {
    // session_ goes up first, so every dialog still open for the old session finds itself stale.
    // Then the rows empty, the store closes and the copied code leaves the clipboard.
    ++session_;
    ++shown_;
    undo_expiry_->stop();
    undo_status_->hide();
    refresh_->stop();
    list_->clear();
    store_.close();
    keeper_->take_back();
    tabs_->hide();
}

void codes_window::on_unlocked() {
    // The store opened now is the file as it is, whatever an Import made of it.
    imported_behind_ = false;
    // Unlocking always lands on the Codes tab, with rows read from the store just opened.
    tabs_->setCurrentWidget(codes_tab_);
    tabs_->show();
    show_accounts();
    refresh_->start();
    search_->setFocus(Qt::OtherFocusReason);
    if (waiting_) QTimer::singleShot(0, this, &codes_window::run_waiting_request);
}

void codes_window::raise() {
    // Before the window shows, the password dialog stands for it.
    QWidget* front = QApplication::activeModalWidget();
    if (front == nullptr) front = window_.get();
    if (!front->isVisible()) return;
    // A minimised window is restored before it is raised.
    if (front->isMinimized()) front->showNormal();
    front->raise();
    front->activateWindow();
}

void codes_window::follow(window_request request) {
    raise();
    switch (request.what) {
        case window_request::kind::show:
            return;
        case window_request::kind::lock:
            // Before begin() there is nothing to lock.
            if (begun_) lock_->lock();
            return;
        case window_request::kind::add_from_screen:
        case window_request::kind::open_link:
            // Only the latest request waits; one still waiting is replaced.
            waiting_ = std::make_unique<window_request>(std::move(request));
            // Otherwise the request waits for begin() or on_unlocked().
            if (begun_ && !lock_->is_locked()) QTimer::singleShot(0, this, &codes_window::run_waiting_request);
            return;
    }
}

void codes_window::run_waiting_request() {
    if (!waiting_ || !begun_ || lock_->is_locked()) return;
    // Taken out of waiting_ first, so a request that comes during the dialog below waits for its
    // own turn.
    const std::unique_ptr<window_request> request = std::move(waiting_);
    tabs_->setCurrentWidget(codes_tab_);
    if (request->what == window_request::kind::add_from_screen) {
        add_from_screen(window_.get(), import_here());
    } else if (is_export_link(velmora::view(request->link))) {
        add_from_text(window_.get(), std::move(request->link), QStringLiteral("link"), import_here());
    } else {
        add_account_from(&request->link);
    }
}

void codes_window::focus_line(std::size_t line) {
    // The focus moves only when reveal() reports that the line is shown.
    if (list_->reveal(line)) view_->focus_row(*list_->focused());
}

bool codes_window::save(const std::function<void()>& edit) {
    // An action whose dialog the lock closed finds the store closed: nothing to say.
    if (lock_->is_locked()) return false;
    // After a classic-face Import the file no longer matches store_, so every edit is refused
    // until the next unlock opens the file again.
    if (imported_behind_) {
        std::cerr << "velmora: not saved: " << IMPORTED_RESTART << '\n';
        QMessageBox::warning(window_.get(), QStringLiteral("Not saved"), QString::fromUtf8(IMPORTED_RESTART));
        return false;
    }
    try {
        // A throw from the edit skips the backup check and the undo bookkeeping below.
        edit();
        show_backup_problems();
        // Only the last removal, rename or move can be undone; any other change ends the offer.
        if (!store_.last_undoable()) {
            undo_expiry_->stop();
            undo_status_->hide();
        }
        return true;
    } catch (const std::exception& e) {
        std::cerr << "velmora: not saved: " << e.what() << '\n';
        // The desktop face names the failure's kind before what exactly went wrong.
        QString words = QStringLiteral("The change was not saved: ") + QString::fromStdString(e.what());
        // Only store errors get the fault's kind in front; other exceptions give their text alone.
        if (how_.desktop && dynamic_cast<const store_error*>(&e) != nullptr) words = fault_words(e) + QChar(u'\n') + words;
        QMessageBox::warning(window_.get(), QStringLiteral("Not saved"), words);
        return false;
    }
}

void codes_window::copy(int row) {
    // A key or click queued before the lock, or before the rows changed, may name a row that is gone.
    if (lock_->is_locked() || row < 0 || row >= list_->rowCount()) return;
    keeper_->copy(list_->code(row), copied_name(list_->account(row)));
}

void codes_window::copy_line(std::size_t line) {
    // By store line, not by row: the desktop search names accounts by their lines, and a line may
    // hold no account.
    if (lock_->is_locked() || line >= store_.lines().size() || !store_.lines()[line].account) return;
    const entry& account = *store_.lines()[line].account;
    const std::int64_t now = now_ms();
    // Whole seconds rounded down, negative times too: -1500 ms gives -2499/1000 = -2, where plain
    // division would give -1.
    const std::string code = code_at(account, now >= 0 ? now / 1000 : (now - 999) / 1000);
    keeper_->copy(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())), copied_name(account));
}

void codes_window::bring_forward(const QString& query) {
    QWidget* window = window_.get();
    window->show();
    // Clears the minimised flag and asks to be active, keeping the other state flags.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
    if (lock_->is_locked()) return;  // the lock page has the focus
    tabs_->setCurrentWidget(codes_tab_);
    // The query replaces the search text and so filters the rows.
    search_->setText(query);
    search_->setFocus(Qt::OtherFocusReason);
}

void codes_window::serve_desktop_search() {
    // The desktop search is served once; later calls do nothing.
    if (desktop_search_ != nullptr) return;
    search_source source;
    // nullptr while the window is locked or the store is closed, and the search finds nothing
    // then.
    source.unlocked = [this]() -> const open_store* { return lock_->is_locked() || !store_.is_open() ? nullptr : &store_; };
    source.now_ms = [this] { return now_ms(); };
    // The generation tells the search when the rows have been shown anew or locked.
    source.generation = [this] { return shown_; };
    source.copy = [this](std::size_t line) { copy_line(line); };
    // The window's search takes one piece of a name: the first term.
    source.show = [this](const QStringList& terms) { bring_forward(terms.isEmpty() ? QString() : terms.first()); };
    desktop_search_ = new desktop_search(std::move(source), this);
}

void codes_window::next_code(int row) {
    if (lock_->is_locked() || row < 0 || row >= list_->rowCount()) return;
    // Only HOTP rows have a next code; other rows ignore the request.
    if (list_->account(row).kind != otp_kind::hotp) return;
    const std::size_t line = list_->line_of(row);
    // The new code shows only once its counter is saved: a code shown but not
    // saved would be shown again after a restart, and a server refuses a code twice.
    if (!save([&] { store_.next_counter(line); })) return;
    // The rows show the new code, and the focus follows the account's line.
    show_accounts();
    focus_line(line);
}

void codes_window::run_command(int row, row_command command) {
    if (lock_->is_locked() || row < 0 || row >= list_->rowCount()) return;
    const std::size_t line = list_->line_of(row);
    const std::uint64_t session = session_;
    switch (command) {
        case row_command::edit:
            run_edit_dialog(window_.get(), list_->account(row), [&](const std::string& issuer, const std::string& name) {
                // Names the store refuses (a line too long once written) are said in the dialog.
                save_outcome refused;
                // Locked during the dialog: still() fails and save() is never called.
                const bool saved = still(session) && save([&] {
                    try {
                        store_.rename(line, issuer, name);
                    } catch (const store_error& e) {
                        // Only not_possible is kept for the dialog; every other error goes on to
                        // save(), which reports it.
                        if (e.kind() != store_fault::not_possible) throw;
                        refused = QString::fromStdString(e.what());
                    }
                });
                // An empty text: save() has already said why, or the lock ended the dialog.
                if (!saved) return save_outcome(QString());
                if (refused) return refused;
                show_accounts();
                focus_line(line);
                offer_undo(line);
                // The rows show the new names, and the undo line offers to take them back.
                return save_outcome();
            });
            return;
        case row_command::show_qr:
            show_qr_code(window_.get(), list_->account(row));
            return;
        case row_command::pin:
            // Pinning flips the flag as the row shows it now.
            if (!save([&] { store_.set_pinned(line, !list_->account(row).pinned); })) return;
            show_accounts();
            focus_line(line);
            return;
        case row_command::sort_by_issuer: {
            // A toggle: issuer order goes back to store order and the other way round, and the
            // choice is kept in the settings.
            const bool by_issuer = list_->order() != list_order::issuer_name;
            list_->set_order(by_issuer ? list_order::issuer_name : list_order::store);
            write_setting(QString::fromLatin1(ORDER_SETTING),
                          QString::fromLatin1(by_issuer ? ORDER_BY_ISSUER : "store"));
            // The account keeps the focus after the rows reorder.
            focus_line(line);
            return;
        }
        case row_command::move_up:
        case row_command::move_down: {
            const bool up = command == row_command::move_up;
            // The account takes the line of the one it passes; moving the first up or the last down does nothing.
            const std::optional<std::size_t> to = list_->neighbour(line, up ? -1 : 1);
            if (!to) return;
            if (!save([&] { up ? store_.move_up(line) : store_.move_down(line); })) return;
            show_accounts();
            focus_line(*to);
            // The undo offer is made for the line the account left.
            offer_undo(line);
            return;
        }
        case row_command::remove: {
            const entry& account = list_->account(row);
            // The second name falls back to the account name when there is no issuer.
            const QString issuer = QString::fromStdString(account.issuer.empty() ? account.account_name : account.issuer);
            if (!confirm_remove(window_.get(), display_name(account), issuer)) return;
            // Checked again, because the confirmation may outlast a lock.
            if (!still(session) || !save([&] { store_.remove(line); })) return;
            show_accounts();
            offer_undo(line);
            // The focus goes to the row that took the removed one's place.
            if (list_->rowCount() == 0) {
                search_->setFocus(Qt::OtherFocusReason);
            } else {
                // Removing row 4 of 5 leaves 4 rows, so the focus goes to row 3.
                view_->focus_row(std::min(row, list_->rowCount() - 1));
            }
            return;
        }
    }
}

void codes_window::show_menu(int row, const QPoint& global) {
    if (lock_->is_locked() || row < 0 || row >= list_->rowCount()) return;
    const std::size_t line = list_->line_of(row);
    const std::uint64_t session = session_;
    row_menu_state state;
    // What the menu offers follows this state: the moves at either end, pin and sort as they stand
    // now.
    state.can_move_up = list_->neighbour(line, -1).has_value();
    state.can_move_down = list_->neighbour(line, 1).has_value();
    state.pinned = list_->account(row).pinned;
    state.sorted_by_issuer = list_->order() == list_order::issuer_name;
    const std::optional<row_command> chosen = choose_row_command(window_.get(), global, state);
    // The command runs once the menu has closed, on the row it was opened for, if still there.
    if (!chosen || !still(session)) return;
    // The row number is found again from the line, since the rows may have changed while the menu
    // was open.
    if (const std::optional<int> now = list_->row_of_line(line)) run_command(*now, *chosen);
}

void codes_window::add_account() { add_account_from(nullptr); }

void codes_window::add_account_from(const secret* link) {
    if (lock_->is_locked()) return;
    const std::uint64_t session = session_;
    const std::optional<account_source> elsewhere = run_add_dialog(
        window_.get(),
        [this](const entry& account) -> std::optional<QString> {
            // A duplicate is named back to the dialog by the account already in the store.
            if (const auto there = store_.find(account)) return display_name(*store_.lines()[*there].account);
            return std::nullopt;
        },
        [this, session](entry account) {
            if (!still(session)) return false;
            std::vector<entry> accounts;
            accounts.push_back(std::move(account));
            // One account goes in by the same path as a bulk import; true when it was saved.
            return add_accounts(std::move(accounts)).has_value();
        },
        link);
    // Nothing more when the dialog ended on its own or the window locked meanwhile.
    if (!elsewhere || !still(session)) return;
    // The dialog may hand over to a file or a screen import instead.
    if (*elsewhere == account_source::file) add_from_file(window_.get(), import_here());
    else add_from_screen(window_.get(), import_here());
}

std::optional<add_result> codes_window::add_accounts(std::vector<entry> accounts) {
    add_result result;
    // result is filled only when the store's add ran without throwing.
    if (!save([&] { result = store_.add(accounts); })) return std::nullopt;
    show_accounts();
    tabs_->setCurrentWidget(codes_tab_);
    if (!accounts.empty()) {
        // The focus goes to the last account given, if the store can find it.
        if (const auto line = store_.find(accounts.back())) focus_line(*line);
    }
    return result;
}

import_target codes_window::import_here() {
    import_target target;
    target.store = &store_;
    target.add = [this](std::vector<entry> accounts) { add_accounts(std::move(accounts)); };
    // The session is that of this call, so an import that outlasts a lock finds still_open false.
    target.still_open = [this, session = session_] { return still(session); };
    return target;
}

void codes_window::offer_undo(std::size_t line) {
    // Nothing is offered when the last change can't be undone.
    const std::optional<open_store::undoable>& last = store_.last_undoable();
    if (!last) return;
    const QString verb = last->kind == open_store::undo_kind::removal ? QStringLiteral("Removed")
                         : last->kind == open_store::undo_kind::rename ? QStringLiteral("Renamed")
                                                                       : QStringLiteral("Moved");
    QString names = QString::fromStdString(last->account_name);
    // The issuer comes first, as in "GitHub alice".
    if (!last->issuer.empty()) names = QString::fromStdString(last->issuer) + QChar(u' ') + names;
    undo_status_->setText(verb + QChar(u' ') + names + QStringLiteral(" \u2014 Undo (Ctrl+Z)"));
    undo_status_->show();
    // Timed by how_.clock() without the time correction, like the check in undo().
    undo_since_ms_ = how_.clock();
    undo_line_ = line;
    // The expiry timer starts again, so a new offer gets a full UNDO_MS of its own.
    undo_expiry_->start();
}

void codes_window::undo() {
    if (lock_->is_locked() || !store_.last_undoable()) return;
    // The store may still offer an undo after the line has gone; a late Ctrl+Z only hides the
    // offer.
    const bool in_time = how_.clock() - undo_since_ms_ < UNDO_MS;
    undo_expiry_->stop();
    undo_status_->hide();
    if (!in_time) return;
    // The undo is saved like any edit, and the focus goes back to the line the offer named.
    if (!save([&] { store_.undo(); })) return;
    show_accounts();
    tabs_->setCurrentWidget(codes_tab_);
    focus_line(undo_line_);
}

void codes_window::show_backup_problems() {
    const std::vector<std::string>& problems = store_.backup_problems();
    // Each problem also goes to standard error.
    for (const std::string& problem : problems) std::cerr << "velmora: backup: " << problem << '\n';
    // With no problems the warning goes, since this runs after every save.
    if (problems.empty()) {
        backup_warning_->hide();
        return;
    }
    QStringList lines;
    for (const std::string& problem : problems) lines << QString::fromStdString(problem);
    // All the problems share one line, joined by semicolons.
    backup_warning_->setText(QStringLiteral("The change was saved, but its backup failed a check: ") +
                             lines.join(QStringLiteral("; ")));
    backup_warning_->show();
}

void codes_window::refresh_backups() {
    backups_panel* backups = settings_->backups();
    // Only with a panel, and never while locked.
    if (backups == nullptr || lock_->is_locked()) return;
    std::error_code error;
    // The folder is shown as an absolute, normalised path.
    const std::filesystem::path where = std::filesystem::absolute(backup_folder(STORE_PATH), error).lexically_normal();
    const QString folder = QString::fromStdString(where.string());
    try {
        backups->show_backups(store_.backups(), folder);
    } catch (const std::exception& e) {
        // A failed listing shows no backups, and its reason after the folder.
        backups->show_backups({}, folder + QStringLiteral(" (") + QString::fromStdString(e.what()) + QChar(u')'));
    }
}

void codes_window::restore_backup(const QString& file) {
    if (lock_->is_locked()) return;
    const std::uint64_t session = session_;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Restore backup"),
                    QStringLiteral("Make this backup the store?"), QMessageBox::NoButton, window_.get());
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("The store as it is now is kept as a backup first."));
    QPushButton* restore = box.addButton(QStringLiteral("&Restore"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Cancel is both the default and the Escape button, so Enter alone doesn't restore.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Only the Restore button goes on.
    if (box.clickedButton() != restore || !still(session)) return;
    std::optional<secret> password;
    try {
        // Asking may throw; the reason is shown and nothing is restored.
        password = ask_password(window_.get(), QStringLiteral("PASSWORD"), QStringLiteral("Password of the backup:"));
    } catch (const std::exception& e) {
        QMessageBox::warning(window_.get(), QStringLiteral("Not restored"), QString::fromStdString(e.what()));
        return;
    }
    // No password given, or locked meanwhile: nothing is restored.
    if (!password || !still(session)) return;
    const std::filesystem::path backup(file.toStdString());
    // Goes through save(), so a failure is reported like any edit's.
    if (!save([&] { store_.restore(backup, velmora::view(*password)); })) return;
    // The restored accounts show at once.
    show_accounts();
    // The backup list is read again after the restore.
    refresh_backups();
    tabs_->setCurrentWidget(codes_tab_);
}

void codes_window::save_encrypted_copy(QString file) {
    if (lock_->is_locked()) return;
    const std::uint64_t session = session_;
    if (file.isEmpty()) {
        // An existing file is never replaced: the write below refuses it.
        file = QFileDialog::getSaveFileName(window_.get(), QStringLiteral("Save an encrypted copy"),
                                            store_folder() + QStringLiteral("/velmora-aegis.json"),
                                            QStringLiteral("Aegis vault (*.json)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
        // A cancelled dialog gives an empty name.
        if (file.isEmpty() || !still(session)) return;
    }
    // Every failure below is written to standard error and shown in a box.
    const auto failed = [this](const QString& why) {
        std::cerr << "velmora: no encrypted copy was saved: " << why.toStdString() << '\n';
        QMessageBox::warning(window_.get(), QStringLiteral("Not saved"),
                             QStringLiteral("No encrypted copy was saved: ") + why);
    };
    try {
        const std::optional<secret> password =
            ask_password(window_.get(), QStringLiteral("Copy password"), QStringLiteral("Password for the copy:"));
        if (!password || !still(session)) return;
        const std::optional<secret> again =
            ask_password(window_.get(), QStringLiteral("Copy password"), QStringLiteral("Repeat the password:"));
        if (!again || !still(session)) return;
        // Two different passwords save nothing.
        if (velmora::view(*password) != velmora::view(*again)) {
            failed(QStringLiteral("the two passwords differ."));
            return;
        }
        // The copy's password goes through check_new_password like a new store password, and
        // anything it throws is reported by failed.
        check_new_password(velmora::view(*password));
        std::vector<entry> accounts;
        for (const store_line& line : store_.lines()) {
            // Unreadable lines hold no account and are left out.
            if (line.account) accounts.push_back(*line.account);
        }
        // Only the account lines go into the vault, and the export names what it left out.
        aegis_export out = aegis_vault(accounts, velmora::view(*password));
        // The vault's bytes are wiped whether the write fails or not.
        try {
            write_new_file(std::filesystem::path(file.toStdString()), out.vault);
        } catch (...) {
            OPENSSL_cleanse(out.vault.data(), out.vault.size());
            throw;
        }
        OPENSSL_cleanse(out.vault.data(), out.vault.size());
        // Ten accounts with one skipped say "Saved 9 accounts".
        const std::size_t saved = accounts.size() - out.skipped.size();
        QString said = QStringLiteral("Saved %1 %2 to %3, an encrypted Aegis vault that Aegis, 2FAS, Ente and "
                                      "others import.")
                           .arg(saved)
                           .arg(saved == 1 ? QStringLiteral("account") : QStringLiteral("accounts"))
                           .arg(file);
        // Each account left out gets a line of its own.
        for (const std::string& skipped : out.skipped) said += QStringLiteral("\nLeft out: ") + QString::fromStdString(skipped);
        QMessageBox box(QMessageBox::Information, QStringLiteral("Encrypted copy saved"), said, QMessageBox::Ok,
                        window_.get());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } catch (const std::exception& e) {
        failed(QString::fromStdString(e.what()));
    }
}

void codes_window::import_icon_pack() {
    // The user may pick any .zip file; import_pack reports what it took or throws.
    const QString path = QFileDialog::getOpenFileName(window_.get(), QStringLiteral("Import icon pack"), QString(),
                                                      QStringLiteral("Icon packs (*.zip)"));
    if (path.isEmpty()) return;
    try {
        const auto [name, count] = icons_->import_pack(path);
        // The rows repaint so the new icons show at once.
        view_->viewport()->update();
        QMessageBox::information(window_.get(), QStringLiteral("Icon pack added"),
                                 QStringLiteral("Added the icon pack \u201c%1\u201d: %2 icons.").arg(name).arg(count));
    } catch (const std::exception& e) {
        // The box gives the exception's text as the reason.
        QMessageBox::warning(window_.get(), QStringLiteral("Icon pack not added"),
                             QStringLiteral("The icon pack was not added: %1.").arg(QString::fromUtf8(e.what())));
    }
}

}  // namespace velmora
