/*
 * Builds a lookup from issuer names to pack icons. Pack zips are read under a size cap and parsed
 * by read_icon_pack, and apply maps each icon's issuer names to one shared entry holding its raw
 * bytes. load rebuilds the map from the kept zips; import_pack keeps a new pack under its uuid and
 * adds it on top. icon_for decodes an entry on its first request and keeps the result, a failed
 * decode included.
 */
#include "window/issuer_icons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <algorithm>
#include <stdexcept>

namespace velmora {
namespace {

// Trimmed, then case-folded, so " GitHub " and "github" find the same entry.
QString issuer_key(const QString& issuer) { return issuer.trimmed().toCaseFolded(); }

bool ends_with_ignoring_case(const std::string& name, std::string_view ending) {
    if (name.size() < ending.size()) return false;
    return std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The file at `path`, at most MAX_PACK_BYTES of it; icon_pack_error when larger.
std::string read_pack_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw icon_pack_error("the icon pack can't be opened");
    // Reading one byte past the cap tells an oversized file apart without reading all of it; a
    // file exactly at the cap passes.
    const QByteArray bytes = file.read(static_cast<qint64>(MAX_PACK_BYTES) + 1);
    if (static_cast<std::size_t>(bytes.size()) > MAX_PACK_BYTES) {
        throw icon_pack_error("the icon pack is larger than " + std::to_string(MAX_PACK_BYTES >> 20) + " MiB");
    }
    return bytes.toStdString();
}

// `icon` decoded and drawn into a PACK_ICON_PX square, or a null image.
QImage decode(const std::string& bytes, bool svg) {
    // The bytes aren't copied here, so `bytes` must outlive `data`; it does, since both live only
    // for this call.
    const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (svg) {
        QSvgRenderer renderer(data);
        if (!renderer.isValid()) return {};
        QImage image(PACK_ICON_PX, PACK_ICON_PX, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The aspect ratio is kept, so a non-square SVG isn't stretched; the transparent fill
        // shows around it.
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&painter);
        return image;
    }
    QImage image;
    if (!image.loadFromData(data, "PNG")) return {};
    return image.scaled(PACK_ICON_PX, PACK_ICON_PX, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

issuer_icons::issuer_icons(QString folder) : folder_(std::move(folder)) {
    if (folder_.isEmpty()) {
        folder_ = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velmora/icons");
    }
}

void issuer_icons::load() {
    // The map is cleared first, so a pack removed from the folder no longer answers.
    icons_.clear();
    const QDir dir(folder_);
    // Sorted by name, so later packs overwrite earlier ones for a shared issuer.
    for (const QFileInfo& kept : dir.entryInfoList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name)) {
        try {
            apply(read_icon_pack(read_pack_file(kept.filePath())));
        } catch (const icon_pack_error&) {
            // A kept pack that no longer reads is left out; the rows show monograms instead.
        }
    }
}

std::pair<QString, std::size_t> issuer_icons::import_pack(const QString& path) {
    // The pack is read and parsed before anything is written, so a pack that doesn't read leaves
    // both the folder and the map as they were.
    const std::string bytes = read_pack_file(path);
    icon_pack pack = read_icon_pack(bytes);
    if (!QDir().mkpath(folder_)) throw std::runtime_error("the folder for icon packs can't be made");
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a pack with
    // the same uuid is replaced either whole or not at all.
    QSaveFile kept(folder_ + QChar(u'/') + QString::fromStdString(pack.uuid) + QStringLiteral(".zip"));
    if (!kept.open(QIODevice::WriteOnly) ||
        kept.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !kept.commit()) {
        throw std::runtime_error("the icon pack can't be kept in " + folder_.toStdString());
    }
    // The name and count are taken before the pack is moved into apply.
    const QString name = QString::fromStdString(pack.name);
    const std::size_t count = pack.icons.size();
    apply(std::move(pack));
    return {name, count};
}

void issuer_icons::apply(icon_pack pack) {
    for (pack_icon& icon : pack.icons) {
        auto shared = std::make_shared<listed>();
        shared->svg = ends_with_ignoring_case(icon.filename, ".svg");
        shared->bytes = std::move(icon.bytes);
        for (const std::string& issuer : icon.issuers) {
            const QString key = issuer_key(QString::fromStdString(issuer));
            // Assignment replaces an earlier pack's entry for the same name; blank names are
            // skipped.
            if (!key.isEmpty()) icons_[key] = shared;
        }
    }
}

QImage issuer_icons::icon_for(const QString& issuer) const {
    const auto at = icons_.find(issuer_key(issuer));
    if (at == icons_.end()) return {};
    listed& icon = *at->second;
    // tried makes decoding happen once even when it fails. The const method changes the entry
    // through the shared_ptr.
    if (!icon.tried) {
        icon.tried = true;
        icon.decoded = decode(icon.bytes, icon.svg);
    }
    return icon.decoded;
}

}  // namespace velmora
