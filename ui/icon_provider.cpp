/*
 * Renders named SVG icons from the resource tree into images and recolours them with one solid
 * colour. requestImage splits the id into a name and a hex colour, then sizes the image. It draws
 * the icon centred through a renderer cached per name, then fills with source-in so only drawn
 * pixels keep their alpha and take the colour.
 */
#include "icon_provider.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace vesnel::ui {
namespace {

constexpr int default_edge = 24;

}  // namespace

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
IconProvider::~IconProvider() = default;

QSvgRenderer* IconProvider::renderer(const QString& name) {
    auto found = renderers_.find(name);
    if (found != renderers_.end()) return found->get();
    const QString file = QStringLiteral(":/qt/qml/player/icons/%1.svg").arg(name);
    std::shared_ptr<QSvgRenderer> svg;
    if (QFile::exists(file)) svg = std::make_shared<QSvgRenderer>(file);
    if (svg && !svg->isValid()) svg.reset();
    // Missing and invalid files are cached as empty pointers too, so a bad name is looked up on
    // disk only once.
    renderers_.insert(name, svg);
    return svg.get();
}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
    const int slash = id.indexOf(u'/');
    const QString name = slash < 0 ? id : id.left(slash);
    // Without a slash the colour is invalid, so the image stays transparent.
    const QColor colour = slash < 0 ? QColor() : QColor(u'#' + id.mid(slash + 1));

    QSize edge = requested_size;
    // A requested 0×32 becomes 32×32, and 0×0 becomes 24×24.
    if (edge.width() <= 0 && edge.height() <= 0) edge = QSize(default_edge, default_edge);
    if (edge.width() <= 0) edge.setWidth(edge.height());
    if (edge.height() <= 0) edge.setHeight(edge.width());

    QImage image(edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer* svg = renderer(name);
    if (svg && colour.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Fit the view box into the square, centred, keeping its proportions.
        QSizeF box = svg->viewBoxF().size();
        if (box.isEmpty()) box = QSizeF(default_edge, default_edge);
        const QSizeF fitted = box.scaled(QSizeF(edge), Qt::KeepAspectRatio);
        const QRectF target(QPointF((edge.width() - fitted.width()) / 2, (edge.height() - fitted.height()) / 2),
                            fitted);
        svg->render(&painter, target);
        // Source-in keeps each pixel's alpha from the icon and takes its colour from the fill.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    if (size) *size = edge;
    return image;
}

}  // namespace vesnel::ui
