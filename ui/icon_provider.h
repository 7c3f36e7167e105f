#pragma once
// The embedded line icons as images, recoloured in C++: the software scene graph runs no
// shaders, so a colourising effect in the markup would draw nothing.

#include <QHash>
#include <QQuickImageProvider>
#include <QString>
#include <memory>

class QSvgRenderer;

namespace vesnel::ui {

// Serves "image://icon/NAME/RRGGBB": the icon NAME (for example "icon-play") drawn at the
// requested size (the item's size times the device pixel ratio, as Image's sourceSize is
// scaled by it), its aspect kept, every drawn pixel replaced by the colour (source-in), so
// the colour written in the SVG never shows. An unknown name or colour gives a transparent
// image. UI thread only (synchronous requests).
class IconProvider final : public QQuickImageProvider {
public:
    IconProvider();
    ~IconProvider() override;
    QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

private:
    QSvgRenderer* renderer(const QString& name);
    QHash<QString, std::shared_ptr<QSvgRenderer>> renderers_;  // parsed once per icon
};

}  // namespace vesnel::ui
