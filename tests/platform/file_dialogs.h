#pragma once
// Qt's own file dialog as the pickers open it: found among the application's windows.

#include <QApplication>
#include <QFileDialog>

namespace vesnel::testing {

// Every shown file dialog.
inline std::vector<QFileDialog*> open_file_dialogs() {
    std::vector<QFileDialog*> out;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) out.push_back(dialog);
    return out;
}

// The one shown file dialog, or none.
inline QFileDialog* open_file_dialog() {
    const std::vector<QFileDialog*> all = open_file_dialogs();
    return all.size() == 1 ? all.front() : nullptr;
}

}  // namespace vesnel::testing
