#pragma once
// The queue as the window shows it: one row of three texts per queued track, with the row's label
// and artist line made from them. The shell brings the one model to each queue it is sent by
// difference (rows inserted, removed, moved or changed, matched by entry id), never by a reset,
// so that a view keeps its scroll position and a change of a few rows costs a few rows. UI
// thread only.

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

// The artist as a track's second line shows it: "Unknown artist" when there is none.
QString shown_artist(const QString& artist);

// A text as a part of a longer one, its direction kept to itself (common/display_text.h).
QString isolated(const QString& text);

class QueueModel final : public QAbstractListModel {
    Q_OBJECT
    // The row count, for bindings.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Beside the row's three texts: its label (its number from 1, or the play mark on the
    // current track's row), its artist line (shown_artist) and its accessible name (the title,
    // then the artist when there is one, each isolated from the other).
    enum Role { ArtistRole = Qt::UserRole + 1, DurationRole, TitleRole, LabelRole, ArtistLineRole, AccessibleNameRole };

    // The record a row shows, as an address that the owner handed to update() keeps valid: the
    // same address again means the same record, so the same id and texts.
    using Source = const void*;
    // The texts of a record. Asked for when a view reads a row, so a long queue keeps no texts.
    using Texts = std::function<QueueRowData(Source)>;

    explicit QueueModel(QObject* parent = nullptr);
    // Rows of their own, with the ids 1, 2, ... (tests, fixed lists).
    explicit QueueModel(std::vector<QueueRowData> rows, QObject* parent = nullptr);

    int count() const { return int(ids_.size()); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Brings the rows to the records `sources` (whose ids are unique), which `owner` keeps
    // alive until the next update, with the fewest row operations it finds: the unchanged start
    // and end are left alone, rows whose id went are removed, rows that stay are moved where
    // the longest run already in order does not hold them, new ones inserted, and rows of a new
    // record for their id changed when their texts differ. `id_of(i)` gives the id of
    // sources[i], asked only where the rows differ; `texts` replaces the texts of every row.
    void update(std::span<const Source> sources, std::shared_ptr<const void> owner,
                const std::function<std::uint64_t(std::size_t)>& id_of, Texts texts);

    std::uint64_t id(int row) const { return ids_.at(std::size_t(row)); }
    QueueRowData row(int row) const { return texts_(sources_.at(std::size_t(row))); }

    // The current track's row (-1 for none), which shows the play mark as its label.
    void set_current_row(int row);

signals:
    void countChanged();

private:
    // The differing middle: rows [begin, end) are to become sources[begin, end_wanted).
    void reconcile(std::size_t begin, std::size_t end, std::span<const Source> sources, std::size_t end_wanted,
                   const std::function<std::uint64_t(std::size_t)>& id_of, const Texts& texts);
    // Moves rows in [begin, begin + target.size()) so that their wanted places ascend; target[i]
    // is the wanted place of the row now at begin + i.
    void reorder(std::size_t begin, const std::vector<std::size_t>& target);
    void move_row(std::size_t from, std::size_t to);

    // One entry per row, side by side: a whole queue is compared a pointer at a time.
    std::vector<std::uint64_t> ids_;
    std::vector<Source> sources_;
    std::shared_ptr<const void> owner_;  // keeps sources_ valid
    Texts texts_;
    int current_row_ = -1;
    std::size_t renumbered_from_ = 0;  // of the update under way: the first old row given a new number
};

}  // namespace vesnel::ui
