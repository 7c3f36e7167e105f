#include "rounded_image.h"

#include <QPainter>
#include <QtMath>
#include <QQuickWindow>

namespace vesnel::ui {

RoundedImage::RoundedImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void RoundedImage::setImage(const QImage& image) {
    // Covers arrive whole from the applier; a new image is a new picture, never the same one.
    image_ = image;
    masked_ = QImage();
    update();
    emit imageChanged();
}

void RoundedImage::setRadius(qreal radius) {
    if (radius == radius_) return;
    radius_ = radius;
    masked_ = QImage();
    update();
    emit radiusChanged();
}

void RoundedImage::paint(QPainter* painter) {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize target(qCeil(width() * ratio), qCeil(height() * ratio));
    if (masked_.size() != target) {
        // The middle of the picture scaled until it covers the item, kept only inside an
        // antialiased rounded square (a clip path would leave jagged corners).
        const QSize covering = image_.size().scaled(target, Qt::KeepAspectRatioByExpanding);
        const QImage scaled = image_.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        masked_ = QImage(target, QImage::Format_ARGB32_Premultiplied);
        masked_.fill(Qt::transparent);
        QPainter mask(&masked_);
        mask.setRenderHint(QPainter::Antialiasing);
        mask.setPen(Qt::NoPen);
        mask.setBrush(Qt::black);
        mask.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(target)), radius_ * ratio, radius_ * ratio);
        mask.setCompositionMode(QPainter::CompositionMode_SourceIn);
        mask.drawImage(QPointF((target.width() - covering.width()) / 2.0, (target.height() - covering.height()) / 2.0),
                       scaled);
    }
    painter->drawImage(QRectF(0, 0, width(), height()), masked_);
}

}  // namespace vesnel::ui
