/*
 * Names the current folder for the user with the home folder as "~": with home /home/u, /home/u/x
 * becomes "~/x".
 */
#include "window/store_folder.h"

#include <QDir>

namespace velmora {

QString store_folder_text() {
    const QString folder = QDir::currentPath();
    const QString home = QDir::homePath();
    if (home != QLatin1String("/") && (folder == home || folder.startsWith(home + QChar(u'/')))) {
        return QChar(u'~') + folder.mid(home.size());
    }
    return folder;
}

}  // namespace velmora
