/*
 * Puts copied codes on the system clipboard with a password-manager hint and takes them back
 * later. copy() remembers the code, sets a due time by the injected clock and starts a single-shot
 * timer. The timer runs take_back_if_due(), which waits again while the clock says time is left.
 * take_back() then clears the clipboard only if it still holds that code with the hint.
 * status_changed reports each copy and each clearing to the status line.
 */
#include "window/clipboard_keeper.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

namespace velmora {
namespace {

// Milliseconds on the system's monotonic clock, which no change of the time of day moves.
std::int64_t monotonic_ms() { return QDeadlineTimer::current().deadline(); }

}  // namespace

clipboard_keeper::clipboard_keeper(QObject* parent, std::function<std::int64_t()> clock, int clear_after_ms)
    : QObject(parent), clock_(clock ? std::move(clock) : monotonic_ms), clear_after_ms_(clear_after_ms) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &clipboard_keeper::take_back_if_due);
}

void clipboard_keeper::copy(const QString& code, const QString& account) {
    copied_ = code;
    auto* data = new QMimeData;
    data->setText(code);
    data->setData(QString::fromLatin1(PASSWORD_HINT_MIME), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data);
    if (clearing_) {
        // The due time is kept by the clock as well as in the timer, and a later copy moves it:
        // copied at 1000 ms with the default, the clear is due at 31000.
        due_ = clock_() + clear_after_ms_;
        timer_.start(clear_after_ms_);
        emit status_changed(QStringLiteral("Copied %1 \u2014 the clipboard clears in %2 s")
                                .arg(account)
                                .arg((clear_after_ms_ + 999) / 1000));
    } else {
        timer_.stop();
        emit status_changed(
            QStringLiteral("Copied %1 \u2014 the clipboard keeps it (clearing is off in Settings)").arg(account));
    }
}

void clipboard_keeper::set_clearing(bool on) {
    clearing_ = on;
    if (!on) timer_.stop();
}

void clipboard_keeper::take_back() {
    timer_.stop();
    if (copied_.isEmpty()) return;
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    if (now != nullptr && now->hasFormat(QString::fromLatin1(PASSWORD_HINT_MIME)) && now->text() == copied_) {
        if (QGuiApplication::platformName() == QLatin1String("wayland")) {
            // A Wayland compositor may keep a copy of a selection its owner
            // withdraws (Weston does); an empty one in its place leaves it nothing.
            QGuiApplication::clipboard()->setText(QString());
        } else {
            QGuiApplication::clipboard()->clear();
        }
    }
    copied_.clear();
    emit status_changed(QString());
}

void clipboard_keeper::take_back_if_due() {
    if (copied_.isEmpty() || !clearing_) return;
    const std::int64_t left = due_ - clock_();
    if (left > 0) {
        // The timer fired before the clock says the clear is due, so it waits the rest: fired at
        // 30990 with 31000 due, it starts again for 10 ms. The cap also keeps the value within an
        // int.
        timer_.start(static_cast<int>(std::min<std::int64_t>(left, clear_after_ms_)));
        return;
    }
    take_back();
}

}  // namespace velmora
