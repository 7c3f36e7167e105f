#pragma once
// The toolkit's style palette, which the standard scroll view and the attribution badge read.
// Qt 6.4 has no colour-scheme API: the system scheme is read from the palette (dark when the
// window text is lighter than the window), and the program's scheme is set as the application
// palette. UI thread only.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vesnel::ui {

class StylePalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit StylePalette(QObject* parent = nullptr);

    // Whether the palette the system gave the application is a dark one.
    Q_INVOKABLE bool systemIsDark() const;
    // Replaces the application palette with the dark or the light scheme; from then on the
    // palette follows the program, not the system.
    Q_INVOKABLE void setScheme(bool dark);
};

}  // namespace vesnel::ui
