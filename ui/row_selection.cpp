/*
 * Every change passes through select, which folds anything below -1 into -1 and emits rowChanged
 * only when the row really changes.
 */
#include "row_selection.h"

#include <algorithm>

namespace vesnel::ui {

void RowSelection::select(int row) {
    row = std::max(row, -1);
    if (row == row_) return;
    row_ = row;
    emit rowChanged();
}

void RowSelection::step(int by, int rows) {
    if (rows <= 0) return;
    select(std::clamp(row_ + by, 0, rows - 1));
}

int RowSelection::move(int by, int rows) {
    const int target = std::clamp(row_ + by, 0, std::max(rows - 1, 0));
    select(target);
    return target;
}

// With 5 rows, removing row 2 keeps 2 selected; removing the last, row 4, selects 3.
void RowSelection::removed(int row, int rows) { select(std::min(row, rows - 2)); }

void RowSelection::fit(int rows) {
    if (row_ >= rows) clear();
}

}  // namespace vesnel::ui
