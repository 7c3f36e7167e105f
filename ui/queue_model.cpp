#include "queue_model.h"

#include "common/display_text.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace vesnel::ui {

QString shown_artist(const QString& artist) {
    return artist.isEmpty() ? QStringLiteral("Unknown artist") : artist;
}

QString isolated(const QString& text) { return QString::fromStdString(vesnel::isolated(text.toStdString())); }

namespace {

// Which of `values` form a longest strictly ascending run (not necessarily adjacent).
std::vector<bool> longest_ascending(const std::vector<std::size_t>& values) {
    std::vector<std::size_t> tails;  // index of the smallest last value of an ascending run of each length
    std::vector<std::size_t> before(values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](std::size_t t, std::size_t v) { return values[t] < v; });
        if (at != tails.begin()) before[i] = *(at - 1);
        if (at == tails.end()) {
            tails.push_back(i);
        } else {
            *at = i;
        }
    }
    std::vector<bool> in_run(values.size(), false);
    for (std::size_t i = tails.empty() ? values.size() : tails.back(); i < values.size(); i = before[i]) {
        in_run[i] = true;
    }
    return in_run;
}

template <class V>
auto at(V& v, std::size_t i) {
    return v.begin() + std::ptrdiff_t(i);
}

}  // namespace

QueueModel::QueueModel(QObject* parent)
    : QAbstractListModel(parent), texts_([](Source) { return QueueRowData{}; }) {}

QueueModel::QueueModel(std::vector<QueueRowData> rows, QObject* parent) : QAbstractListModel(parent) {
    auto owned = std::make_shared<const std::vector<QueueRowData>>(std::move(rows));
    for (std::size_t i = 0; i < owned->size(); ++i) {
        ids_.push_back(i + 1);
        sources_.push_back(&(*owned)[i]);
    }
    owner_ = std::move(owned);
    texts_ = [](Source s) { return *static_cast<const QueueRowData*>(s); };
}

int QueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    if (role == LabelRole) {
        return index.row() == current_row_ ? QStringLiteral("\u25b6") : QString::number(index.row() + 1);
    }
    if (role != ArtistRole && role != DurationRole && role != TitleRole && role != ArtistLineRole &&
        role != AccessibleNameRole) {
        return {};
    }
    const QueueRowData row = texts_(sources_[std::size_t(index.row())]);
    switch (role) {
        case ArtistRole: return row.artist;
        case DurationRole: return row.duration;
        case TitleRole: return row.title;
        case AccessibleNameRole:
            return row.artist.isEmpty() ? row.title : isolated(row.title) + QStringLiteral(", ") + isolated(row.artist);
        default: return shown_artist(row.artist);
    }
}

