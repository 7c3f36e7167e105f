#pragma once
// The selected queue row. It belongs to the user interface alone (the engine never sees it), and
// every change of it happens here, by the rule of what caused it: the markup, the key hook and
// the snapshot applier only say what happened. -1 is no selection. UI thread only.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vesnel::ui {

class RowSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int row READ row NOTIFY rowChanged)

public:
    using QObject::QObject;

    int row() const { return row_; }

    // A row picked by a click, a double click or its default action, or the row a move request
    // takes the selected row to. Anything below 0 is no selection.
    Q_INVOKABLE void select(int row);
    // The queue cleared, or the selected row removed by the Delete key.
    void clear() { select(-1); }
    // Up (-1) or Down (+1): the neighbouring row within `rows`; from no selection either picks
    // the first row. Without rows nothing changes.
    void step(int by, int rows);
    // Alt+Up (-1) or Alt+Down (+1) on the selected row: the row it is moved to, kept within
    // `rows` (the row itself at either end), which becomes the selection.
    int move(int by, int rows);
    // The remove button on `row` of `rows` (counted before the engine removes it): the row that
    // moves up into its place, or the one above when it was the last.
    void removed(int row, int rows);
    // A new queue of `rows`: a selection that names no row goes, any other stays.
    void fit(int rows);

signals:
    void rowChanged();

private:
    int row_ = -1;
};

}  // namespace vesnel::ui
