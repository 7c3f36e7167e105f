#pragma once
// The queue as the window shows it: one row of three texts per queued track. The shell builds a
// new model for every queue it is sent and hands it to the window whole; the model is never
// edited afterwards. UI thread only.

#include <QAbstractListModel>
#include <QString>
#include <vector>

namespace vesnel::ui {

// One row, texts ready to show (the shell decides them, not the markup).
struct QueueRowData {
    QString artist;    // empty when unknown
    QString duration;  // time text, or an em dash when the length is unknown
    QString title;
    friend bool operator==(const QueueRowData&, const QueueRowData&) = default;
};

class QueueModel final : public QAbstractListModel {
    Q_OBJECT
    // The row count, for bindings: the model never changes, so neither does this.
    Q_PROPERTY(int count READ count CONSTANT)

public:
    enum Role { ArtistRole = Qt::UserRole + 1, DurationRole, TitleRole };

    explicit QueueModel(std::vector<QueueRowData> rows, QObject* parent = nullptr);

    int count() const { return int(rows_.size()); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<QueueRowData>& rows() const { return rows_; }

private:
    std::vector<QueueRowData> rows_;
};

}  // namespace vesnel::ui
