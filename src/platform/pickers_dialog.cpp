// Qt's own file dialog (Qt Widgets), for desktops without a portal: a top-level window of its
// own, owned by the player's window and modal to it, in the program's palette, choosing several
// files or one folder. The player keeps running while it is open; the keys typed are the
// dialog's.

#include <QApplication>
#include <QFileDialog>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>

#include "platform/pickers.h"

namespace vesnel::platform {
namespace {

class DialogPicker final : public OpenPicker {
public:
    DialogPicker(QQuickWindow* parent, const PickerRequest& request, PickerAnswered answered)
        : answered_(std::move(answered)) {
        // Widgets need a widget application; without one no dialog can be shown.
        if (!parent || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QTimer::singleShot(0, this, [this] { finish({}); });
            return;
        }
        dialog_ = new QFileDialog(nullptr, request.title);
        dialog_->setObjectName(QStringLiteral("addMusicPicker"));
        // Qt's own dialog, whatever the platform theme offers: it follows the program's palette.
        dialog_->setOption(QFileDialog::DontUseNativeDialog);
        // Never the process's working directory, which says nothing of where music is.
        dialog_->setDirectory(request.start_folder);
        if (request.folder) {
            dialog_->setFileMode(QFileDialog::Directory);
            dialog_->setOption(QFileDialog::ShowDirsOnly);
        } else {
            dialog_->setFileMode(QFileDialog::ExistingFiles);
            // Qt's dialog matches name filters in any letter case.
            dialog_->setNameFilter(name_filter(request));
        }
        // Owned by the player's window: the window manager keeps it above, centred on it.
        dialog_->winId();
        dialog_->windowHandle()->setTransientParent(parent);
        dialog_->setWindowModality(Qt::WindowModal);
        connect(dialog_, &QDialog::finished, this,
                [this](int result) { finish(result == QDialog::Accepted ? dialog_->selectedFiles() : QStringList()); });
        connect(parent, &QObject::destroyed, this, [this] { finish({}); });
        dialog_->show();
    }
    ~DialogPicker() override { delete dialog_.data(); }

private:
    void finish(QStringList paths) {
        if (dialog_) {
            dialog_->hide();
            dialog_->deleteLater();
        }
        if (auto answered = std::exchange(answered_, nullptr)) answered(std::move(paths));
    }

    PickerAnswered answered_;
    QPointer<QFileDialog> dialog_;
};

}  // namespace

std::unique_ptr<OpenPicker> open_dialog_picker(QQuickWindow* parent, const PickerRequest& request,
                                               PickerAnswered answered) {
    return std::make_unique<DialogPicker>(parent, request, std::move(answered));
}

}  // namespace vesnel::platform
