#include "window/window.h"

#include "window/codes_window.h"
#include "window/one_instance.h"

#include <openssl/crypto.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>

namespace velmora {
namespace {

constexpr int NO_DISPLAY = 70;
constexpr int INSTANCE_UNAVAILABLE = 69;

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

// What the arguments after --desktop ask for. A link is copied out and wiped
// from the arguments, so it shows in the process list no longer than it must.
window_request desktop_request(int argc, char** argv) {
    window_request request;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--desktop") continue;
        window_request asked = request_from_argument(argument);
        if (asked.what == window_request::kind::open_link) OPENSSL_cleanse(argv[i], argument.size());
        if (asked.what != window_request::kind::show) request = std::move(asked);
    }
    return request;
}

}  // namespace

int run_window(int argc, char** argv) {
    if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY") && !is_set("QT_QPA_PLATFORM")) {
        say_no_display();
        return NO_DISPLAY;
    }
    codes_window::options how;
    how.desktop = std::any_of(argv + 1, argv + argc, [](const char* a) { return std::string_view(a) == "--desktop"; });
    window_request request;
    if (how.desktop) request = desktop_request(argc, argv);
    qt_message_handler = qInstallMessageHandler(on_qt_message_at_start);
    QApplication app(argc, argv);
    qInstallMessageHandler(qt_message_handler);
    QApplication::setApplicationName(QString::fromUtf8(app_name));
    QApplication::setDesktopFileName(QString::fromLatin1(APP_ID));
    // The desktop face runs once per user: a second start hands its request
    // to the first and ends. Plain velmora stays a process of its own.
    std::unique_ptr<one_instance> instance;
    if (how.desktop) {
        instance = std::make_unique<one_instance>(QString::fromLatin1(APP_ID));
        if (instance->another_runs()) {
            try {
                instance->hand_over(request);
                return 0;
            } catch (const instance_error& fault) {
                std::cerr << "velmora: " << fault.what() << '\n';
                return INSTANCE_UNAVAILABLE;
            }
        }
        if (request.what == window_request::kind::lock) {
            std::cerr << "velmora: no Velmora window is open; nothing to lock\n";
            return 0;
        }
    }
    codes_window w(how);
    if (instance) {
        QObject::connect(instance.get(), &one_instance::requested, &w,
                         [&w](const std::shared_ptr<window_request>& asked) {
                             // After the asker has had its answer: what follows may wait for the user.
                             QTimer::singleShot(0, &w, [&w, asked] { w.follow(std::move(*asked)); });
                         });
        w.follow(std::move(request));  // carried out once the window is open and unlocked
    }
    if (const int status = w.open(); status != 0) return status;
    w.widget()->show();
    if (how.desktop) w.serve_desktop_search();
    QApplication::exec();
    w.finish();
    return 0;
}

}  // namespace velmora
