#include "window/codes_window.h"

#include "store/store.h"
#include "window/local_file.h"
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
#include <QPalette>
#include <QMimeData>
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

// Ctrl+F, Escape, Enter in the search field, Ctrl+Q, and keeping a focused COPY button in view.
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
        if (now != nullptr && now->objectName() == QLatin1String("copy")) w.scroll->ensureWidgetVisible(now);
    });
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
    codes_layout->addWidget(w.search);

    w.scroll = new QScrollArea(w.codes_tab);
    w.scroll->setWidgetResizable(true);
    w.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w.scroll->setFrameShape(QFrame::NoFrame);
    auto* frame = new QWidget;
    w.rows = new QVBoxLayout(frame);
    w.rows->setContentsMargins(16, 0, 16, 0);
    w.rows->setSpacing(0);
    w.rows->addStretch(1);  // keeps the rows at the top; rows go in before it
    w.scroll->setWidget(frame);
    codes_layout->addWidget(w.scroll, 1);

    w.settings_tab = new QWidget;
    w.tabs->addTab(w.codes_tab, QStringLiteral("Codes"));
    w.tabs->addTab(w.settings_tab, QStringLiteral("Settings"));
    build_settings_tab(w);
    add_shortcuts(w);
}

void make_labels(codes_window& w) {
    QWidget* frame = w.rows->parentWidget();
    const QFont issuer_font = roboto(ISSUER_FONT_PX);
    QWidget* previous_in_tab_order = w.search;
    for (std::size_t i = 0; i < w.lines_of_file.size(); ++i) {
        auto* row = new QWidget(frame);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, ROW_PADDING, 0, ROW_PADDING);
        column->setSpacing(2 * ROW_PADDING);

        // The name on the left, under its issuer in smaller, quieter text.
        auto* name_block = new QVBoxLayout;
        name_block->setSpacing(2);
        auto* issuer = plain_label(QString(), issuer_font, row);
        set_colour(issuer, QPalette::WindowText, ISSUER_COLOUR);
        auto* name = plain_label(QStringLiteral("Error loading this account's name."), w.account_name_font, row);
        // A name too long for a narrow window is cut at its edge (its tooltip shows
        // it whole) rather than forcing the rows wider than the window.
        name->setMinimumWidth(1);
        issuer->setMinimumWidth(1);
        name_block->addWidget(issuer, 0, Qt::AlignLeft);
        name_block->addWidget(name, 0, Qt::AlignLeft);
        column->addLayout(name_block);

        // The code on the right, its time-left bar beside it.
        auto* code_line = new QHBoxLayout;
        auto* time_left = new QProgressBar(row);
        time_left->setTextVisible(false);
        time_left->setFixedSize(TIME_BAR_WIDTH, TIME_BAR_HEIGHT);
        time_left->setFocusPolicy(Qt::NoFocus);
        set_colour(time_left, QPalette::Highlight, TIME_LEFT_COLOUR);
        auto* code = plain_label(QStringLiteral("Error loading this code."), w.code_font, row);
        code_line->addStretch(1);
        code_line->addWidget(time_left, 0, Qt::AlignVCenter);
        code_line->addSpacing(16);
        code_line->addWidget(code, 0, Qt::AlignRight);
        column->addLayout(code_line);

        auto* copy = new QPushButton(QStringLiteral("COPY"), row);
        copy->setObjectName(QStringLiteral("copy"));
        copy->setFont(w.account_name_font);
        copy->setMinimumSize(copy->sizeHint() + QSize(24, 8));
        column->addWidget(copy, 0, Qt::AlignRight);

        auto* separator = new QFrame(row);
        separator->setFrameShape(QFrame::HLine);
        separator->setFrameShadow(QFrame::Sunken);
        column->addWidget(separator);
        QObject::connect(copy, &QPushButton::clicked, [&w, i] { copy_code(w, i); });
        QWidget::setTabOrder(previous_in_tab_order, copy);
        previous_in_tab_order = copy;

        w.rows->insertWidget(w.rows->count() - 1, row);
        w.row_widgets.push_back(row);
        w.account_name_labels.push_back(name);
        w.issuer_labels.push_back(issuer);
        w.code_labels.push_back(code);
        w.time_left_bars.push_back(time_left);
        w.copy_buttons.push_back(copy);
    }
}

void load_account_names(codes_window& w) {
    w.entries = load_entries(w.lines_of_file);
    w.search_keys.clear();
    for (std::size_t i = 0; i < w.entries.size(); ++i) {
        const QString name = QString::fromStdString(w.entries[i].account_name);
        const QString issuer = QString::fromStdString(w.entries[i].issuer);
        w.account_name_labels[i]->setText(name);
        w.account_name_labels[i]->setToolTip(name);
        w.issuer_labels[i]->setText(issuer);
        w.issuer_labels[i]->setVisible(!issuer.isEmpty());
        w.time_left_bars[i]->setRange(0, static_cast<int>(w.entries[i].period) * 1000);
        w.search_keys.push_back((name + QChar(u'\n') + issuer).toCaseFolded());
    }
}

