#include "AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace {

QPixmap Draw(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x3a, 0x5f));
    painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.16, s * 0.16);

    // Eight inputs down the left, eight outputs along the top; dots mark the
    // crosspoints and one diagonal of routes is lit.
    const qreal margin = s * 0.16;
    const qreal step = (s - 2 * margin) / 7;
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            const bool lit = row == column;
            const qreal radius = lit ? step * 0.34 : step * 0.16;
            painter.setBrush(lit ? QColor(0x4c, 0xd9, 0x64) : QColor(0xa8, 0xc0, 0xd8));
            painter.drawEllipse(QPointF(margin + column * step, margin + row * step), radius, radius);
        }
    }
    return pixmap;
}

}  // namespace

QIcon AppIcon::Create()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(Draw(size));
    return icon;
}
