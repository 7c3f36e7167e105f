#pragma once
// A rounded frame's line and what lies outside its corners, painted above the frame's content:
// the software scene graph clips only to rectangles, so rows scrolled under a rounded corner
// would otherwise show square. Only the four corner squares and the line are painted.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vesnel::ui {

class FrameCorners : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)
    // The colour around the frame (the window's background).
    Q_PROPERTY(QColor outside READ outside WRITE setOutside NOTIFY changed)
    // The frame's 1 px line.
    Q_PROPERTY(QColor line READ line WRITE setLine NOTIFY changed)

public:
    explicit FrameCorners(QQuickItem* parent = nullptr);

    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    QColor outside() const { return outside_; }
    void setOutside(const QColor& colour);
    QColor line() const { return line_; }
    void setLine(const QColor& colour);

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    qreal radius_ = 0;
    QColor outside_;
    QColor line_;
};

}  // namespace vesnel::ui