void update_time_left(codes_window& w, std::int64_t now_ms) {
    // Repainting a bar is what costs: only those in view are moved. A window not
    // on screen paints nothing, so there all of them are.
    const bool on_screen = w.window->isVisible();
    const int top = w.scroll->verticalScrollBar()->value();
    const int bottom = top + w.scroll->viewport()->height();
    for (std::size_t i = 0; i < w.entries.size(); ++i) {
        const QWidget* row = w.row_widgets[i];
        if (on_screen && (row->isHidden() || row->y() > bottom || row->y() + row->height() < top)) continue;

        const std::int64_t left = milliseconds_left(w.entries[i], now_ms);
        QProgressBar* bar = w.time_left_bars[i];
        bar->setValue(static_cast<int>(left));
        const QColor& colour = left <= ENDING_MS ? ENDING_COLOUR : TIME_LEFT_COLOUR;
        if (bar->palette().color(QPalette::Highlight) != colour) set_colour(bar, QPalette::Highlight, colour);
    }
}

void update_code_labels(codes_window& w) {
    const std::int64_t now_ms = w.clock();
    const std::int64_t now = now_ms >= 0 ? now_ms / 1000 : (now_ms - 999) / 1000;
    std::vector<std::string> codes = codes_at(w.entries, now);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Setting an unchanged text would still re-lay out the label; skip it.
        if (i < w.shown_codes.size() && codes[i] == w.shown_codes[i]) continue;
        w.code_labels[i]->setText(QString::fromLatin1(codes[i].data(), static_cast<qsizetype>(codes[i].size())));
    }
    w.shown_codes = std::move(codes);
    update_time_left(w, now_ms);
    if (w.refresh == nullptr) {
        w.refresh = new QTimer(w.window.get());
        w.refresh->setSingleShot(true);
        QObject::connect(w.refresh, &QTimer::timeout, [&w] { update_code_labels(w); });
    }
    w.refresh->start(REFRESH_MS);
}

void copy_code(codes_window& w, std::size_t i) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    w.copied_code = w.code_labels.at(i)->text();
    auto* data = new QMimeData;
    data->setText(w.copied_code);
    data->setData(QString::fromLatin1(PASSWORD_HINT_MIME), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data);
    QCoreApplication::processEvents();

    if (w.clipboard_clear == nullptr) {
        w.clipboard_clear = new QTimer(w.window.get());
        w.clipboard_clear->setSingleShot(true);
        QObject::connect(w.clipboard_clear, &QTimer::timeout, [&w] {
            // Only our own copy goes: never what the user has copied since.
            const QMimeData* now = QGuiApplication::clipboard()->mimeData();
            if (now != nullptr && now->hasFormat(QString::fromLatin1(PASSWORD_HINT_MIME)) &&
                now->text() == w.copied_code) {
                QGuiApplication::clipboard()->clear();
            }
            w.copied_code.clear();
        });
    }
    w.clipboard_clear->start(w.clipboard_clear_ms);
}

void apply_filter(codes_window& w, const QString& query) {
    const QString folded = query.trimmed().toCaseFolded();
    // Rows shown or hidden inside a hidden frame only change a flag; the frame
    // then lays them out once when it shows again. One by one in a shown frame,
    // each would move its siblings and walk the focus chain.
    QWidget* frame = w.rows->parentWidget();
    const bool was_hidden = frame->isHidden();
    frame->hide();
    for (std::size_t i = 0; i < w.row_widgets.size() && i < w.search_keys.size(); ++i) {
        const bool shown = folded.isEmpty() || w.search_keys[i].contains(folded);
        if (w.row_widgets[i]->isHidden() == shown) w.row_widgets[i]->setVisible(shown);
    }
    if (!was_hidden) frame->show();
}

std::optional<std::size_t> first_shown_row(const codes_window& w) {
    for (std::size_t i = 0; i < w.row_widgets.size(); ++i) {
        if (!w.row_widgets[i]->isHidden()) return i;
    }
    return std::nullopt;
}

int open_codes_window(codes_window& w) {
    setup_main_window(w);
    try {
        const std::optional<secret> password = ask_password();
        if (!password) throw store_error("no password given");
        w.lines_of_file = decrypt_to_lines(STORE_PATH, view(*password));
    } catch (const std::exception&) {
        std::cout << "ERROR: CHECK PASSWORD" << std::endl;
        if (!std::filesystem::exists(STORE_PATH)) {
            std::cerr << "velmora: there is no store " << STORE_PATH
                      << " in this folder; create one from a list of otpauth:// URIs with: velmora --import\n";
        }
        return 3;
    }
    build_tabs(w);
    make_labels(w);
    try {
        load_account_names(w);
    } catch (const entry_error& fault) {
        std::cout << bad_entry_line(fault) << std::endl;
        return 4;
    }
    update_code_labels(w);
    return 0;
}

}  // namespace velmora
