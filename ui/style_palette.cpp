#include "style_palette.h"

#include <QGuiApplication>
#include <QPalette>

namespace vesnel::ui {
namespace {

QPalette scheme_palette(bool dark) {
    // Window, text, base, button, highlight and the shades the Basic style draws scroll bars
    // and frames with; the program's own colours live in Theme.
    const QColor window = dark ? QColor(0x12, 0x17, 0x16) : QColor(0xf6, 0xf8, 0xf6);
    const QColor text = dark ? QColor(0xf0, 0xf5, 0xf0) : QColor(0x17, 0x29, 0x1c);
    const QColor base = dark ? QColor(0x1c, 0x24, 0x21) : QColor(0xff, 0xff, 0xff);
    const QColor mid = dark ? QColor(0x52, 0x62, 0x59) : QColor(0xa8, 0xb4, 0xab);
    const QColor accent = dark ? QColor(0xb9, 0xed, 0xc1) : QColor(0x28, 0x6b, 0x3e);
    QPalette palette(text, base.darker(dark ? 100 : 103), base.lighter(120), window.darker(130), mid, text,
                     text, base, window);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, dark ? QColor(0x18, 0x33, 0x20) : QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::PlaceholderText, mid);
    return palette;
}

}  // namespace

StylePalette::StylePalette(QObject* parent) : QObject(parent) {}

void StylePalette::setScheme(bool dark) { QGuiApplication::setPalette(scheme_palette(dark)); }

}  // namespace vesnel::ui
