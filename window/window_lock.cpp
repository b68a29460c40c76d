/*
 * Builds a window's lock page and keeps the locked or unlocked state. The constructor lays out a
 * hidden page with a title, a password field, a hidden message label and an Unlock button. It also
 * routes Ctrl+L and the lock_watch callback to lock(). lock() first clears menus and modal
 * dialogs, then sets the flag, emits `locked` and shows the page. try_unlock() hands the typed
 * password to the opener and only on success clears the flag, hides the page and emits `unlocked`;
 * `locked_` makes each call a no-op in the wrong state.
 */
#include "window/window_lock.h"

#include "window/appearance.h"
#include "window/assets.h"
#include "window/lock_watch.h"
#include "window/secret_text.h"

#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace velmora {
namespace {

// "Wrong password" and the like; darker or lighter as the background needs to stay readable.
const QColor MESSAGE_COLOUR(0xb3, 0x26, 0x1e);

// Menus and dialogs open over the window go with the lock. Each dialog is
// cancelled, so the action that opened it ends without a change once the lock
// has returned control to it.
void close_open_dialogs() {
    while (QWidget* popup = QApplication::activePopupWidget()) {
        // A popup that refuses to close would stay the active popup, so the loop stops rather than
        // spin on it.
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
        // When reject or close left the same widget modal, it won't go, so further passes would
        // only repeat on it.
        if (QApplication::activeModalWidget() == modal) break;
    }
}

}  // namespace

window_lock::window_lock(QWidget* window, opener open)
    : QObject(window), open_(std::move(open)) {
    page_ = new QWidget(window);
    page_->setObjectName(QStringLiteral("lock_page"));
    auto* column = new QVBoxLayout(page_);
    column->addStretch(1);
    auto* title = new QLabel(QStringLiteral("Locked"), page_);
    title->setFont(roboto(ACCOUNT_NAME_FONT_PX));
    column->addWidget(title, 0, Qt::AlignHCenter);
    field_ = new QLineEdit(page_);
    field_->setObjectName(QStringLiteral("unlock_password"));
    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(QStringLiteral("Password"));
    field_->setAccessibleName(QStringLiteral("Password"));
    field_->setAccessibleDescription(QStringLiteral("Type the store's password to unlock"));
    field_->setFont(roboto(ISSUER_FONT_PX));
    field_->setFixedWidth(360);
    column->addWidget(field_, 0, Qt::AlignHCenter);
    message_ = new QLabel(page_);
    message_->setObjectName(QStringLiteral("wrong_password"));
    message_->setTextFormat(Qt::PlainText);
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, readable_colour(MESSAGE_COLOUR, palette.color(QPalette::Window)));
    message_->setPalette(palette);
    message_->hide();
    column->addWidget(message_, 0, Qt::AlignHCenter);
    auto* unlock = new QPushButton(QStringLiteral("Unlock"), page_);
    unlock->setObjectName(QStringLiteral("unlock"));
    title->setBuddy(field_);
    unlock->setFont(roboto(ISSUER_FONT_PX));
    column->addWidget(unlock, 0, Qt::AlignHCenter);
    column->addStretch(1);
    page_->hide();
    connect(unlock, &QPushButton::clicked, this, &window_lock::try_unlock);
    connect(field_, &QLineEdit::returnPressed, this, &window_lock::try_unlock);

    auto* lock_now = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), window);
    connect(lock_now, &QShortcut::activated, this, &window_lock::lock);
    // The watch's string argument is ignored: any trigger it reports locks the same way.
    watch_ = new lock_watch([this](const QString&) { lock(); }, this);
}

void window_lock::set_idle_limit(int milliseconds) { watch_->set_idle_limit(milliseconds); }

void window_lock::lock() {
    // The shortcut and the watch can both fire while locked; returning early keeps `locked` from
    // going out twice.
    if (locked_) return;
    close_open_dialogs();
    locked_ = true;
    emit locked();
    message_->hide();
    page_->show();
    field_->setFocus(Qt::OtherFocusReason);
}

void window_lock::try_unlock() {
    if (!locked_) return;
    // The text is taken out and the field cleared before the opener runs, so a failed attempt
    // leaves no password in the field.
    const secret password = take_secret(field_->text());
    field_->clear();
    // A fault keeps the lock in place: the flag stays set, the page stays up and the reason shows
    // under the field.
    if (const std::optional<QString> fault = open_(view(password))) {
        message_->setText(*fault);
        message_->show();
        field_->setFocus(Qt::OtherFocusReason);
        return;
    }
    locked_ = false;
    message_->hide();
    page_->hide();
    emit unlocked();
}

}  // namespace velmora
