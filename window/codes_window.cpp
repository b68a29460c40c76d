#include "window/codes_window.h"

#include "store/store.h"
#include "window/account_actions.h"
#include "window/account_dialogs.h"
#include "window/import_sources.h"
#include "window/local_file.h"
#include "window/lock_page.h"
#include "window/settings_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <iostream>

namespace velmora {
namespace {

// The last seconds of a code, when the time-left bar turns to a warning colour.
constexpr std::int64_t ENDING_MS = 5000;
constexpr int TIME_BAR_WIDTH = 120;
constexpr int TIME_BAR_HEIGHT = 8;

// Colours the rows add to the palette's, picked to read on light and dark themes
// alike. They go in through palettes, not style sheets: a style sheet over a
// thousand rows costs seconds at start and tens of megabytes.
const QColor ISSUER_COLOUR(0x8a, 0x8a, 0x8a);
const QColor TIME_LEFT_COLOUR(0x2a, 0x9d, 0x8f);
const QColor ENDING_COLOUR(0xe7, 0x6f, 0x51);

void set_colour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// An asset from ./assets in the working folder, or the copy built into the
// binary. The local file goes to the font and image decoders of the process
// about to hold every secret, so only one no one else can have put there counts.
QString asset(const char* name) {
    const QString local = QStringLiteral("assets/") + QString::fromUtf8(name);
    if (trusted_local_file(local.toStdString()) && QFileInfo(local).isReadable()) return local;
    return QStringLiteral(":/assets/") + QString::fromUtf8(name);
}

QLabel* plain_label(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Ctrl+F, Escape, Enter in the search field, Ctrl+Q, keeping a focused row button in
// view, and the keys of the account actions.
void add_shortcuts(codes_window& w) {
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), w.window.get());
    QObject::connect(quit, &QShortcut::activated, [&w] { w.window->close(); });

    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), w.window.get());
    QObject::connect(find, &QShortcut::activated, [&w] {
        w.tabs->setCurrentWidget(w.codes_tab);
        w.search->setFocus(Qt::ShortcutFocusReason);
        w.search->selectAll();
    });

    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), w.search, nullptr, nullptr, Qt::WidgetShortcut);
    QObject::connect(clear, &QShortcut::activated, w.search, &QLineEdit::clear);
    QObject::connect(w.search, &QLineEdit::textChanged, [&w](const QString& query) { apply_filter(w, query); });
    QObject::connect(w.search, &QLineEdit::returnPressed, [&w] {
        if (const auto row = first_shown_row(w)) copy_code(w, *row);
    });

    // Bars that scroll or are filtered into view are brought up to date at once.
    QObject::connect(w.scroll->verticalScrollBar(), &QScrollBar::valueChanged, [&w] { update_time_left(w, w.clock()); });
    QObject::connect(w.search, &QLineEdit::textChanged, [&w] { update_time_left(w, w.clock()); });

    QObject::connect(qApp, &QApplication::focusChanged, w.window.get(), [&w](QWidget*, QWidget* now) {
        if (now != nullptr && (now->objectName() == QLatin1String("copy") || now->objectName() == QLatin1String("next"))) {
            w.scroll->ensureWidgetVisible(now);
        }
    });
    add_account_shortcuts(w);
}

QPushButton* row_button(const QString& text, const char* object_name, const QFont& font, QWidget* row) {
    auto* button = new QPushButton(text, row);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setFont(font);
    button->setMinimumSize(button->sizeHint() + QSize(24, 8));
    return button;
}

// Right click on `target`, or the Menu key while it has the focus, opens row i's menu.
void open_menu_on_request(codes_window& w, QWidget* target, std::size_t i) {
    target->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(target, &QWidget::customContextMenuRequested, [&w, i, target](const QPoint& at) {
        show_row_menu(w, i, target->mapToGlobal(at));
    });
}

