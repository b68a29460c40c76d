#include "window/window.h"

#include "window/codes_window.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace velmora {
namespace {

constexpr int NO_DISPLAY = 70;

void say_no_display() {
    std::cerr << "velmora: no display to open the window on; in a terminal, velmora --list prints the codes\n";
}

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

QtMessageHandler qt_message_handler = nullptr;

// Qt ends the program with SIGABRT, after a fatal message, when none of its
// platforms starts: a display that is named but can't be reached, refuses us
// or has no plugin. While the application starts, that message ends the
// program with the status for no display instead; nothing is unlocked yet.
void on_qt_message_at_start(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        qt_message_handler(type, context, message);  // Qt's warnings name the display it tried
        return;
    }
    say_no_display();
    std::_Exit(NO_DISPLAY);
}

}  // namespace

int run_window(int argc, char** argv) {
    if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY") && !is_set("QT_QPA_PLATFORM")) {
        say_no_display();
        return NO_DISPLAY;
    }
    qt_message_handler = qInstallMessageHandler(on_qt_message_at_start);
    QApplication app(argc, argv);
    qInstallMessageHandler(qt_message_handler);
    QApplication::setApplicationName(QString::fromUtf8(app_name));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    codes_window::options how;
    how.desktop = std::any_of(argv + 1, argv + argc, [](const char* a) { return std::string_view(a) == "--desktop"; });
    codes_window w(how);
    if (const int status = w.open(); status != 0) return status;
    w.widget()->show();
    if (how.desktop) w.serve_desktop_search();
    QApplication::exec();
    w.finish();
    return 0;
}

}  // namespace velmora
