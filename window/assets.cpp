#include "window/assets.h"

#include "window/local_file.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>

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

QFont roboto(int pixels) {
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(pixels);
    return font;
}

}  // namespace velmora
