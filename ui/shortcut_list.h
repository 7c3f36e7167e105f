#pragma once
// The shortcuts (shortcuts.h) as the settings page's table reads them: one row per cell, in the
// order the table lays them out, each shortcut's key text followed by what it does.

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace vesnel::ui {

class ShortcutList final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The cell's text, and whether it is a key text (else a description).
    enum Role { TextRole = Qt::UserRole + 1, IsKeyRole };

    explicit ShortcutList(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Cell {
        QString text;
        bool is_key;
    };
    std::vector<Cell> cells_;
};

}  // namespace vesnel::ui
