#pragma once
// The queue as the window shows it: one row of three texts per queued track. The shell brings
// the one model to each queue it is sent by difference (rows inserted, removed, moved or
// changed, matched by entry id), never by a reset, so that a view keeps its scroll position
// and a change of a few rows costs a few rows. UI thread only.

#include <QAbstractListModel>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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
    // The row count, for bindings.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { ArtistRole = Qt::UserRole + 1, DurationRole, TitleRole };

    // The record a row was made from, as an address that the owner handed to update() keeps
    // valid: the same address again means the same record, so the same id and texts.
    using Source = const void*;

    explicit QueueModel(QObject* parent = nullptr);
    // Rows of their own, with the ids 1, 2, ... and no record (tests, fixed lists).
    explicit QueueModel(std::vector<QueueRowData> rows, QObject* parent = nullptr);

    int count() const { return int(rows_.size()); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Brings the rows to the records `sources` (whose ids are unique), which `owner` keeps
    // alive until the next update, with the fewest row operations it finds: the unchanged start
    // and end are left alone, rows whose id went are removed, rows that stay are moved where
    // the longest run already in order does not hold them, new ones inserted, and rows of a new
    // record for their id changed. `id_of(i)` and `make(i)` give the id and the texts of
    // sources[i]; they are asked only where the rows differ.
    void update(std::span<const Source> sources, std::shared_ptr<const void> owner,
                const std::function<std::uint64_t(std::size_t)>& id_of,
                const std::function<QueueRowData(std::size_t)>& make);

    std::uint64_t id(int row) const { return rows_.at(std::size_t(row)).id; }
    const QueueRowData& row(int row) const { return rows_.at(std::size_t(row)).data; }

signals:
    void countChanged();

private:
    struct Row {
        std::uint64_t id = 0;
        QueueRowData data;
    };

    // The differing middle: rows [begin, end) are to become sources[begin, end_wanted).
    void reconcile(std::size_t begin, std::size_t end, std::span<const Source> sources, std::size_t end_wanted,
                   const std::function<std::uint64_t(std::size_t)>& id_of,
                   const std::function<QueueRowData(std::size_t)>& make);
    // Moves rows in [begin, begin + target.size()) so that their wanted places ascend; target[i]
    // is the wanted place of the row now at begin + i.
    void reorder(std::size_t begin, const std::vector<std::size_t>& target);
    void insert_rows(std::size_t at, std::vector<Row> rows, std::vector<Source> sources);
    void move_row(std::size_t from, std::size_t to);

    std::vector<Row> rows_;
    std::vector<Source> sources_;        // beside rows_: compared a whole queue at a time
    std::shared_ptr<const void> owner_;  // keeps sources_ valid
};

}  // namespace vesnel::ui
