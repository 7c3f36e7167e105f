#pragma once
// The queue as the window shows it: one row of three texts per queued track, with the row's label
// and artist line made from them. The shell builds a new model for every queue it is sent and
// hands it to the window whole; its rows are never edited afterwards. UI thread only.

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

// The artist as a track's second line shows it: "Unknown artist" when there is none.
QString shown_artist(const QString& artist);

class QueueModel final : public QAbstractListModel {
    Q_OBJECT
    // The row count, for bindings: the model never changes, so neither does this.
    Q_PROPERTY(int count READ count CONSTANT)

public:
    // Beside the row's three texts: its label (its number from 1, or the play mark on the
    // current track's row) and its artist line (shown_artist).
    enum Role { ArtistRole = Qt::UserRole + 1, DurationRole, TitleRole, LabelRole, ArtistLineRole };

    explicit QueueModel(std::vector<QueueRowData> rows, QObject* parent = nullptr);

    int count() const { return int(rows_.size()); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<QueueRowData>& rows() const { return rows_; }

    // The current track's row (-1 for none), which shows the play mark as its label.
    void set_current_row(int row);

private:
    std::vector<QueueRowData> rows_;
    int current_row_ = -1;
};

}  // namespace vesnel::ui
