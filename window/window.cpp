#include "window/window.h"

#include "window/codes_window.h"

#include <QApplication>
#include <QWidget>

namespace velmora {

int run_window(int argc, char** argv) {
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
