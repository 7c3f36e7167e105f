#include "queue_model.h"

#include <utility>

namespace vesnel::ui {

QString shown_artist(const QString& artist) {
    return artist.isEmpty() ? QStringLiteral("Unknown artist") : artist;
}

QueueModel::QueueModel(std::vector<QueueRowData> rows, QObject* parent)
    : QAbstractListModel(parent), rows_(std::move(rows)) {}

int QueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= rows_.size()) return {};
    const QueueRowData& row = rows_[std::size_t(index.row())];
    switch (role) {
        case ArtistRole: return row.artist;
        case DurationRole: return row.duration;
        case TitleRole: return row.title;
        case LabelRole: return index.row() == current_row_ ? QStringLiteral("\u25b6") : QString::number(index.row() + 1);
        case ArtistLineRole: return shown_artist(row.artist);
        default: return {};
    }
}

QHash<int, QByteArray> QueueModel::roleNames() const {
    return {{ArtistRole, "artist"},
            {DurationRole, "duration"},
            {TitleRole, "title"},
            {LabelRole, "label"},
            {ArtistLineRole, "artistLine"}};
}

void QueueModel::set_current_row(int row) {
    if (row == current_row_) return;
    const int previous = std::exchange(current_row_, row);
    for (const int changed : {previous, row}) {
        if (changed >= 0 && changed < count()) {
            const QModelIndex at = index(changed);
            emit dataChanged(at, at, {LabelRole});
        }
    }
}

}  // namespace vesnel::ui
