#include "window/window.h"

#include "window/codes_window.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <iostream>

namespace velmora {

int run_window(int argc, char** argv) {
    // Without a display Qt would abort; say what to do instead.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("QT_QPA_PLATFORM") == nullptr) {
        std::cerr << "velmora: no display to open the window on; in a terminal, velmora --list prints the codes\n";
        return 70;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(app_name));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    codes_window w;
    if (const int status = open_codes_window(w); status != 0) return status;
    w.window->show();
    QApplication::exec();
    return 0;
}

}  // namespace velmora
