#include "window/settings_tab.h"

#include "store/store.h"
#include "vault/transfer.h"
#include "window/codes_window.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace velmora {
namespace {

// Text inside a label's or button's body; the widgets themselves sit with no space between them.
constexpr int SETTINGS_FONT_PX = 18;
constexpr int HEADING_FONT_PX = 25;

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

// One masked question; nothing if it was cancelled.
std::optional<secret> ask(const QString& prompt) {
    QInputDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Transfer password"));
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(QLineEdit::Password);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return take_password(dialog);
}

void report_failure(codes_window& w, const QString& title, const std::string& reason) {
    std::cerr << "velmora: " << title.toStdString() << ": " << reason << '\n';
    QMessageBox::warning(w.window.get(), title, QString::fromStdString(reason));
}

// Runs one transfer under the transfer password with a wait cursor; a
// cancelled dialog ends it quietly, a failure is reported, never thrown.
template <class Transfer>
void run_transfer(codes_window& w, bool for_import, const QString& failure_title, Transfer transfer) {
    try {
        const std::optional<secret> password = transfer_password(for_import);
        if (!password) return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct cursor_guard {
            ~cursor_guard() { QApplication::restoreOverrideCursor(); }
        } guard;
        transfer(view(*password));
    } catch (const std::exception& e) {
        report_failure(w, failure_title, e.what());
    }
}

}  // namespace

QColor body_colour(const char* name) {
    if (std::strcmp(name, "transparent") == 0) return QColor(Qt::transparent);
    // X11's greys: "grayN" is N percent of full brightness.
    if (std::strncmp(name, "gray", 4) == 0 && name[4] != '\0') {
        const int percent = std::atoi(name + 4);
        const int level = (percent * 255 + 50) / 100;
        return QColor(level, level, level);
    }
    return QColor(QString::fromUtf8(name));
}

void build_settings_tab(codes_window& w) {
    auto* layout = new QVBoxLayout(w.settings_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(settings_label(w.settings_tab, "Operations", SETTINGS_LABEL_COLOUR, "black", HEADING_FONT_PX), 0, Qt::AlignLeft);
    layout->addWidget(settings_label(w.settings_tab,
                                     "Importing reads a codes file(unencrypted) from the installation location",
                                     "transparent", "palette(window-text)"),
                      0, Qt::AlignLeft);
    layout->addWidget(settings_label(w.settings_tab, "REQUIRES APP RESTART AFTER IMPORT", "red", "white"), 0,
                      Qt::AlignLeft);
    w.import_button = settings_button(w.settings_tab, "Import");
    layout->addWidget(w.import_button, 0, Qt::AlignLeft);
    layout->addWidget(settings_label(w.settings_tab,
                                     "Exporting saves a codes file(unencrypted!!!) to the installation location",
                                     "transparent", "palette(window-text)"),
                      0, Qt::AlignLeft);
    w.export_button = settings_button(w.settings_tab, "Export");
    layout->addWidget(w.export_button, 0, Qt::AlignLeft);
    layout->addStretch(1);

    QObject::connect(w.import_button, &QPushButton::clicked, [&w] { import_action(w); });
    QObject::connect(w.export_button, &QPushButton::clicked, [&w] { export_action(w); });
}

std::optional<secret> transfer_password(bool for_import) {
    if (const char* set = std::getenv(TRANSFER_PASSWORD_VARIABLE)) return make_secret(set);
    std::optional<secret> first =
        ask(for_import ? QStringLiteral("Transfer password to seal ./codes.txt with:")
                       : QStringLiteral("Transfer password of the store:"));
    if (!first || !for_import) return first;
    const std::optional<secret> second = ask(QStringLiteral("Repeat the transfer password:"));
    if (!second) return std::nullopt;
    if (*first != *second) throw store_error("the two transfer passwords differ");
    return first;
}

void import_action(codes_window& w) {
    const auto accounts = std::count_if(w.store.lines().begin(), w.store.lines().end(),
                                        [](const store_line& line) { return line.account.has_value(); });
    if (accounts > 0) {
        // Import seals ./codes.txt as the whole new store: say what goes, and that the password changes.
        const QString held = accounts == 1 ? QStringLiteral("1 account") : QStringLiteral("%1 accounts").arg(accounts);
        const QString text = QStringLiteral("The store holds %1. Import replaces the store with the accounts in "
                                            "./codes.txt, and the store will then open with the transfer password.\n\n"
                                            "Replace the store?")
                                 .arg(held);
        if (QMessageBox::question(w.window.get(), QStringLiteral("Replace the store?"), text,
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
    }
    run_transfer(w, true, QStringLiteral("Import failed"),
                 [](std::string_view password) { encrypt_file_with_password(PLAIN_PATH, password); });
}

void export_action(codes_window& w) {
    run_transfer(w, false, QStringLiteral("Export failed"),
                 [](std::string_view password) { decrypt_file_with_password(STORE_PATH, password); });
}

}  // namespace velmora
