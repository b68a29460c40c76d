// The icon packs the user imported: kept as their zip files under the user's
// data folder ($XDG_DATA_HOME/velmora/icons/UUID.zip), read at start, and
// asked for the icon of an issuer name (any case, spaces around it ignored).
// An icon is decoded (PNG, SVG) the first time a row asks for it.
#pragma once

#include "icons/icon_pack.h"

#include <QImage>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

namespace velmora {

// The side, in pixels, pack icons are decoded at.
inline constexpr int PACK_ICON_PX = 96;

class issuer_icons {
public:
    // The packs kept in `folder`: the user's data folder's velmora/icons unless given.
    explicit issuer_icons(QString folder = QString());

    // Reads every pack kept; one that no longer reads is left out. The packs
    // are applied in the order of their file names; an issuer in two packs
    // gets the icon read last.
    void load();

    // Reads the pack file at `path` and, when it reads, keeps a copy in the
    // folder (replacing a pack of the same uuid) and applies it. Returns the
    // pack's name and how many icons it brought. Throws icon_pack_error for a
    // pack that doesn't read, std::runtime_error when it can't be kept.
    std::pair<QString, std::size_t> import_pack(const QString& path);

    // The icon for `issuer`, or a null image when no pack has one (or it
    // doesn't decode).
    QImage icon_for(const QString& issuer) const;

    std::size_t size() const { return icons_.size(); }
    const QString& folder() const { return folder_; }

private:
    void apply(icon_pack pack);

    struct listed {
        std::string bytes;
        bool svg = false;
        QImage decoded;
        bool tried = false;
    };
    QString folder_;
    // By issuer name, case-folded and trimmed; the issuers of one icon share it.
    std::unordered_map<QString, std::shared_ptr<listed>> icons_;  // by issuer name, case-folded and trimmed
};

}  // namespace velmora