// A row's widgets, empty: issuer and name on the left; code, time-left bar
// and COPY on the right. Right click, or the Menu key on its buttons, opens
// its menu. Row i's buttons act on row i, whatever account it shows.
account_row make_row(codes_window& w, QWidget* frame, const QFont& issuer_font, std::size_t i) {
    account_row r;
    r.widget = new QWidget(frame);
    auto* column = new QVBoxLayout(r.widget);
    column->setContentsMargins(0, ROW_PADDING, 0, ROW_PADDING);
    column->setSpacing(2 * ROW_PADDING);

    // The name on the left, under its issuer in smaller, quieter text.
    auto* name_block = new QVBoxLayout;
    name_block->setSpacing(2);
    r.issuer = plain_label(QString(), issuer_font, r.widget);
    set_colour(r.issuer, QPalette::WindowText, ISSUER_COLOUR);
    r.name = plain_label(QString(), w.account_name_font, r.widget);
    // A name too long for a narrow window is cut at its edge (its tooltip shows
    // it whole) rather than forcing the rows wider than the window.
    r.name->setMinimumWidth(1);
    r.issuer->setMinimumWidth(1);
    name_block->addWidget(r.issuer, 0, Qt::AlignLeft);
    name_block->addWidget(r.name, 0, Qt::AlignLeft);
    column->addLayout(name_block);

    // The code on the right, its time-left bar beside it.
    auto* code_line = new QHBoxLayout;
    code_line->addStretch(1);
    r.time_left = new QProgressBar(r.widget);
    r.time_left->setTextVisible(false);
    r.time_left->setFixedSize(TIME_BAR_WIDTH, TIME_BAR_HEIGHT);
    r.time_left->setFocusPolicy(Qt::NoFocus);
    set_colour(r.time_left, QPalette::Highlight, TIME_LEFT_COLOUR);
    code_line->addWidget(r.time_left, 0, Qt::AlignVCenter);
    code_line->addSpacing(16);
    r.code = plain_label(QString(), w.code_font, r.widget);
    code_line->addWidget(r.code, 0, Qt::AlignRight);
    column->addLayout(code_line);

    r.buttons = new QHBoxLayout;
    r.buttons->addStretch(1);
    r.copy = row_button(QStringLiteral("COPY"), "copy", w.account_name_font, r.widget);
    QObject::connect(r.copy, &QPushButton::clicked, [&w, i] { copy_code(w, i); });
    r.buttons->addWidget(r.copy);
    column->addLayout(r.buttons);

    auto* separator = new QFrame(r.widget);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    column->addWidget(separator);

    for (QWidget* target : {r.widget, static_cast<QWidget*>(r.copy)}) open_menu_on_request(w, target, i);
    return r;
}

// Makes row i show `account`, line `line` of the store. Only what differs from
// what the row showed is set: after an edit most rows stay as they were.
void show_account(codes_window& w, std::size_t i, const entry& account, std::size_t line) {
    account_row& r = w.rows[i];
    r.line = line;
    const QString name = QString::fromStdString(account.account_name);
    const QString issuer = QString::fromStdString(account.issuer);
    if (r.name->text() != name) {
        r.name->setText(name);
        r.name->setToolTip(name);
    }
    if (r.issuer->text() != issuer) r.issuer->setText(issuer);
    r.issuer->setVisible(!issuer.isEmpty());
    r.search_key = search_form(name + QChar(u'\n') + issuer);

    // A counter-based code doesn't expire: no time-left bar, and a Next code
    // button, made the first time the row needs one.
    const bool counter_based = account.kind == otp_kind::hotp;
    r.time_left->setVisible(!counter_based);
    const int period_ms = static_cast<int>(account.period) * 1000;
    if (!counter_based && r.time_left->maximum() != period_ms) r.time_left->setRange(0, period_ms);
    if (counter_based && r.next == nullptr) {
        r.next = row_button(QStringLiteral("Next code"), "next", w.account_name_font, r.widget);
        QObject::connect(r.next, &QPushButton::clicked, [&w, i] { next_code(w, i); });
        open_menu_on_request(w, r.next, i);
        r.buttons->addWidget(r.next);
        QWidget::setTabOrder(r.copy, r.next);
    }
    if (r.next != nullptr) r.next->setVisible(counter_based);
}

}  // namespace

QFont roboto(int pixels) {
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(pixels);
    return font;
}

void setup_main_window(codes_window& w) {
    QApplication::setWindowIcon(QIcon(asset("authenticator_icon.png")));
    w.window = std::make_unique<QWidget>();
    w.window->setWindowTitle(QString::fromUtf8(app_name));
    w.window->resize(START_WIDTH, START_HEIGHT);
    w.window->setMinimumSize(MINWIDTH, MINHEIGHT);

    // Whether the font registered is not checked: without it Qt picks a near match.
    QFontDatabase::addApplicationFont(asset("Roboto-Medium.ttf"));
    w.code_font = roboto(CODE_FONT_PX);
    w.account_name_font = roboto(ACCOUNT_NAME_FONT_PX);
    w.tab_font = roboto(TAB_FONT_PX);
}

