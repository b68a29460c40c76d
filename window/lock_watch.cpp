/*
 * Tells its owner, through the lock callback and a reason string, when to lock. Idleness is
 * measured by an event filter on the whole application, which notes the clock time of each input,
 * and by a single-shot timer that, on firing, either calls the callback or waits again for what
 * remains of the limit. Desktop events come over D-Bus: the screen savers' ActiveChanged on the
 * session bus, and on the system bus login1's PrepareForSleep and the Lock of the session found by
 * an asynchronous GetSessionByPID. listening_ holds whether any of those connections was made.
 */
#include "window/lock_watch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QEvent>

#include <algorithm>

#include <unistd.h>

namespace velmora {
namespace {

// Where desktops announce their screen saver: freedesktop's name at its own
// path and at KDE's, and GNOME's own.
struct screen_saver {
    const char* path;
    const char* interface;
};
// Each entry is connected on its own; the empty service name in the constructor takes the signal
// from any sender.
constexpr screen_saver SCREEN_SAVERS[] = {
    {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};

constexpr const char* LOGIN1 = "org.freedesktop.login1";

bool is_input(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            return true;
        default:
            return false;
    }
}

// Milliseconds on the system's monotonic clock, which no change of the time of day moves.
std::int64_t monotonic_ms() { return QDeadlineTimer::current().deadline(); }

}  // namespace

lock_watch::lock_watch(std::function<void(const QString& reason)> lock, QObject* parent,
                       std::function<std::int64_t()> clock)
    : QObject(parent), lock_(std::move(lock)), clock_(clock ? std::move(clock) : monotonic_ms) {
    // Single-shot: each firing of check_idle decides for itself whether to start again and for how
    // long.
    idle_.setSingleShot(true);
    last_input_ = clock_();
    connect(&idle_, &QTimer::timeout, this, &lock_watch::check_idle);
    QCoreApplication::instance()->installEventFilter(this);

    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        for (const screen_saver& saver : SCREEN_SAVERS) {
            // The |= keeps listening_ true once any one connect succeeds.
            listening_ |= session.connect(QString(), QString::fromLatin1(saver.path),
                                          QString::fromLatin1(saver.interface), QStringLiteral("ActiveChanged"),
                                          this, SLOT(screen_saver_active(bool)));
        }
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        listening_ |= system.connect(QString::fromLatin1(LOGIN1), QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                     QStringLiteral("PrepareForSleep"), this, SLOT(prepare_for_sleep(bool)));
        // Our login session's Lock signal comes from the session's own object.
        QDBusMessage ask = QDBusMessage::createMethodCall(QString::fromLatin1(LOGIN1),
                                                          QStringLiteral("/org/freedesktop/login1"),
                                                          QStringLiteral("org.freedesktop.login1.Manager"),
                                                          QStringLiteral("GetSessionByPID"));
        ask << static_cast<quint32>(::getpid());
        // The reply comes later, within 2000 ms; until then, or if it is an error, the session's
        // Lock signal is not heard.
        auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(ask, 2000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            const QDBusPendingReply<QDBusObjectPath> reply = *call;
            if (!reply.isError()) listen_to_session(reply.value().path());
            call->deleteLater();
        });
    }
}

lock_watch::~lock_watch() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

void lock_watch::listen_to_session(const QString& session_path) {
    listening_ |= QDBusConnection::systemBus().connect(QString::fromLatin1(LOGIN1), session_path,
                                                       QStringLiteral("org.freedesktop.login1.Session"),
                                                       QStringLiteral("Lock"), this, SLOT(session_lock()));
}

void lock_watch::set_idle_limit(int milliseconds) {
    // A negative limit counts as 0, which stops the timer.
    idle_limit_ = std::max(0, milliseconds);
    // Setting a limit restarts the count, so input before it does not shorten the first wait.
    last_input_ = clock_();
    if (idle_limit_ > 0) idle_.start(idle_limit_);
    else idle_.stop();
}

void lock_watch::check_idle() {
    if (idle_limit_ <= 0) return;
    // For example, with a limit of 60000 ms and the last input at 10000, a firing at 60000 finds
    // 50000 idle and waits 10000 more; at 70000 it finds 60000 and locks.
    const std::int64_t idle = clock_() - last_input_;
    if (idle >= idle_limit_) {
        lock_(QStringLiteral("idle"));  // the next input starts the wait again
        return;
    }
    idle_.start(static_cast<int>(idle_limit_ - idle));
}

bool lock_watch::eventFilter(QObject* watched, QEvent* event) {
    if (is_input(event->type()) && idle_limit_ > 0) {
        // Only the time is noted: the timer, when it fires, waits again for what is left.
        last_input_ = clock_();
        // After an idle lock the timer is left stopped, so the first input afterwards starts a
        // full wait.
        if (!idle_.isActive()) idle_.start(idle_limit_);
    }
    // Returning the base result passes every event on.
    return QObject::eventFilter(watched, event);
}

void lock_watch::screen_saver_active(bool active) {
    if (active) lock_(QStringLiteral("screen locked"));
}

void lock_watch::session_lock() { lock_(QStringLiteral("session locked")); }

void lock_watch::prepare_for_sleep(bool going) {
    if (going) lock_(QStringLiteral("going to sleep"));
}

}  // namespace velmora
