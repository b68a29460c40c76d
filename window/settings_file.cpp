#include "window/settings_file.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <iostream>

namespace velmora {
namespace {

// Whether the settings file may be opened: missing, or a regular file (after
// following links). Anything else is said once on standard error.
bool usable(const QString& path) {
    struct stat status{};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &status) != 0) {
        if (errno == ENOENT) return true;  // none yet: the first setting saved makes it
    } else if (S_ISREG(status.st_mode)) {
        return true;
    }
    static bool said = false;
    if (!said) {
        said = true;
        std::cerr << "velmora: " << name.constData()
                  << " is not a regular file; the settings are the defaults and none is saved\n";
    }
    return false;
}

}  // namespace

QString settings_path() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("velmora/velmora.conf"));
}

QVariant read_setting(const QString& key, const QVariant& fallback) {
    const QString path = settings_path();
    if (!usable(path)) return fallback;
    return QSettings(path, QSettings::IniFormat).value(key, fallback);
}

void write_setting(const QString& key, const QVariant& value) {
    const QString path = settings_path();
    if (!usable(path)) return;
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

}  // namespace velmora
