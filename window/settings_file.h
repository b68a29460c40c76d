// The user's settings file, velmora/velmora.conf under the configuration
// folder ($XDG_CONFIG_HOME, else ~/.config): the idle time before the lock,
// whether a copied code is cleared, the desktop face's window place. Nothing
// in it is secret. A settings file that is there but isn't a regular file (a
// FIFO, a device, a folder) is never opened: reading one could wait for ever.
#pragma once

#include <QString>
#include <QVariant>

namespace velmora {

// Where the settings file is.
QString settings_path();

// The value kept under `key` ("lock/after_minutes"), or `fallback` when none is
// kept or the settings file isn't a regular file.
QVariant read_setting(const QString& key, const QVariant& fallback = {});

// Keeps `value` under `key`, written to disk before this returns; nothing when
// the settings file is there but isn't a regular file.
void write_setting(const QString& key, const QVariant& value);

}  // namespace velmora
