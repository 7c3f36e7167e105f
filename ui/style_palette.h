#pragma once
// The toolkit's style palette, which the standard scroll view and the attribution badge read.
// The program's scheme is set as the application palette (the desktop's scheme is read apart,
// before the window exists). UI thread only.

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

    // Replaces the application palette with the dark or the light scheme; from then on the
    // palette follows the program, not the system.
    Q_INVOKABLE void setScheme(bool dark);
};

}  // namespace vesnel::ui