secret take_password(QInputDialog& dialog) {
    QString text = dialog.textValue();
    dialog.setTextValue(QString());
    QByteArray utf8 = text.toUtf8();
    secret password(utf8.constData(), utf8.constData() + utf8.size());
    // Overwrite the copies Qt handed us; the dialog's own buffers are beyond reach.
    OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
    text.detach();
    text.fill(QChar(u'\0'));
    // The same limit as on the command line, so no path sets a password another can't type.
    if (password.size() > MAX_PASSWORD_BYTES) {
        throw store_error("a password is limited to " + std::to_string(MAX_PASSWORD_BYTES) +
                          " bytes; the one given is longer");
    }
    return password;
}

std::optional<secret> ask_password() {
    QInputDialog dialog;
    dialog.setWindowTitle(QStringLiteral("PASSWORD"));
    dialog.setLabelText(QStringLiteral("Password:"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return take_password(dialog);
}

void build_tabs(codes_window& w) {
    auto* layout = new QVBoxLayout(w.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    w.tabs = new QTabWidget(w.window.get());
    layout->addWidget(w.tabs);
    w.tabs->tabBar()->setFont(w.tab_font);
    // On the tab bar alone: a style sheet on the tab view would reach every row.
    w.tabs->tabBar()->setStyleSheet(
        QStringLiteral("QTabBar::tab { min-width: 100px; min-height: 60px; padding: 0 24px; }"));

    w.codes_tab = new QWidget;
    auto* codes_layout = new QVBoxLayout(w.codes_tab);
    codes_layout->setContentsMargins(0, 0, 0, 0);
    codes_layout->setSpacing(0);
    w.search = new QLineEdit(w.codes_tab);
    w.search->setPlaceholderText(QStringLiteral("Search accounts (Ctrl+F)"));
    w.search->setClearButtonEnabled(true);
    w.search->setFont(roboto(ISSUER_FONT_PX));
    w.search->setTextMargins(8, 4, 8, 4);
    w.add_button = new QPushButton(QStringLiteral("+"), w.codes_tab);
    w.add_button->setFont(roboto(ACCOUNT_NAME_FONT_PX));
    w.add_button->setToolTip(QStringLiteral("Add account (Ctrl+N)"));
    w.add_button->setAccessibleName(QStringLiteral("Add account"));
    w.add_button->setFixedWidth(w.add_button->sizeHint().height() + 16);
    QObject::connect(w.add_button, &QPushButton::clicked, [&w] { run_add_dialog(w); });
    auto* search_line = new QHBoxLayout;
    search_line->setSpacing(0);
    search_line->addWidget(w.search, 1);
    search_line->addWidget(w.add_button);
    codes_layout->addLayout(search_line);
    QWidget::setTabOrder(w.search, w.add_button);

    w.scroll = new QScrollArea(w.codes_tab);
    w.scroll->setWidgetResizable(true);
    w.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w.scroll->setFrameShape(QFrame::NoFrame);
    auto* frame = new QWidget;
    w.row_column = new QVBoxLayout(frame);
    w.row_column->setContentsMargins(16, 0, 16, 0);
    w.row_column->setSpacing(0);
    w.row_column->addStretch(1);  // keeps the rows at the top; rows go in before it
    w.scroll->setWidget(frame);
    codes_layout->addWidget(w.scroll, 1);
    w.copy_status = plain_label(QString(), roboto(ISSUER_FONT_PX), w.codes_tab);
    w.copy_status->setObjectName(QStringLiteral("copy_status"));
    w.copy_status->setContentsMargins(16, 6, 16, 6);
    codes_layout->addWidget(w.copy_status);

    w.settings_tab = new QWidget;
    w.tabs->addTab(w.codes_tab, QStringLiteral("Codes"));
    w.tabs->addTab(w.settings_tab, QStringLiteral("Settings"));
    build_settings_tab(w);
    add_shortcuts(w);
}

void build_rows(codes_window& w) {
    std::vector<std::pair<std::size_t, const entry*>> accounts;  // (line, account)
    const std::vector<store_line>& lines = w.store.lines();
    for (std::size_t line = 0; line < lines.size(); ++line) {
        // A line that holds no account (another program wrote it) stays in the
        // store untouched and has no row.
        if (lines[line].account) accounts.emplace_back(line, &*lines[line].account);
    }
    // Rows left over go once control is back in the event loop: the button
    // whose press led here may still be inside its click.
    while (w.rows.size() > accounts.size()) {
        w.rows.back().widget->hide();
        w.rows.back().widget->deleteLater();
        w.rows.pop_back();
    }
    QWidget* frame = w.row_column->parentWidget();
    const QFont issuer_font = roboto(ISSUER_FONT_PX);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        if (i == w.rows.size()) {
            QWidget* previous_in_tab_order =
                i == 0 ? w.add_button : w.rows[i - 1].next != nullptr ? w.rows[i - 1].next : w.rows[i - 1].copy;
            w.rows.push_back(make_row(w, frame, issuer_font, i));
            QWidget::setTabOrder(previous_in_tab_order, w.rows[i].copy);
            w.row_column->insertWidget(w.row_column->count() - 1, w.rows[i].widget);  // above the stretch
        }
        show_account(w, i, *accounts[i].second, accounts[i].first);
    }
    apply_filter(w, w.search->text());
    update_code_labels(w);
}

const entry& account_of(const codes_window& w, const account_row& row) {
    return *w.store.lines().at(row.line).account;
}

void update_time_left(codes_window& w, std::int64_t now_ms) {
    // Repainting a bar is what costs: only those in view are moved. A window not
    // on screen paints nothing, so there all of them are.
    const bool on_screen = w.window->isVisible();
    const int top = w.scroll->verticalScrollBar()->value();
    const int bottom = top + w.scroll->viewport()->height();
    for (const account_row& row : w.rows) {
        const entry& account = account_of(w, row);
        if (account.kind == otp_kind::hotp) continue;
        QProgressBar* bar = row.time_left;
        const QWidget* widget = row.widget;
        if (on_screen && (widget->isHidden() || widget->y() > bottom || widget->y() + widget->height() < top)) {
            continue;
        }
        const std::int64_t left = milliseconds_left(account, now_ms);
        bar->setValue(static_cast<int>(left));
        const QColor& colour = left <= ENDING_MS ? ENDING_COLOUR : TIME_LEFT_COLOUR;
        if (bar->palette().color(QPalette::Highlight) != colour) set_colour(bar, QPalette::Highlight, colour);
    }
}

void update_code_labels(codes_window& w) {
    const std::int64_t now_ms = w.clock();
    const std::int64_t now = now_ms >= 0 ? now_ms / 1000 : (now_ms - 999) / 1000;
    for (account_row& row : w.rows) {
        std::string code = code_at(account_of(w, row), now);
        // Setting an unchanged text would still re-lay out the label; skip it.
        if (code == row.shown_code) continue;
        row.code->setText(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
        row.shown_code = std::move(code);
    }
    update_time_left(w, now_ms);
    if (w.refresh == nullptr) {
        w.refresh = new QTimer(w.window.get());
        w.refresh->setSingleShot(true);
        QObject::connect(w.refresh, &QTimer::timeout, [&w] { update_code_labels(w); });
    }
    w.refresh->start(REFRESH_MS);
}

void copy_code(codes_window& w, std::size_t i) {
    if (i >= w.rows.size()) return;  // a row on its way out
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    w.copied_code = w.rows[i].code->text();
    auto* data = new QMimeData;
    data->setText(w.copied_code);
    data->setData(QString::fromLatin1(PASSWORD_HINT_MIME), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data);
    QCoreApplication::processEvents();
    const entry& account = account_of(w, w.rows[i]);
    QString which = QString::fromStdString(account.account_name);
    if (!account.issuer.empty()) which += QStringLiteral(" (%1)").arg(QString::fromStdString(account.issuer));
    const int seconds = (w.clipboard_clear_ms + 999) / 1000;
    w.copy_status->setText(QStringLiteral("Copied %1 \u2014 the clipboard clears in %2 s").arg(which).arg(seconds));

    if (w.clipboard_clear == nullptr) {
        w.clipboard_clear = new QTimer(w.window.get());
        w.clipboard_clear->setSingleShot(true);
        QObject::connect(w.clipboard_clear, &QTimer::timeout, [&w] { clear_clipboard_if_ours(w); });
    }
    w.clipboard_clear->start(w.clipboard_clear_ms);
}

void clear_clipboard_if_ours(codes_window& w) {
    if (w.copied_code.isEmpty()) return;
    // Only our own copy goes: never what the user has copied since.
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    if (now != nullptr && now->hasFormat(QString::fromLatin1(PASSWORD_HINT_MIME)) && now->text() == w.copied_code) {
        QGuiApplication::clipboard()->clear();
    }
    w.copied_code.clear();
    if (w.clipboard_clear != nullptr) w.clipboard_clear->stop();
    if (w.copy_status != nullptr) w.copy_status->clear();
}

QString search_form(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (!c.isMark()) bare.append(c);
    }
    return bare.toCaseFolded();
}

void apply_filter(codes_window& w, const QString& query) {
    const QString folded = search_form(query.trimmed());
    // Rows shown or hidden inside a hidden frame only change a flag; the frame
    // then lays them out once when it shows again. One by one in a shown frame,
    // each would move its siblings and walk the focus chain.
    QWidget* frame = w.row_column->parentWidget();
    const bool was_hidden = frame->isHidden();
    frame->hide();
    for (const account_row& row : w.rows) {
        const bool shown = folded.isEmpty() || row.search_key.contains(folded);
        if (row.widget->isHidden() == shown) row.widget->setVisible(shown);
    }
    if (!was_hidden) frame->show();
}

std::optional<std::size_t> first_shown_row(const codes_window& w) {
    for (std::size_t i = 0; i < w.rows.size(); ++i) {
        if (!w.rows[i].widget->isHidden()) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> focused_row(const codes_window& w) {
    const QWidget* focus = w.window->focusWidget();
    if (focus == nullptr) return std::nullopt;
    for (std::size_t i = 0; i < w.rows.size(); ++i) {
        if (w.rows[i].copy == focus || w.rows[i].next == focus) return i;
    }
    return std::nullopt;
}

void focus_row(codes_window& w, std::size_t i) {
    if (w.rows.at(i).widget->isHidden()) w.search->clear();
    QPushButton* copy = w.rows[i].copy;
    copy->setFocus(Qt::OtherFocusReason);
    // Once the rows are laid out, where the button is is known.
    QTimer::singleShot(0, copy, [&w, copy] { w.scroll->ensureWidgetVisible(copy); });
}

std::optional<std::size_t> row_of_line(const codes_window& w, std::size_t line) {
    for (std::size_t i = 0; i < w.rows.size(); ++i) {
        if (w.rows[i].line == line) return i;
    }
    return std::nullopt;
}

int open_codes_window(codes_window& w) {
    setup_main_window(w);
    first_run made = first_run::cancelled;
    if (w.desktop && !std::filesystem::exists(STORE_PATH)) {
        made = create_store_first(w);
        if (made == first_run::cancelled) return 3;
    } else if (w.desktop) {
        if (!unlock_until_right(w)) return 3;
    } else try {
        const std::optional<secret> password = ask_password();
        if (!password) throw store_error("no password given");
        w.store = open_store::unlock(STORE_PATH, view(*password));
    } catch (const std::exception&) {
        std::cout << "ERROR: CHECK PASSWORD" << std::endl;
        if (!std::filesystem::exists(STORE_PATH)) {
            std::cerr << "velmora: there is no store " << STORE_PATH
                      << " in this folder; create one from a list of otpauth:// URIs with: velmora --import\n";
        }
        return 3;
    }
    for (const store_line& line : w.store.lines()) {
        if (!line.account) {
            std::cout << bad_entry_line(entry_error(line.fault)) << std::endl;
            return 4;
        }
    }
    build_tabs(w);
    build_rows(w);
    add_lock(w);
    w.search->setFocus(Qt::OtherFocusReason);
    // A store made just now: accounts go in next, once the window shows.
    if (made == first_run::create_and_add) QTimer::singleShot(0, w.window.get(), [&w] { run_add_dialog(w); });
    if (made == first_run::create_and_add_from_file) {
        QTimer::singleShot(0, w.window.get(), [&w] { add_from_file(w.window.get(), w.store, add_to(w)); });
    }
    return 0;
}

}  // namespace velmora
