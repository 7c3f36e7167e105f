#include "queue_model.h"

namespace vesnel::ui {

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
        default: return {};
    }
}

QHash<int, QByteArray> QueueModel::roleNames() const {
    return {{ArtistRole, "artist"}, {DurationRole, "duration"}, {TitleRole, "title"}};
}

}  // namespace vesnel::ui
