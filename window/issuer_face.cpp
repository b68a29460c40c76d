#include "window/issuer_face.h"

#include "window/appearance.h"

#include <QFont>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora {
namespace {

// How bright and how coloured the monograms' grounds start; they darken from there as white letters need.
constexpr double MONOGRAM_SATURATION = 0.55;
constexpr double MONOGRAM_LIGHTNESS = 0.45;

bool starts_word(const QString& text, qsizetype at) {
    return at == 0 || !text.at(at - 1).isLetterOrNumber();
}

}  // namespace

QString monogram_letters(const QString& issuer) {
    // Where initials may come from: each word's first letter, and a capital inside a word ("GitHub").
    std::vector<qsizetype> starts;
    for (qsizetype i = 0; i < issuer.size(); ++i) {
        const QChar c = issuer.at(i);
        if (!c.isLetterOrNumber()) continue;
        if (starts_word(issuer, i) || (c.isUpper() && !issuer.at(i - 1).isUpper())) starts.push_back(i);
    }
    if (starts.empty()) return QString();
    QString letters = issuer.at(starts.front()).toUpper();
    // The second: the next capital ("Bank of Ireland": "BI"), else the next word's first.
    const auto capital = std::find_if(starts.begin() + 1, starts.end(), [&issuer](qsizetype at) {
        return issuer.at(at).isUpper();
    });
    if (capital != starts.end()) letters += issuer.at(*capital);
    else if (starts.size() > 1) letters += issuer.at(starts[1]).toUpper();
    return letters;
}

QColor monogram_colour(const QString& issuer) {
    // FNV-1a over the folded name: stable between runs and machines, unlike qHash.
    std::uint32_t hash = 2166136261u;
    for (const QChar c : issuer.toCaseFolded()) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    const QColor start = QColor::fromHslF(static_cast<float>(hash % 360) / 360.0f,
                                          static_cast<float>(MONOGRAM_SATURATION),
                                          static_cast<float>(MONOGRAM_LIGHTNESS));
    return readable_colour(start.toRgb(), monogram_ink());
}

QColor monogram_ink() { return QColor(Qt::white); }

void paint_issuer_face(QPainter& painter, const QRect& where, const QString& issuer, const icon_finder& icons) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage icon = icons ? icons(issuer) : QImage();
    if (!icon.isNull()) {
        const QSize fitted = icon.size().scaled(where.size(), Qt::KeepAspectRatio);
        const QRect target(where.left() + (where.width() - fitted.width()) / 2,
                           where.top() + (where.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.drawImage(target, icon);
        painter.restore();
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(monogram_colour(issuer));
    painter.drawEllipse(where);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::max(1, where.height() * 2 / 5));
    painter.setFont(font);
    painter.setPen(monogram_ink());
    painter.drawText(where, Qt::AlignCenter, monogram_letters(issuer));
    painter.restore();
}

}  // namespace velmora
