#pragma once
// The fresh start's values and the window's size limits (common/defaults.h) as the markup binds
// them, so that no number of them is written twice.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "common/defaults.h"

namespace vesnel::ui {

class Defaults : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double volume READ volume CONSTANT)
    Q_PROPERTY(double windowWidth READ windowWidth CONSTANT)
    Q_PROPERTY(double windowHeight READ windowHeight CONSTANT)
    Q_PROPERTY(double minimumWidth READ minimumWidth CONSTANT)
    Q_PROPERTY(double minimumHeight READ minimumHeight CONSTANT)
    Q_PROPERTY(double maximumHeight READ maximumHeight CONSTANT)
    Q_PROPERTY(double compactMinimumWidth READ compactMinimumWidth CONSTANT)
    Q_PROPERTY(double compactHeight READ compactHeight CONSTANT)

public:
    using QObject::QObject;

    static double volume() { return kDefaultVolume; }
    static double windowWidth() { return kDefaultWindowWidth; }
    static double windowHeight() { return kDefaultWindowHeight; }
    static double minimumWidth() { return kMinWindowWidth; }
    static double minimumHeight() { return kMinWindowHeight; }
    static double maximumHeight() { return kMaxWindowHeight; }
    static double compactMinimumWidth() { return kCompactMinWindowWidth; }
    static double compactHeight() { return kCompactWindowHeight; }
};

}  // namespace vesnel::ui
