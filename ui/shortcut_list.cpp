/*
 * Flattens the shortcut list into cells, each listed shortcut's key text then its description,
 * built once at construction; shortcuts with empty key text are left out.
 */
#include "shortcut_list.h"

#include "shortcuts.h"

namespace vesnel::ui {

ShortcutList::ShortcutList(QObject* parent) : QAbstractListModel(parent) {
    for (const Shortcut& shortcut : shortcuts()) {
        if (shortcut.key_text.isEmpty()) continue;
        cells_.push_back({shortcut.key_text.toString(), true});
        cells_.push_back({shortcut.description.toString(), false});
    }
}

int ShortcutList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(cells_.size()); }

QVariant ShortcutList::data(const QModelIndex& index, int role) const {
    // checkIndex refuses an invalid index, a child index or a row outside cells_, so the lookup
    // below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Cell& cell = cells_[std::size_t(index.row())];
    switch (role) {
    case TextRole: return cell.text;
    case IsKeyRole: return cell.is_key;
    default: return {};
    }
}

QHash<int, QByteArray> ShortcutList::roleNames() const { return {{TextRole, "cellText"}, {IsKeyRole, "isKey"}}; }

}  // namespace vesnel::ui
