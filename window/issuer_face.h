// The small picture at the start of each row that tells issuers apart at a
// glance: the issuer's icon from an icon pack when one matches, else a
// monogram, its initials on a colour chosen from its name.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <functional>

class QPainter;
class QRect;

namespace velmora {

// Up to two initials for `issuer` (the account name when there is no issuer),
// upper-cased: its first letter, then the next capital, at a word's start or
// inside one ("Bank of Ireland": "BI", "GitHub": "GH"), else the next word's
// first letter ("amazon web services": "AW"); one word, one initial ("Google":
// "G"). Empty for a name without a letter or digit.
QString monogram_letters(const QString& issuer);

// The colour behind `issuer`'s monogram: the same name (in any case) always
// gets the same colour, names spread over the hues, and white letters on it
// keep a contrast of at least 4.5:1.
QColor monogram_colour(const QString& issuer);

// The colour of a monogram's letters.
QColor monogram_ink();

// Finds the pack icon for an issuer name; a null image when none matches.
using icon_finder = std::function<QImage(const QString& issuer)>;

// Paints `issuer`'s face into the square `where`: its pack icon from `icons`
// (when given and it has one), scaled to fit, else its monogram: a disc with
// the initials in the painter's font, bold.
void paint_issuer_face(QPainter& painter, const QRect& where, const QString& issuer, const icon_finder& icons);

}  // namespace velmora