QHash<int, QByteArray> QueueModel::roleNames() const {
    return {{ArtistRole, "artist"},
            {DurationRole, "duration"},
            {TitleRole, "title"},
            {LabelRole, "label"},
            {ArtistLineRole, "artistLine"},
            {AccessibleNameRole, "accessibleName"}};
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

void QueueModel::update(std::span<const Source> sources, std::shared_ptr<const void> owner,
                        const std::function<std::uint64_t(std::size_t)>& id_of, Texts texts) {
    const std::size_t before = count();
    const std::size_t common = std::min(before, sources.size());
    // The owners keep every source alive while a row shows it, so an address seen in both names
    // the same record.
    std::size_t head = 0;
    while (head < common && sources_[head] == sources[head]) ++head;
    std::size_t tail = 0;
    while (tail < common - head && sources_[before - 1 - tail] == sources[sources.size() - 1 - tail]) ++tail;
    renumbered_from_ = SIZE_MAX;
    if (head < before - tail || head < sources.size() - tail) {
        reconcile(head, before - tail, sources, sources.size() - tail, id_of, texts);
    }
    // Only now: until here the rows could still name the old owner's records.
    owner_ = std::move(owner);
    texts_ = std::move(texts);
    // A label is its row's number: rows inserted, removed or moved before others renumber them.
    if (renumbered_from_ < std::size_t(count())) {
        emit dataChanged(index(int(renumbered_from_)), index(count() - 1), {LabelRole});
    }
    if (std::size_t(count()) != before) emit countChanged();
}

void QueueModel::reconcile(std::size_t begin, std::size_t end, std::span<const Source> sources,
                           std::size_t end_wanted, const std::function<std::uint64_t(std::size_t)>& id_of,
                           const Texts& texts) {
    const std::size_t wanted = end_wanted - begin;
    std::unordered_map<std::uint64_t, std::size_t> place;  // id -> offset among the wanted rows
    place.reserve(wanted);
    for (std::size_t j = 0; j < wanted; ++j) place.emplace(id_of(begin + j), j);

    // Rows whose id is not wanted any more go, run by run from the back.
    std::vector<bool> kept(wanted, false);
    for (std::size_t i = end; i-- > begin;) {
        if (const auto found = place.find(ids_[i]); found != place.end()) {
            kept[found->second] = true;
            continue;
        }
        std::size_t first = i;
        while (first > begin && !place.contains(ids_[first - 1])) --first;
        beginRemoveRows(QModelIndex(), int(first), int(i));
        ids_.erase(at(ids_, first), at(ids_, i + 1));
        sources_.erase(at(sources_, first), at(sources_, i + 1));
        endRemoveRows();
        if (first < ids_.size()) renumbered_from_ = std::min(renumbered_from_, first);
        i = first;
    }

    // The rows that stay, now at [begin, begin + staying), into wanted order.
    const auto staying = std::size_t(std::count(kept.begin(), kept.end(), true));
    std::vector<std::size_t> target(staying);
    for (std::size_t i = 0; i < staying; ++i) target[i] = place.at(ids_[begin + i]);
    reorder(begin, target);

    // New rows, run by run; every row that stayed is already where it belongs.
    for (std::size_t j = 0; j < wanted;) {
        if (kept[j]) {
            ++j;
            continue;
        }
        std::size_t last = j;
        while (last + 1 < wanted && !kept[last + 1]) ++last;
        if (begin + j < ids_.size()) renumbered_from_ = std::min(renumbered_from_, begin + j);
        beginInsertRows(QModelIndex(), int(begin + j), int(begin + last));
        std::vector<std::uint64_t> ids;
        for (std::size_t k = begin + j; k <= begin + last; ++k) ids.push_back(id_of(k));
        ids_.insert(at(ids_, begin + j), ids.begin(), ids.end());
        sources_.insert(at(sources_, begin + j), at(sources, begin + j), at(sources, begin + last + 1));
        endInsertRows();
        j = last + 1;
    }

    // Rows that stayed but show another record now: signalled where their texts differ.
    for (std::size_t i = begin; i < end_wanted;) {
        if (sources_[i] == sources[i]) {
            ++i;
            continue;
        }
        std::size_t last = i;
        bool shown_differs = false;
        for (; last < end_wanted && sources_[last] != sources[last]; ++last) {
            shown_differs = shown_differs || !(texts_(sources_[last]) == texts(sources[last]));
            sources_[last] = sources[last];
        }
        if (shown_differs) emit dataChanged(index(int(i)), index(int(last - 1)));
        i = last;
    }
}

void QueueModel::reorder(std::size_t begin, const std::vector<std::size_t>& target) {
    const std::vector<bool> stays = longest_ascending(target);
    if (std::all_of(stays.begin(), stays.end(), [](bool b) { return b; })) return;
    // Every row that moves goes right after the row that precedes it in wanted order, taken in
    // ascending wanted order, so that each lands next to one already in its place.
    std::vector<std::size_t> order(target.size());  // offsets of the rows by wanted place
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return target[a] < target[b]; });
    const std::vector<std::uint64_t> ids(at(ids_, begin), at(ids_, begin + target.size()));
    const auto now_at = [&](std::uint64_t id) {
        std::size_t i = begin;
        while (ids_[i] != id) ++i;
        return i;
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (stays[order[k]]) continue;
        move_row(now_at(ids[order[k]]), k == 0 ? begin : now_at(ids[order[k - 1]]) + 1);
    }
}

// Moves the row at `from` to stand before the row now at `to`.
void QueueModel::move_row(std::size_t from, std::size_t to) {
    if (to == from || to == from + 1) return;
    renumbered_from_ = std::min(renumbered_from_, std::min(from, to));
    beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(to));
    const auto rotate = [&](auto& v) {
        if (from < to) {
            std::rotate(at(v, from), at(v, from + 1), at(v, to));
        } else {
            std::rotate(at(v, to), at(v, from), at(v, from + 1));
        }
    };
    rotate(ids_);
    rotate(sources_);
    endMoveRows();
}

}  // namespace vesnel::ui
