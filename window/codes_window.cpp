#include "window/codes_window.h"

#include "store/store.h"
#include "window/account_actions.h"
#include "window/account_dialogs.h"
#include "window/appearance.h"
#include "window/import_sources.h"
#include "window/local_file.h"
#include "window/lock_page.h"
#include "window/settings_tab.h"

#include <QApplication>
#include <QCheckBox>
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
#include <QKeyEvent>
#include <QStringList>
#include <QScrollBar>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <stdexcept>
#include <iostream>

namespace velmora {
namespace {

// The last seconds of a code, when the time-left bar turns to a warning colour.
constexpr std::int64_t ENDING_MS = 5000;
constexpr int TIME_BAR_WIDTH = 120;
constexpr int TIME_BAR_HEIGHT = 8;
// The desktop face's one-line rows.
constexpr int DESKTOP_NAME_FONT_PX = 18;
constexpr int DESKTOP_CODE_FONT_PX = 30;
constexpr int DESKTOP_SECONDS_FONT_PX = 14;
constexpr int DESKTOP_BUTTON_FONT_PX = 16;
constexpr int DESKTOP_TIME_BAR_WIDTH = 60;
constexpr int DESKTOP_ROW_PADDING = 4;
constexpr int DESKTOP_ISSUER_MAX_WIDTH = 260;
constexpr qsizetype BAD_LINES_NAMED = 3;
constexpr const char* NOTHING_MATCHES = "No account matches the search.";
constexpr const char* NO_ACCOUNTS_YET = "No accounts yet. Press + or Ctrl+N to add one.";

// Colours the rows add to the palette's, picked to read on light and dark themes
// alike. They go in through palettes, not style sheets, which are costly.
const QColor TIME_LEFT_COLOUR(0x2a, 0x9d, 0x8f);
const QColor ENDING_COLOUR(0xe7, 0x6f, 0x51);
// The line over the rows that names the store's unreadable lines.
const QColor BAD_LINES_BACKGROUND(0xfd, 0xec, 0xc8);
const QColor BAD_LINES_TEXT(0x4a, 0x32, 0x00);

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

// Runs `handle` on the events `watched` receives; an event it returns true for goes no further.
class event_hook : public QObject {
public:
    event_hook(QObject* watched, std::function<bool(QEvent*)> handle) : QObject(watched), handle_(std::move(handle)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override { return handle_(event); }

private:
    std::function<bool(QEvent*)> handle_;
};

// The row whose button has the focus gets a tint of the palette's highlight behind it.
void mark_focused_row(codes_window& w) {
    const QWidget* focus = QApplication::focusWidget();
    for (row_view& v : w.views) {
        const bool marked = focus != nullptr && (focus == v.copy || focus == v.next) && v.row != NO_ROW;
        if (v.widget->autoFillBackground() == marked) continue;
        v.widget->setAutoFillBackground(marked);
        if (marked) {
            const QPalette palette = w.window->palette();
            const QColor ground = palette.color(QPalette::Window);
            const QColor tint = palette.color(QPalette::Highlight);
            const auto mix = [](int a, int b) { return (a * 85 + b * 15) / 100; };
            set_colour(v.widget, QPalette::Window,
                       QColor(mix(ground.red(), tint.red()), mix(ground.green(), tint.green()), mix(ground.blue(), tint.blue())));
        }
    }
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
    // Down from the search line goes to the first row shown.
    new event_hook(w.search, [&w](QEvent* event) {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Down || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        if (const auto row = first_shown_row(w)) focus_row(w, *row);
        return true;
    });
    // A row button that takes the focus (by Tab, say) is scrolled wholly into
    // view, and its row is marked.
    QObject::connect(qApp, &QApplication::focusChanged, w.window.get(), [&w](QWidget*, QWidget* now) {
        if (!w.laying_out && now != nullptr) {
            for (const row_view& v : w.views) {
                if ((v.copy == now || v.next == now) && v.row != NO_ROW) show_row(w, v.row);
            }
        }
        mark_focused_row(w);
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

// Right click on `target`, or the Menu key while it has the focus, opens the
// menu of the row view k shows at the time.
void open_menu_on_request(codes_window& w, QWidget* target, std::size_t k) {
    target->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(target, &QWidget::customContextMenuRequested, [&w, k, target](const QPoint& at) {
        if (w.views[k].row != NO_ROW) show_row_menu(w, w.views[k].row, target->mapToGlobal(at));
    });
}

// The row `step` places after row i among those shown (before it when negative), if any.
std::optional<std::size_t> shown_neighbour(const codes_window& w, std::size_t i, std::ptrdiff_t step) {
    const auto at = std::lower_bound(w.shown_rows.begin(), w.shown_rows.end(), i);
    if (at == w.shown_rows.end() || *at != i) return std::nullopt;
    const std::ptrdiff_t place = (at - w.shown_rows.begin()) + step;
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(w.shown_rows.size()) - 1;
    return w.shown_rows[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(place, 0, last))];
}

bool is_counter_based(const codes_window& w, std::size_t i) {
    return account_of(w, w.rows[i]).kind == otp_kind::hotp;
}

// The keys of a row's buttons: Up and Down move to the row above or below,
// Page Up and Page Down by a page, Home and End to the first and last; Enter
// copies; Tab and Shift+Tab walk the buttons of every row, scrolling as they go.
bool row_key(codes_window& w, std::size_t k, QKeyEvent* key) {
    const std::size_t i = w.views[k].row;
    if (i == NO_ROW) return false;
    const bool on_next = w.window->focusWidget() == w.views[k].next;
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const std::ptrdiff_t page = std::max<std::ptrdiff_t>(1, w.row_area->height() / std::max(1, w.row_height) - 1);
    std::optional<std::size_t> to;
    if (modifiers == Qt::NoModifier) {
        switch (key->key()) {
            case Qt::Key_Up: to = shown_neighbour(w, i, -1); break;
            case Qt::Key_Down: to = shown_neighbour(w, i, 1); break;
            case Qt::Key_PageUp: to = shown_neighbour(w, i, -page); break;
            case Qt::Key_PageDown: to = shown_neighbour(w, i, page); break;
            case Qt::Key_Home: to = w.shown_rows.front(); break;
            case Qt::Key_End: to = w.shown_rows.back(); break;
            case Qt::Key_Return:
            case Qt::Key_Enter: copy_code(w, i); return true;
            case Qt::Key_Tab:
                if (!on_next && is_counter_based(w, i)) return false;  // on to this row's Next code
                if (i == w.shown_rows.back()) return false;  // on past the rows
                to = shown_neighbour(w, i, 1);
                break;
            default: return false;
        }
    } else if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && modifiers == Qt::ShiftModifier)) {
        if (on_next) return false;  // back to this row's COPY
        if (i == w.shown_rows.front()) return false;  // back to the search line
        const auto before = shown_neighbour(w, i, -1);
        focus_row(w, *before);
        if (is_counter_based(w, *before)) {
            if (row_view* view = view_of_row(w, *before)) view->next->setFocus(Qt::BacktabFocusReason);
        }
        return true;
    } else {
        return false;
    }
    if (to) focus_row(w, *to);
    return true;
}

// View k's widgets, empty. The classic face stacks issuer and name, the code
// with its time left, and COPY; the desktop face puts them on one line. Its
// buttons act on the row the view shows at the time.
row_view make_view(codes_window& w, std::size_t k) {
    row_view v;
    v.widget = new QWidget(w.row_area);
    v.widget->setObjectName(QStringLiteral("row"));
    const QFont issuer_font = roboto(w.desktop ? DESKTOP_NAME_FONT_PX : ISSUER_FONT_PX);
    const QFont name_font = w.desktop ? roboto(DESKTOP_NAME_FONT_PX) : w.account_name_font;
    const QFont code_font = w.desktop ? roboto(DESKTOP_CODE_FONT_PX) : w.code_font;
    const QFont button_font = w.desktop ? roboto(DESKTOP_BUTTON_FONT_PX) : w.account_name_font;

    v.issuer = plain_label(QString(), issuer_font, v.widget);
    v.issuer->setObjectName(QStringLiteral("issuer"));
    if (w.desktop) v.issuer->setMaximumWidth(DESKTOP_ISSUER_MAX_WIDTH);
    v.name = plain_label(QString(), name_font, v.widget);
    v.name->setObjectName(QStringLiteral("name"));
    // The name gives way when the row is narrow: it is elided to what is left.
    v.name->setMinimumWidth(1);
    if (w.desktop) v.name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    v.code = plain_label(QString(), code_font, v.widget);
    v.code->setObjectName(QStringLiteral("code"));
    v.seconds = plain_label(QString(), roboto(w.desktop ? DESKTOP_SECONDS_FONT_PX : ISSUER_FONT_PX), v.widget);
    v.seconds->setObjectName(QStringLiteral("seconds"));
    v.seconds->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    v.seconds->setMinimumWidth(QFontMetrics(v.seconds->font()).horizontalAdvance(QStringLiteral("00 s")));
    v.time_left = new QProgressBar(v.widget);
    v.time_left->setTextVisible(false);
    v.time_left->setFixedSize(w.desktop ? DESKTOP_TIME_BAR_WIDTH : TIME_BAR_WIDTH, TIME_BAR_HEIGHT);
    v.time_left->setFocusPolicy(Qt::NoFocus);
    set_colour(v.time_left, QPalette::Highlight, TIME_LEFT_COLOUR);
    v.copy = row_button(QStringLiteral("COPY"), "copy", button_font, v.widget);
    v.next = row_button(QStringLiteral("Next code"), "next", button_font, v.widget);
    v.next->hide();
    QObject::connect(v.copy, &QPushButton::clicked, [&w, k] {
        if (w.views[k].row != NO_ROW) copy_code(w, w.views[k].row);
    });
    QObject::connect(v.next, &QPushButton::clicked, [&w, k] {
        if (w.views[k].row != NO_ROW) next_code(w, w.views[k].row);
    });

    if (w.desktop) {
        auto* line = new QHBoxLayout(v.widget);
        line->setContentsMargins(12, DESKTOP_ROW_PADDING, 12, DESKTOP_ROW_PADDING);
        line->setSpacing(12);
        line->addWidget(v.issuer);
        line->addWidget(v.name, 1);
        line->addWidget(v.code);
        // Next code stands where a timed code's time left does, so COPY keeps its place.
        const int slot = std::max(v.next->minimumWidth(), v.seconds->minimumWidth() + line->spacing() + DESKTOP_TIME_BAR_WIDTH);
        v.next->setFixedWidth(slot);
        v.seconds->setFixedWidth(slot - line->spacing() - DESKTOP_TIME_BAR_WIDTH);
        line->addWidget(v.seconds);
        line->addWidget(v.time_left, 0, Qt::AlignVCenter);
        line->addWidget(v.next);
        line->addWidget(v.copy);
    } else {
        auto* column = new QVBoxLayout(v.widget);
        column->setContentsMargins(16, ROW_PADDING, 16, ROW_PADDING);
        column->setSpacing(2 * ROW_PADDING);
        // The name on the left, under its issuer in smaller, quieter text.
        auto* name_block = new QVBoxLayout;
        name_block->setSpacing(2);
        name_block->addWidget(v.issuer, 0, Qt::AlignLeft);
        name_block->addWidget(v.name, 0, Qt::AlignLeft);
        column->addLayout(name_block);
        // The code on the right, its time left beside it.
        auto* code_line = new QHBoxLayout;
        code_line->addStretch(1);
        code_line->addWidget(v.seconds, 0, Qt::AlignVCenter);
        code_line->addWidget(v.time_left, 0, Qt::AlignVCenter);
        code_line->addSpacing(16);
        code_line->addWidget(v.code, 0, Qt::AlignRight);
        column->addLayout(code_line);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(v.copy);
        buttons->addWidget(v.next);
        column->addLayout(buttons);
        auto* separator = new QFrame(v.widget);
        separator->setFrameShape(QFrame::HLine);
        separator->setFrameShadow(QFrame::Sunken);
        column->addWidget(separator);
    }
    const QColor quiet = quiet_text_colour(w.window->palette());
    set_colour(v.issuer, QPalette::WindowText, quiet);

    for (QWidget* target : {v.widget, static_cast<QWidget*>(v.copy), static_cast<QWidget*>(v.next)}) {
        open_menu_on_request(w, target, k);
    }
    for (QPushButton* button : {v.copy, v.next}) {
        new event_hook(button, [&w, k](QEvent* event) {
            return event->type() == QEvent::KeyPress && row_key(w, k, static_cast<QKeyEvent*>(event));
        });
    }
    return v;
}

// The height every row takes: a view's with sample texts in it.
int row_height_of(row_view& v) {
    v.issuer->setText(QStringLiteral("Issuer"));
    v.name->setText(QStringLiteral("name"));
    v.code->setText(QStringLiteral("000 000"));
    v.seconds->setText(QStringLiteral("30 s"));
    const int height = v.widget->sizeHint().height();
    for (QLabel* label : {v.issuer, v.name, v.code, v.seconds}) label->clear();
    return height;
}

// Makes view v show row i: names, the kind's buttons and bar. Only what differs
// from what it showed is set.
void show_account(codes_window& w, row_view& v, std::size_t i) {
    const entry& account = account_of(w, w.rows[i]);
    v.row = i;
    const QString name = QString::fromStdString(account.account_name);
    const QString issuer = QString::fromStdString(account.issuer);
    if (v.full_name != name) {
        v.full_name = name;
        v.name->setToolTip(name);
        v.name_width = -1;
    }
    if (v.issuer->text() != issuer) v.issuer->setText(issuer);
    if (w.desktop) v.issuer->setVisible(!issuer.isEmpty());
    // A counter-based code doesn't expire: no time left, and a Next code button.
    const bool counter_based = account.kind == otp_kind::hotp;
    if (v.time_left->isHidden() != counter_based) {
        v.time_left->setVisible(!counter_based);
        v.seconds->setVisible(!counter_based);
        v.next->setVisible(counter_based);
    }
    const int period_ms = static_cast<int>(account.period) * 1000;
    if (!counter_based && v.time_left->maximum() != period_ms) v.time_left->setRange(0, period_ms);
}

// The name elided to the width it has: in the desktop face its label's, which
// takes what the line leaves; in the classic face the row's.
void elide_name(const codes_window& w, row_view& v) {
    const int width = w.desktop ? v.name->width() : v.widget->contentsRect().width();
    if (width <= 1) {  // not laid out yet
        if (v.name->text() != v.full_name) v.name->setText(v.full_name);
        return;
    }
    if (width == v.name_width) return;
    v.name_width = width;
    v.name->setText(v.name->fontMetrics().elidedText(v.full_name, Qt::ElideRight, width));
}

// Sets view v's code for `now` (seconds since the epoch) if it changed.
void show_code(codes_window& w, row_view& v, std::int64_t now) {
    std::string code = code_at(account_of(w, w.rows[v.row]), now);
    // Setting an unchanged text would still re-lay out the label; skip it.
    if (code == v.shown_code) return;
    v.code->setText(w.desktop ? grouped_code(code) : QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
    v.shown_code = std::move(code);
}

std::int64_t seconds_of(std::int64_t ms) { return ms >= 0 ? ms / 1000 : (ms - 999) / 1000; }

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

    w.bad_lines = plain_label(QString(), roboto(ISSUER_FONT_PX), w.codes_tab);
    w.bad_lines->setObjectName(QStringLiteral("bad_lines"));
    w.bad_lines->setWordWrap(true);
    w.bad_lines->setContentsMargins(16, 6, 16, 6);
    w.bad_lines->setAutoFillBackground(true);
    set_colour(w.bad_lines, QPalette::Window, BAD_LINES_BACKGROUND);
    set_colour(w.bad_lines, QPalette::WindowText, BAD_LINES_TEXT);
    w.bad_lines->hide();
    codes_layout->addWidget(w.bad_lines);

    // The rows: a plain area the row views are placed in by hand, and a scroll bar beside it.
    auto* list = new QHBoxLayout;
    list->setSpacing(0);
    w.row_area = new QWidget(w.codes_tab);
    w.row_area->setObjectName(QStringLiteral("rows"));
    w.row_area->setFocusPolicy(Qt::ClickFocus);
    w.row_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    w.row_scroll = new QScrollBar(Qt::Vertical, w.codes_tab);
    w.row_scroll->setRange(0, 0);
    w.row_scroll->hide();
    list->addWidget(w.row_area, 1);
    list->addWidget(w.row_scroll);
    codes_layout->addLayout(list, 1);
    w.nothing_matches = plain_label(QString::fromUtf8(NOTHING_MATCHES), roboto(ISSUER_FONT_PX), w.row_area);
    w.nothing_matches->setObjectName(QStringLiteral("nothing_matches"));
    w.nothing_matches->setAlignment(Qt::AlignCenter);
    w.nothing_matches->hide();
    QObject::connect(w.row_scroll, &QScrollBar::valueChanged, w.row_area, [&w] { lay_out_rows(w); });
    new event_hook(w.row_area, [&w](QEvent* event) {
        switch (event->type()) {
            case QEvent::Resize: lay_out_rows(w); return false;
            case QEvent::Wheel: return QCoreApplication::sendEvent(w.row_scroll, event);
            case QEvent::KeyPress:  // the area has the focus once its row scrolled away
                if (const auto row = first_shown_row(w)) {
                    const int key = static_cast<QKeyEvent*>(event)->key();
                    if (key == Qt::Key_Up || key == Qt::Key_Down) {
                        const std::size_t place = static_cast<std::size_t>(w.row_scroll->value() / std::max(1, w.row_height));
                        focus_row(w, w.shown_rows[std::min(place, w.shown_rows.size() - 1)]);
                        return true;
                    }
                }
                return false;
            default: return false;
        }
    });
    if (w.desktop) {
        w.copy_status = plain_label(QString(), roboto(ISSUER_FONT_PX), w.codes_tab);
        w.copy_status->setObjectName(QStringLiteral("copy_status"));
        w.copy_status->setContentsMargins(16, 6, 16, 6);
        codes_layout->addWidget(w.copy_status);
    }

    w.settings_tab = new QWidget;
    w.tabs->addTab(w.codes_tab, QStringLiteral("Codes"));
    w.tabs->addTab(w.settings_tab, QStringLiteral("Settings"));
    build_settings_tab(w);
    add_shortcuts(w);
}

void build_rows(codes_window& w) {
    const std::vector<store_line>& lines = w.store.lines();
    std::vector<account_row> rows;
    QStringList faults;
    std::size_t unnamed = 0;  // bad lines past the few named, so the rows keep their room
    for (std::size_t line = 0; line < lines.size(); ++line) {
        // A line that holds no account (another program wrote it) stays in the
        // store untouched and has no row; the desktop face names it.
        if (!lines[line].account) {
            if (faults.size() == BAD_LINES_NAMED) {
                ++unnamed;
            } else {
                faults << QStringLiteral("Line %1 of the store can't be read (%2); it is kept as it is.")
                              .arg(lines[line].number)
                              .arg(QString::fromStdString(lines[line].fault));
            }
            continue;
        }
        const entry& account = *lines[line].account;
        rows.push_back({line,
                        search_form(QString::fromStdString(account.account_name) + QChar(u'\n') +
                                    QString::fromStdString(account.issuer))});
    }
    w.rows = std::move(rows);
    if (unnamed > 0) faults << QStringLiteral("%1 more lines can't be read; they are kept as they are.").arg(unnamed);
    if (w.bad_lines != nullptr) {
        w.bad_lines->setText(faults.join(QChar(u'\n')));
        w.bad_lines->setVisible(w.desktop && !faults.isEmpty());
    }
    w.nothing_matches->setText(QString::fromUtf8(w.rows.empty() ? NO_ACCOUNTS_YET : NOTHING_MATCHES));
    // The views show other accounts now: nothing they showed is taken as still there.
    for (row_view& v : w.views) {
        v.row = NO_ROW;
        v.shown_code.clear();
    }
    filter_rows(w, w.search->text());
    lay_out_rows(w);  // where the list was scrolled to, as far as it still reaches
    update_code_labels(w);
}

void lay_out_rows(codes_window& w) {
    if (w.laying_out || w.row_area == nullptr) return;
    w.laying_out = true;
    // The focus stays with its row: if the row leaves the view, it goes to the area.
    const std::optional<std::size_t> focused = focused_row(w);
    const bool focus_on_next = focused && w.window->focusWidget() == view_of_row(w, *focused)->next;

    if (w.views.empty()) {
        w.views.push_back(make_view(w, 0));
        w.row_height = row_height_of(w.views[0]);
        QWidget::setTabOrder(w.add_button, w.views[0].copy);
        QWidget::setTabOrder(w.views[0].copy, w.views[0].next);
    }
    const int height = w.row_area->height();
    const int width = w.row_area->width();
    const int total = static_cast<int>(std::min<std::size_t>(w.shown_rows.size(), INT_MAX / w.row_height)) * w.row_height;
    w.row_scroll->setRange(0, std::max(0, total - height));
    w.row_scroll->setPageStep(std::max(1, height));
    w.row_scroll->setSingleStep(std::max(1, w.row_height / 2));
    w.row_scroll->setVisible(total > height);

    const std::size_t needed = static_cast<std::size_t>(height / w.row_height + 2);
    while (w.views.size() < needed) {
        const std::size_t k = w.views.size();
        w.views.push_back(make_view(w, k));
        QWidget::setTabOrder(w.views[k - 1].next, w.views[k].copy);
        QWidget::setTabOrder(w.views[k].copy, w.views[k].next);
    }
    const int value = w.row_scroll->value();
    const std::size_t first = static_cast<std::size_t>(value / w.row_height);
    const int offset = value % w.row_height;
    const std::int64_t now = seconds_of(w.clock());
    for (std::size_t k = 0; k < w.views.size(); ++k) {
        row_view& v = w.views[k];
        const std::size_t place = first + k;
        // The first view always shows its row, even in an area squeezed to nothing:
        // the row asked for by show_row then always has a view.
        if (place >= w.shown_rows.size() || (k > 0 && static_cast<int>(k) * w.row_height - offset >= height)) {
            v.row = NO_ROW;
            if (!v.widget->isHidden()) v.widget->hide();
            continue;
        }
        show_account(w, v, w.shown_rows[place]);
        v.widget->setGeometry(0, static_cast<int>(k) * w.row_height - offset, width, w.row_height);
        if (v.widget->isHidden()) v.widget->show();
        if (QLayout* layout = v.widget->layout()) layout->activate();
        elide_name(w, v);
        show_code(w, v, now);
    }
    update_time_left(w, w.clock());
    w.nothing_matches->setGeometry(0, 0, width, std::min(height, 4 * w.row_height));
    // An empty store says how to fill it in the desktop face; the classic face shows an empty tab.
    w.nothing_matches->setVisible(w.shown_rows.empty() && (!w.rows.empty() || w.desktop));

    if (focused) {
        if (row_view* v = view_of_row(w, *focused)) {
            QPushButton* button = focus_on_next ? v->next : v->copy;
            if (w.window->focusWidget() != button) button->setFocus(Qt::OtherFocusReason);
        } else {
            w.row_area->setFocus(Qt::OtherFocusReason);
        }
    }
    mark_focused_row(w);
    w.laying_out = false;
}

row_view* view_of_row(codes_window& w, std::size_t i) {
    for (row_view& v : w.views) {
        if (v.row == i && i != NO_ROW) return &v;
    }
    return nullptr;
}

row_view& show_row(codes_window& w, std::size_t i) {
    if (i >= w.rows.size()) throw std::out_of_range("no row " + std::to_string(i));
    auto at = std::lower_bound(w.shown_rows.begin(), w.shown_rows.end(), i);
    if (at == w.shown_rows.end() || *at != i) {  // hidden by the search, which goes
        w.search->clear();
        at = std::lower_bound(w.shown_rows.begin(), w.shown_rows.end(), i);
    }
    const int top = static_cast<int>(at - w.shown_rows.begin()) * w.row_height;
    const int bottom = top + w.row_height;
    const int value = w.row_scroll->value();
    const int height = w.row_area->height();
    if (top < value || w.row_height > height) {
        w.row_scroll->setValue(top);
    } else if (bottom > value + height) {
        w.row_scroll->setValue(bottom - height);
    }
    row_view* v = view_of_row(w, i);
    if (v == nullptr) {  // the scroll position was already right, but the views not yet laid out
        lay_out_rows(w);
        v = view_of_row(w, i);
    }
    return *v;
}

QString grouped_code(const std::string& code) {
    QString text = QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()));
    const bool digits = !code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || code.size() < 6) return text;
    return text.insert(static_cast<qsizetype>(code.size() / 2), QChar(u' '));
}

