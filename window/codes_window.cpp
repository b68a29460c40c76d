#include "window/codes_window.h"

#include "store/store.h"
#include "window/settings_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <iostream>

namespace velmora {
namespace {

// An asset from ./assets in the working folder, or the copy built into the binary.
QString asset(const char* name) {
    const QString local = QStringLiteral("assets/") + QString::fromUtf8(name);
    if (QFileInfo(local).isReadable()) return local;
    return QStringLiteral(":/assets/") + QString::fromUtf8(name);
}

QFont roboto(int pixels) {
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(pixels);
    return font;
}

// Overwrites the characters of a string that held a password, where Qt lets us.
void wipe(QString& text) {
    if (!text.isEmpty() && !text.isDetached()) text.detach();
    text.fill(QChar(u'\0'));
    text.clear();
}

}  // namespace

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

std::optional<secret> ask_password() {
    QInputDialog dialog;
    dialog.setWindowTitle(QStringLiteral("PASSWORD"));
    dialog.setLabelText(QStringLiteral("Password:"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;

    QString text = dialog.textValue();
    QByteArray utf8 = text.toUtf8();
    secret password(utf8.constData(), utf8.constData() + utf8.size());
    OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
    wipe(text);
    dialog.setTextValue(QString());
    return password;
}

void build_tabs(codes_window& w) {
    auto* layout = new QVBoxLayout(w.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    w.tabs = new QTabWidget(w.window.get());
    layout->addWidget(w.tabs);
    w.tabs->tabBar()->setFont(w.tab_font);
    w.tabs->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 100px; min-height: 60px; padding: 0 24px; }"));

    w.codes_tab = new QWidget;
    auto* codes_layout = new QVBoxLayout(w.codes_tab);
    codes_layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(w.codes_tab);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* frame = new QWidget;
    w.rows = new QVBoxLayout(frame);
    w.rows->setSpacing(0);
    w.rows->addStretch(1);  // keeps the rows at the top; rows go in before it
    scroll->setWidget(frame);
    codes_layout->addWidget(scroll);

    w.settings_tab = new QWidget;
    w.tabs->addTab(w.codes_tab, QStringLiteral("Codes"));
    w.tabs->addTab(w.settings_tab, QStringLiteral("Settings"));
    build_settings_tab(w);
}

void make_labels(codes_window& w) {
    QWidget* frame = w.rows->parentWidget();
    for (std::size_t i = 0; i < w.lines_of_file.size(); ++i) {
        auto* row = new QWidget(frame);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, ROW_PADDING, 0, ROW_PADDING);
        column->setSpacing(2 * ROW_PADDING);

        auto* name = new QLabel(QStringLiteral("Error loading this account's name."), row);
        name->setFont(w.account_name_font);
        name->setTextFormat(Qt::PlainText);
        column->addWidget(name, 0, Qt::AlignLeft);

        auto* code = new QLabel(QStringLiteral("Error loading this code."), row);
        code->setFont(w.code_font);
        code->setTextFormat(Qt::PlainText);
        column->addWidget(code, 0, Qt::AlignRight);

        auto* copy = new QPushButton(QStringLiteral("COPY"), row);
        copy->setFont(w.account_name_font);
        column->addWidget(copy, 0, Qt::AlignRight);
        QObject::connect(copy, &QPushButton::clicked, [&w, i] { copy_code(w, i); });

        w.rows->insertWidget(w.rows->count() - 1, row);
        w.account_name_labels.push_back(name);
        w.code_labels.push_back(code);
        w.copy_buttons.push_back(copy);
    }
}

void load_account_names(codes_window& w) {
    w.entries = load_entries(w.lines_of_file);
    for (std::size_t i = 0; i < w.entries.size(); ++i) {
        w.account_name_labels[i]->setText(QString::fromStdString(w.entries[i].account_name));
    }
}

void update_code_labels(codes_window& w) {
    const std::vector<std::string> codes = codes_at(w.entries, w.clock());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const QString code = QString::fromLatin1(codes[i].data(), static_cast<qsizetype>(codes[i].size()));
        // Setting an unchanged text would still re-lay out the label; skip it.
        if (w.code_labels[i]->text() != code) w.code_labels[i]->setText(code);
    }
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
    clipboard->setText(w.code_labels.at(i)->text());
    QCoreApplication::processEvents();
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
    load_account_names(w);
    update_code_labels(w);
    return 0;
}

}  // namespace velmora
