#include "window/lock_page.h"

#include "store/store.h"
#include "window/codes_window.h"
#include "window/lock_watch.h"
#include "window/settings_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <iterator>

namespace velmora {
namespace {

constexpr const char* LOCK_AFTER_KEY = "lock/after_minutes";
constexpr const char* CLEAR_CLIPBOARD_KEY = "clipboard/clear_after_copy";
constexpr int MINUTE_MS = 60 * 1000;

// Menus and dialogs open over the window go with the lock: what they show (a
// QR code, a secret being typed) must not outlast it. Each dialog is
// cancelled, so the action that opened it ends without a change once the lock
// has returned control to it.
void close_open_dialogs() {
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) break;
    }
    for (int left = 32; left > 0; --left) {  // a dialog that won't close doesn't hold the lock up
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        if (QApplication::activeModalWidget() == modal) break;
    }
}

// The field's text as a secret; the field is cleared and the copies Qt handed us wiped.
secret take_text(QLineEdit* field) {
    QString text = field->text();
    field->clear();
    QByteArray utf8 = text.toUtf8();
    secret out(utf8.constData(), utf8.constData() + utf8.size());
    OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
    text.detach();
    text.fill(QChar(u'\0'));
    return out;
}

// Opens the store with the field's password; on failure says so under the
// field, which is cleared and keeps the focus.
bool try_field(codes_window& w, QLineEdit* field, QLabel* message) {
    const secret password = take_text(field);
    try {
        w.store = open_store::unlock(STORE_PATH, view(password));
        message->hide();
        return true;
    } catch (const std::exception&) {
        message->setText(QString::fromUtf8(WRONG_PASSWORD));
        message->show();
        field->setFocus(Qt::OtherFocusReason);
        return false;
    }
}

QLabel* message_label(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("wrong_password"));
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xe7, 0x6f, 0x51));
    label->setPalette(palette);
    label->hide();
    return label;
}

}  // namespace

int lock_after_minutes() {
    bool ok = false;
    const int kept = read_setting(QString::fromLatin1(LOCK_AFTER_KEY)).toInt(&ok);
    const bool offered = std::find(std::begin(LOCK_AFTER_MINUTES), std::end(LOCK_AFTER_MINUTES), kept) !=
                         std::end(LOCK_AFTER_MINUTES);
    return ok && offered ? kept : DEFAULT_LOCK_AFTER_MINUTES;
}

void set_lock_after_minutes(int minutes) {
    write_setting(QString::fromLatin1(LOCK_AFTER_KEY), minutes);
}

bool clears_clipboard() { return read_setting(QString::fromLatin1(CLEAR_CLIPBOARD_KEY), true).toBool(); }

void set_clears_clipboard(bool clear) { write_setting(QString::fromLatin1(CLEAR_CLIPBOARD_KEY), clear); }

namespace {

// A masked field under its label, added to `layout`.
QLineEdit* password_field(QDialog& dialog, QVBoxLayout* layout, const QString& label, const char* name) {
    layout->addWidget(new QLabel(label, &dialog));
    auto* field = new QLineEdit(&dialog);
    field->setObjectName(QString::fromLatin1(name));
    field->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    return field;
}

// Runs `dialog` with its message line, then OK and Cancel, under what `layout`
// holds: Cancel rejects it, OK runs `check`, which accepts it or says why not.
// Whether it was accepted.
bool run_password_dialog(QDialog& dialog, QVBoxLayout* layout, QLabel* message, const std::function<void()>& check) {
    layout->addWidget(message);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, check);
    dialog.resize(360, dialog.sizeHint().height());
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

bool unlock_until_right(codes_window& w) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("PASSWORD"));
    auto* layout = new QVBoxLayout(&dialog);
    QLineEdit* field = password_field(dialog, layout, QStringLiteral("Password:"), "password");
    QLabel* message = message_label(&dialog);
    return run_password_dialog(dialog, layout, message, [&] {
        if (try_field(w, field, message)) dialog.accept();
    });
}

