#pragma once
// How much of a long text a line of the window is given. A line that elides lays out all of the
// string it holds, every time it lays out, and Qt 6.4 keeps no glyph cache for colour emoji
// fonts (bitmap fonts scaled to size): each emoji of the string has its picture decoded again
// for every layout. A line is therefore handed only the start of its text that its width can
// show, and still elides that start itself. UI thread only.

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesnel::ui {

// The start of `text`, in whole grapheme clusters, that measures at least `width` plus a line's
// height in `font`: eliding it at `width` or less shows what eliding the whole of `text` shows.
// `text` itself when it is not that wide. Only the start is measured (each kind of cluster once
// on its own, then the runs of letters between the emoji as wholes), never the rest. When the
// whole text reads right to left but the start has no strong character of its own (a row of
// emoji before a Hebrew title), the first right-to-left character of the rest follows the start,
// where eliding drops it, so that the line takes the whole text's direction.
QString shown_start(const QString& text, qreal width, const QFont& font);

// shown_start for the markup: TextFit.start(text, width, font).
class TextFit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString start(const QString& text, qreal width, const QFont& font) const {
        return shown_start(text, width, font);
    }
};

}  // namespace vesnel::ui
