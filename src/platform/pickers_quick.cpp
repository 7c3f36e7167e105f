// The pickers as Qt Quick Dialogs: FileDialog and FolderDialog over the player's window, which
// keeps running while they are open.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <memory>

#include "platform/pickers.h"

namespace vesnel::platform {
namespace {

constexpr const char* files_markup = "import QtQuick.Dialogs\nFileDialog { fileMode: FileDialog.OpenFiles }\n";
constexpr const char* folder_markup = "import QtQuick.Dialogs\nFolderDialog {}\n";

// Waits for one picker's answer, a child of the picker; hands it on once and then deletes the
// picker (and itself with it).
class PickerAnswer : public QObject {
    Q_OBJECT
public:
    PickerAnswer(QObject* picker, bool folder, std::function<void(QStringList)> answered)
        : QObject(picker), folder_(folder), answered_(std::move(answered)) {
        connect(picker, SIGNAL(accepted()), this, SLOT(accepted()));
        connect(picker, SIGNAL(rejected()), this, SLOT(rejected()));
    }
    // A picker destroyed unanswered (with its window) is a cancel.
    ~PickerAnswer() override {
        if (answered_) std::exchange(answered_, nullptr)({});
    }

public slots:
    void accepted() {
        QList<QUrl> urls;
        if (folder_) {
            urls << parent()->property("selectedFolder").toUrl();
        } else {
            urls = parent()->property("selectedFiles").value<QList<QUrl>>();
        }
        QStringList paths;
        for (const QUrl& url : urls)
            if (url.isLocalFile()) paths << url.toLocalFile();
        finish(std::move(paths));
    }
    void rejected() { finish({}); }

private:
    void finish(QStringList paths) {
        if (!answered_) return;
        auto answered = std::exchange(answered_, nullptr);
        parent()->deleteLater();
        answered(std::move(paths));
    }

    bool folder_;
    std::function<void(QStringList)> answered_;
};

}  // namespace

void open_picker(const ui::PlayerWindow& window, const PickerRequest& request,
                 std::function<void(QStringList paths)> answered) {
    QQuickWindow* parent = window.window();
    std::unique_ptr<QObject> picker;
    if (QQmlEngine* engine = qmlEngine(parent)) {
        QQmlComponent component(engine);
        component.setData(request.folder ? folder_markup : files_markup, QUrl());
        picker.reset(component.create());
    }
    if (!picker) {
        answered({});
        return;
    }
    picker->setObjectName(QStringLiteral("addMusicPicker"));
    picker->setProperty("parentWindow", QVariant::fromValue(static_cast<QWindow*>(parent)));
    picker->setProperty("title", request.title);
    if (!request.folder) picker->setProperty("nameFilters", request.name_filters);
    new PickerAnswer(picker.get(), request.folder, std::move(answered));
    QObject* shown = picker.release();
    shown->setParent(parent);
    QMetaObject::invokeMethod(shown, "open");
}

}  // namespace vesnel::platform

#include "pickers_quick.moc"