namespace {

// A new password typed twice in one dialog; whether w.store was created with it.
bool create_with_new_password(codes_window& w) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("New store"));
    auto* layout = new QVBoxLayout(&dialog);
    QLineEdit* first = password_field(dialog, layout, QStringLiteral("New password:"), "new_password");
    QLineEdit* second = password_field(dialog, layout, QStringLiteral("Repeat the password:"), "repeated_password");
    QLabel* message = message_label(&dialog);
    return run_password_dialog(dialog, layout, message, [&] {
        const secret password = take_text(first);
        const secret repeated = take_text(second);
        QString fault;
        if (password.empty()) {
            fault = QStringLiteral("Choose a password");
        } else if (password.size() > MAX_PASSWORD_BYTES) {
            // The same limit as on the command line, so no path sets a password another can't type.
            fault = QStringLiteral("A password is limited to %1 bytes").arg(MAX_PASSWORD_BYTES);
        } else if (view(password) != view(repeated)) {
            fault = QStringLiteral("The passwords differ");
        } else {
            try {
                w.store = open_store::create(STORE_PATH, view(password));
                message->hide();
                dialog.accept();
                return;
            } catch (const std::exception& e) {
                fault = QString::fromUtf8(e.what());
            }
        }
        message->setText(fault);
        message->show();
        first->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace

first_run create_store_first(codes_window& w) {
    QDialog page;
    page.setWindowTitle(QString::fromUtf8(app_name));
    auto* layout = new QVBoxLayout(&page);
    auto* text = new QLabel(QStringLiteral("There is no store in this folder yet."), &page);
    text->setFont(roboto(ISSUER_FONT_PX));
    layout->addWidget(text);
    first_run choice = first_run::cancelled;
    const auto add_choice = [&](const QString& label, first_run what) {
        auto* button = new QPushButton(label, &page);
        button->setFont(roboto(ISSUER_FONT_PX));
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, &page, [&page, &choice, what] {
            choice = what;
            page.accept();
        });
    };
    add_choice(QStringLiteral("Create a new store"), first_run::create_and_add);
    add_choice(QStringLiteral("Add from a file or QR code\u2026"), first_run::create_and_add_from_file);
    // Cancel in the password dialog goes back to the choice; only leaving the page ends.
    while (page.exec() == QDialog::Accepted) {
        if (create_with_new_password(w)) return choice;
    }
    return first_run::cancelled;
}

bool is_locked(const codes_window& w) { return w.lock_page != nullptr && !w.lock_page->isHidden(); }

void add_lock(codes_window& w) {
    w.lock_page = new QWidget(w.window.get());
    w.lock_page->setObjectName(QStringLiteral("lock_page"));
    auto* column = new QVBoxLayout(w.lock_page);
    column->addStretch(1);
    auto* title = new QLabel(QStringLiteral("Locked"), w.lock_page);
    title->setFont(roboto(ACCOUNT_NAME_FONT_PX));
    column->addWidget(title, 0, Qt::AlignHCenter);
    w.unlock_field = new QLineEdit(w.lock_page);
    w.unlock_field->setEchoMode(QLineEdit::Password);
    w.unlock_field->setPlaceholderText(QStringLiteral("Password"));
    w.unlock_field->setFont(roboto(ISSUER_FONT_PX));
    w.unlock_field->setFixedWidth(360);
    column->addWidget(w.unlock_field, 0, Qt::AlignHCenter);
    w.unlock_message = message_label(w.lock_page);
    column->addWidget(w.unlock_message, 0, Qt::AlignHCenter);
    w.unlock_button = new QPushButton(QStringLiteral("Unlock"), w.lock_page);
    w.unlock_button->setFont(roboto(ISSUER_FONT_PX));
    column->addWidget(w.unlock_button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    w.window->layout()->addWidget(w.lock_page);
    w.lock_page->hide();

    const auto unlock = [&w] {
        if (try_field(w, w.unlock_field, w.unlock_message)) {
            w.lock_page->hide();
            w.tabs->setCurrentWidget(w.codes_tab);
            w.tabs->show();
            build_rows(w);
            w.search->setFocus(Qt::OtherFocusReason);
        }
    };
    QObject::connect(w.unlock_button, &QPushButton::clicked, w.lock_page, unlock);
    QObject::connect(w.unlock_field, &QLineEdit::returnPressed, w.lock_page, unlock);

    // The idle time, chosen on the Settings tab under its other controls.
    auto* choice = new QWidget(w.settings_tab);
    auto* choice_line = new QHBoxLayout(choice);
    choice_line->addWidget(new QLabel(QStringLiteral("Lock after no use for"), choice));
    w.lock_after = new QComboBox(choice);
    for (const int minutes : LOCK_AFTER_MINUTES) {
        const QString text = minutes == 0   ? QStringLiteral("Never")
                             : minutes == 1 ? QStringLiteral("1 minute")
                                            : QStringLiteral("%1 minutes").arg(minutes);
        w.lock_after->addItem(text, minutes);
    }
    w.lock_after->setCurrentIndex(w.lock_after->findData(lock_after_minutes()));
    choice_line->addWidget(w.lock_after);
    choice_line->addStretch(1);
    auto* settings = qobject_cast<QVBoxLayout*>(w.settings_tab->layout());
    settings->insertWidget(settings->count() - 1, choice);  // above the closing stretch

    // Under it, whether a copied code leaves the clipboard after a while.
    w.clear_clipboard = new QCheckBox(QStringLiteral("Clear a copied code from the clipboard after %1 s")
                                          .arg((w.clipboard_clear_ms + 999) / 1000),
                                      w.settings_tab);
    w.clear_clipboard->setObjectName(QStringLiteral("clear_clipboard"));
    w.clear_clipboard->setChecked(clears_clipboard());
    auto* clear_line = new QHBoxLayout;
    clear_line->setContentsMargins(choice_line->contentsMargins());
    clear_line->addWidget(w.clear_clipboard);
    settings->insertLayout(settings->count() - 1, clear_line);
    QObject::connect(w.clear_clipboard, &QCheckBox::toggled, w.clear_clipboard, [&w](bool on) {
        set_clears_clipboard(on);
        if (!on && w.clipboard_clear != nullptr) w.clipboard_clear->stop();
    });

    auto* lock_now = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), w.window.get());
    QObject::connect(lock_now, &QShortcut::activated, [&w] { lock_window(w); });
    w.watch = new lock_watch([&w](const QString&) { lock_window(w); }, w.window.get());
    w.watch->set_idle_limit(lock_after_minutes() * MINUTE_MS);
    QObject::connect(w.lock_after, &QComboBox::currentIndexChanged, w.lock_after, [&w] {
        const int minutes = w.lock_after->currentData().toInt();
        set_lock_after_minutes(minutes);
        w.watch->set_idle_limit(minutes * MINUTE_MS);
    });
}

void lock_window(codes_window& w) {
    if (w.lock_page == nullptr || is_locked(w)) return;
    close_open_dialogs();
    if (w.refresh != nullptr) w.refresh->stop();
    // The row widgets go once control is back in the event loop: the lock may
    // come from inside one of their events.
    for (row_view& view : w.views) {
        view.widget->hide();
        view.widget->deleteLater();
    }
    w.views.clear();
    w.rows.clear();
    w.shown_rows.clear();
    w.store.close();
    clear_clipboard_if_ours(w);
    w.tabs->hide();
    w.unlock_message->hide();
    w.lock_page->show();
    w.unlock_field->setFocus(Qt::OtherFocusReason);
}

bool unlock_window(codes_window& w, std::string_view password) {
    w.unlock_field->setText(QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size())));
    w.unlock_button->click();
    return !is_locked(w);
}

}  // namespace velmora
