/*
 * Paints, over a transparent fill, the parts of the four corner squares that lie outside a rounded
 * rectangle in the outside colour, then strokes the rounded outline in the line colour. Each
 * setter repaints and emits changed() only when the value differs.
 */
#include "frame_corners.h"

#include <QPainter>
#include <QPainterPath>

namespace vesnel::ui {

FrameCorners::FrameCorners(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setFillColor(Qt::transparent);
}

void FrameCorners::setRadius(qreal radius) {
    if (radius == radius_) return;
    radius_ = radius;
    update();
    emit changed();
}

void FrameCorners::setOutside(const QColor& colour) {
    if (colour == outside_) return;
    outside_ = colour;
    update();
    emit changed();
}

void FrameCorners::setLine(const QColor& colour) {
    if (colour == line_) return;
    line_ = colour;
    update();
    emit changed();
}

void FrameCorners::paint(QPainter* painter) {
    const QRectF all(0, 0, width(), height());
    if (all.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(all, radius_, radius_);
    QPainterPath corners;
    const qreal r = radius_;
    // Each square has edge r at one corner of the item, so taking away the rounded rectangle
    // leaves only the bits beyond each arc.
    for (const QPointF& at : {all.topLeft(), QPointF(all.right() - r, 0), QPointF(0, all.bottom() - r),
                              QPointF(all.right() - r, all.bottom() - r)}) {
        corners.addRect(QRectF(at, QSizeF(r, r)));
    }
    painter->fillPath(corners.subtracted(rounded), outside_);
    painter->setPen(QPen(line_, 1));
    painter->setBrush(Qt::NoBrush);
    // The half-pixel inset puts the 1 px pen on whole pixels inside the item, and the radius
    // shrinks by the same half so the stroke follows the inset.
    painter->drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), radius_ - 0.5, radius_ - 0.5);
}

}  // namespace vesnel::ui