const entry& account_of(const codes_window& w, const account_row& row) {
    return *w.store.lines().at(row.line).account;
}

void update_time_left(codes_window& w, std::int64_t now_ms) {
    for (row_view& v : w.views) {
        if (v.row == NO_ROW) continue;
        const entry& account = account_of(w, w.rows[v.row]);
        if (account.kind == otp_kind::hotp) continue;
        const std::int64_t left = milliseconds_left(account, now_ms);
        v.time_left->setValue(static_cast<int>(left));
        const QColor& colour = left <= ENDING_MS ? ENDING_COLOUR : TIME_LEFT_COLOUR;
        if (v.time_left->palette().color(QPalette::Highlight) != colour) set_colour(v.time_left, QPalette::Highlight, colour);
        const int seconds = static_cast<int>((left + 999) / 1000);
        if (seconds != v.shown_seconds) {
            v.shown_seconds = seconds;
            v.seconds->setText(QStringLiteral("%1 s").arg(seconds));
        }
    }
}

void update_code_labels(codes_window& w) {
    const std::int64_t now_ms = w.clock();
    const std::int64_t now = seconds_of(now_ms);
    for (row_view& v : w.views) {
        if (v.row != NO_ROW) show_code(w, v, now);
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
    // The code as last shown; a row scrolled out of view shows its code of now.
    QString code;
    if (const row_view* v = view_of_row(w, i)) {
        code = v->code->text();
        code.remove(QChar(u' '));
    } else {
        const std::string now = code_at(account_of(w, w.rows[i]), seconds_of(w.clock()));
        code = QString::fromLatin1(now.data(), static_cast<qsizetype>(now.size()));
    }
    const bool clearing = w.clear_clipboard == nullptr || w.clear_clipboard->isChecked();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    w.copied_code = code;
    auto* data = new QMimeData;
    data->setText(w.copied_code);
    data->setData(QString::fromLatin1(PASSWORD_HINT_MIME), QByteArrayLiteral("secret"));
    // No events are handled here: a lock waiting in the queue would take the
    // rows away under this copy.
    clipboard->setMimeData(data);
    if (w.copy_status != nullptr) {
        const entry& account = account_of(w, w.rows[i]);
        QString which = QString::fromStdString(account.account_name);
        if (!account.issuer.empty()) which += QStringLiteral(" (%1)").arg(QString::fromStdString(account.issuer));
        const int seconds = (w.clipboard_clear_ms + 999) / 1000;
        w.copy_status->setText(
            clearing ? QStringLiteral("Copied %1 \u2014 the clipboard clears in %2 s").arg(which).arg(seconds)
                     : QStringLiteral("Copied %1 \u2014 the clipboard keeps it (clearing is off in Settings)").arg(which));
    }
    if (!clearing) return;  // the lock and the quit still take our code off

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
    filter_rows(w, query);
    // From the top: a value already there lays nothing out, so that is done here.
    const bool at_top = w.row_scroll->value() == 0;
    w.row_scroll->setValue(0);
    if (at_top) lay_out_rows(w);
}

void filter_rows(codes_window& w, const QString& query) {
    const QString folded = search_form(query.trimmed());
    w.shown_rows.clear();
    for (std::size_t i = 0; i < w.rows.size(); ++i) {
        if (folded.isEmpty() || w.rows[i].search_key.contains(folded)) w.shown_rows.push_back(i);
    }
}

std::optional<std::size_t> first_shown_row(const codes_window& w) {
    if (w.shown_rows.empty()) return std::nullopt;
    return w.shown_rows.front();
}

std::optional<std::size_t> focused_row(const codes_window& w) {
    const QWidget* focus = w.window->focusWidget();
    if (focus == nullptr) return std::nullopt;
    for (const row_view& v : w.views) {
        if ((v.copy == focus || v.next == focus) && v.row != NO_ROW) return v.row;
    }
    return std::nullopt;
}

void focus_row(codes_window& w, std::size_t i) {
    show_row(w, i).copy->setFocus(Qt::OtherFocusReason);
}

std::optional<std::size_t> row_of_line(const codes_window& w, std::size_t line) {
    for (std::size_t i = 0; i < w.rows.size(); ++i) {
        if (w.rows[i].line == line) return i;
    }
    return std::nullopt;
}

int open_codes_window(codes_window& w) {
    setup_main_window(w);
    // The desktop face opens where the user last left it.
    if (w.desktop) restore_window_place(*w.window);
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
    // The classic face ends at a bad entry; the desktop face names it over the rows.
    for (const store_line& line : w.store.lines()) {
        if (!line.account && !w.desktop) {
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
