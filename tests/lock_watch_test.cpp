// What locks the window: idleness, and the desktop's screen-lock signals sent
// on the private session bus this test runs under (dbus-run-session).
#include "window/lock_watch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Processes events until `done` holds or `ms` pass; the time only keeps a
// failing test from hanging.
template <class Condition>
bool wait_for(Condition done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

int send_signal(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("dbus-send"), QStringList{QStringLiteral("--session"),
                                                                       QStringLiteral("--type=signal")} + arguments);
}

}  // namespace

TEST(LockWatch, ScreenSaverSignalsLockOnlyWhenTheScreenLocks) {
    std::vector<QString> reasons;
    lock_watch watch([&](const QString& reason) { reasons.push_back(reason); });
    ASSERT_TRUE(watch.watches_the_desktop()) << "no session bus: run under dbus-run-session";

    struct signal_case {
        const char* rule;
        QStringList arguments;
        bool locks;
    };
    const std::vector<signal_case> table = {
        {"freedesktop screen saver turns on",
         {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:true"}, true},
        {"freedesktop screen saver turns off",
         {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:false"}, false},
        {"KDE's path", {"/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:true"}, true},
        {"GNOME screen saver", {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.ActiveChanged", "boolean:true"}, true},
        {"another interface's signal", {"/org/freedesktop/ScreenSaver", "org.example.Other.ActiveChanged", "boolean:true"},
         false},
    };
    for (const signal_case& row : table) {
        SCOPED_TRACE(row.rule);
        reasons.clear();
        ASSERT_EQ(send_signal(row.arguments), 0);
        // A marker signal sent after it: once the marker is seen, the first was handled too.
        ASSERT_EQ(send_signal({"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.ActiveChanged", "boolean:true"}), 0);
        ASSERT_TRUE(wait_for([&] { return !reasons.empty() && reasons.back() == "screen locked" &&
                                          reasons.size() == (row.locks ? 2u : 1u); }, 5000))
            << reasons.size();
    }
}

// Idleness is measured by the watch's clock, so the limit is checked at fixed
// instants: input every 100 ms keeps it off, and it locks once the limit has
// passed since the last input, not since the limit was set.
TEST(LockWatch, IdleLocksOnceTheLimitHasPassedSinceTheLastInput) {
    std::int64_t now = 0;
    std::vector<QString> reasons;
    lock_watch watch([&](const QString& reason) { reasons.push_back(reason); }, nullptr, [&now] { return now; });
    QWidget window;
    window.show();
    watch.set_idle_limit(300);
    for (int i = 1; i <= 10; ++i) {
        now = i * 100;
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
        QApplication::sendEvent(&window, &key);
        watch.check_idle();
    }
    now = 1299;  // 299 ms after the last key
    watch.check_idle();
    EXPECT_TRUE(reasons.empty());
    now = 1300;
    watch.check_idle();
    EXPECT_EQ(reasons, std::vector<QString>{"idle"});
    // A pointer movement counts as input too.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    now = 1500;
    watch.check_idle();
    EXPECT_EQ(reasons.size(), 1u);
    // Never: no time without input locks.
    watch.set_idle_limit(0);
    now = 1000000;
    watch.check_idle();
    EXPECT_EQ(reasons.size(), 1u);
}

// The watch's own timer does the checking, on the system's clock.
TEST(LockWatch, ItsTimerLocksWhenLeftAlone) {
    int locks = 0;
    lock_watch watch([&](const QString&) { ++locks; });
    watch.set_idle_limit(50);
    EXPECT_TRUE(wait_for([&] { return locks == 1; }));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
