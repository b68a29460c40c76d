/*
 * Draws an account's otpauth URI as a QR code and shows it in a modal dialog. make_qr_dialog
 * encodes the URI with make_qr, picks a module size from the code's side and renders it with
 * qr_image into a label's pixmap. It ties the dialog's finished signal to wipe_picture, so the
 * pixmap is painted white and dropped once the dialog closes; show_qr_code builds the dialog and
 * runs it.
 */
#include "window/qr_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {
namespace {

// Paints over the picture `label` shows and drops it. Taken from the label
// first, the pixmap is no longer shared, so the painting reaches its pixels.
void wipe_picture(QLabel* label) {
    QPixmap picture = label->pixmap();
    label->clear();
    if (picture.isNull()) return;
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), Qt::white);
}

}  // namespace

QImage qr_image(const qr_matrix& code, int module_px) {
    // Example: a 21-module code at 12 px is (21 + 8) × 12 = 348 pixels a side.
    const int side = (code.size + 2 * QR_QUIET_MODULES) * module_px;
    QImage image(side, side, QImage::Format_Grayscale8);
    // Everything starts light, so the quiet zone and the light modules need no drawing.
    image.fill(255);
    for (int row = 0; row < code.size; ++row) {
        uchar* const line0 = image.scanLine((row + QR_QUIET_MODULES) * module_px);
        for (int column = 0; column < code.size; ++column) {
            if (!code.dark_at(row, column)) continue;
            // Format_Grayscale8 has one byte per pixel, so module_px bytes are one module's width
            // on this line.
            std::fill_n(line0 + (column + QR_QUIET_MODULES) * module_px, module_px, uchar{0});
        }
        // The module's first line is drawn; its other lines are copies of it.
        for (int y = 1; y < module_px; ++y) {
            // Copies only `side` bytes, the line's pixels, since a scan line can be padded past
            // them.
            std::copy_n(line0, side, image.scanLine((row + QR_QUIET_MODULES) * module_px + y));
        }
    }
    return image;
}

std::unique_ptr<qr_dialog> make_qr_dialog(QWidget* parent, const entry& account) {
    auto d = std::make_unique<qr_dialog>();
    d->dialog = std::make_unique<QDialog>(parent);
    QDialog& dialog = *d->dialog;
    dialog.setWindowTitle(QStringLiteral("QR code"));
    auto* layout = new QVBoxLayout(&dialog);

    QString name = QString::fromStdString(account.account_name);
    // With an issuer, the name reads as the issuer, a space, then the account name.
    if (!account.issuer.empty()) name = QString::fromStdString(account.issuer) + QChar(u' ') + name;
    auto* heading = new QLabel(name, &dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);

    d->code = new QLabel(&dialog);
    d->code->setObjectName(QStringLiteral("code"));
    d->code->setAlignment(Qt::AlignCenter);
    d->code->setAccessibleName(QStringLiteral("QR code of ") + name);
    {
        const qr_matrix code = make_qr(view(entry_uri(account)));
        // Aims at QR_SIDE_PX but never goes below QR_MIN_MODULE_PX: 29 modules with the quiet zone
        // give 360 / 29 = 12 px, while 65 give 5, which is raised to 6, so that code is drawn at
        // 390 px.
        const int module_px = std::max(QR_MIN_MODULE_PX, QR_SIDE_PX / (code.size + 2 * QR_QUIET_MODULES));
        QImage image = qr_image(code, module_px);
        d->code->setPixmap(QPixmap::fromImage(image));
        // Once the pixmap is made, the local image is painted light, so this buffer doesn't keep
        // the code past the block.
        image.fill(255);
    }
    layout->addWidget(d->code, 0, Qt::AlignHCenter);

    d->warning = new QLabel(QStringLiteral("Anyone who sees this code can copy the account."), &dialog);
    d->warning->setObjectName(QStringLiteral("warning"));
    d->warning->setAlignment(Qt::AlignHCenter);
    layout->addWidget(d->warning);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    QLabel* picture = d->code;
    // The label is the connection's context, so the call is dropped if the label is destroyed
    // first.
    QObject::connect(&dialog, &QDialog::finished, picture, [picture] { wipe_picture(picture); });
    return d;
}

void show_qr_code(QWidget* parent, const entry& account) {
    // The unique_ptr deletes the dialog, and with it its labels, when exec returns.
    const std::unique_ptr<qr_dialog> d = make_qr_dialog(parent, account);
    d->dialog->exec();
}

}  // namespace velmora
