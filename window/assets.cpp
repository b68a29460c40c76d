#include "window/assets.h"

#include "window/local_file.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

// An asset from ./assets in the working folder, or the copy built into the
// binary. The local file goes to the font and image decoders of the process
// about to hold every secret, so only one no one else can have put there counts.
QString asset(const char* name) {
    const QString local = QStringLiteral("assets/") + QString::fromUtf8(name);
    if (trusted_local_file(local.toStdString()) && QFileInfo(local).isReadable()) return local;
    return QStringLiteral(":/assets/") + QString::fromUtf8(name);
}

}  // namespace

void load_assets() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    QApplication::setWindowIcon(QIcon(asset("authenticator_icon.png")));
    QFontDatabase::addApplicationFont(asset("Roboto-Medium.ttf"));
}

double font_scale() {
    // Qt's own default font when the desktop sets none: 9 points, 12 pixels on a 96 DPI screen.
    constexpr double DEFAULT_FONT_PX = 12.0;
    const double system_px = QFontInfo(QApplication::font()).pixelSize();
    return std::clamp(system_px / DEFAULT_FONT_PX, MIN_FONT_SCALE, MAX_FONT_SCALE);
}

QFont roboto(int pixels) {
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels * font_scale()))));
    return font;
}

}  // namespace velmora
