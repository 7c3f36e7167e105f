#pragma once
// What the attribution badge says about the toolkit: the version of the Qt the program runs
// on (the loaded library's, which may be newer than the headers it was built with).

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesnel::ui {

class ToolkitInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    explicit ToolkitInfo(QObject* parent = nullptr);

    // The running Qt's version, for example "6.4.2".
    QString version() const;
};

}  // namespace vesnel::ui
