// The pickers where the session bus has no desktop portal: Qt's own file dialog in a window of
// its own, owned by the player's window, one at a time; a cancel adds nothing, a choice is one
// scan job without play-first.

#include <QFileSystemModel>
#include <QLineEdit>
#include <fstream>
#include <set>

#include "platform/add_music.h"
#include "support/temp_dir.h"

namespace vesnel::platform {
namespace {

using testing::open_file_dialog;
using testing::open_file_dialogs;
using testing::wait_until;
using Strings = std::vector<std::string>;

// ---- without a portal: Qt's own file dialog ----

TEST_F(AddMusic, ControlOTwiceOpensOneFileDialogOwnedByTheWindowInTheProgramsTheme) {
    harness_.window().apply_dark_mode();  // dark, as the window starts
    key(Qt::Key_O, 32, Qt::ControlModifier);
    key(Qt::Key_O, 32, Qt::ControlModifier);
    pickers_.request_add_dialog(harness_.window(), true, recorder_.sender);
    EXPECT_TRUE(pickers_.picker_open());
    ASSERT_TRUE(wait_until([] { return open_file_dialog() != nullptr; }));
    QTest::qWait(100);
    ASSERT_EQ(open_file_dialogs().size(), 1u);
    QFileDialog* dialog = open_file_dialog();

    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add music"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles) << "several files";
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Audio (*.mp3 *.flac *.wav *.ogg *.oga *.m4a *.mp4 *.aac)")});
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    ASSERT_NE(dialog->windowHandle(), nullptr);
    EXPECT_EQ(dialog->windowHandle()->transientParent(), root()) << "owned by the player's window";
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // A window of its own, larger than the mini player could hold.
    EXPECT_GE(dialog->height(), 200);
    EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(QStringLiteral("#121716")));
    EXPECT_EQ(dialog->palette().color(QPalette::WindowText), QColor(QStringLiteral("#f0f5f0")));
    EXPECT_TRUE(recorder_.take().empty());
}

TEST_F(AddMusic, TheFileDialogListsTheSupportedFilesInAnyLetterCase) {
    testing::TempDir dir;
    for (const char* name : {"a.mp3", "B.FLAC", "c.Ogg", "d.M4a", "notes.txt", "e.flac.part"}) std::ofstream(dir.path() / name) << "x";
    std::filesystem::create_directory(dir.path() / "sub");
    pickers_.request_add_dialog(harness_.window(), false, recorder_.sender);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = open_file_dialog()) != nullptr; }));
    const QString folder = QString::fromStdString(dir.path().string());
    dialog->setDirectory(folder);
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    std::set<std::string> listed;
    ASSERT_TRUE(wait_until([&] {
        const QModelIndex parent = model->index(folder);
        listed.clear();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            // The model keeps filtered-out files as disabled rows.
            if (model->flags(index) & Qt::ItemIsEnabled) listed.insert(model->fileName(index).toStdString());
        }
        return listed.size() >= 5;
    }));
    EXPECT_EQ(listed, (std::set<std::string>{"B.FLAC", "a.mp3", "c.Ogg", "d.M4a", "sub"}));
}

TEST_F(AddMusic, EscapeCancelsTheFolderDialogAddsNothingAndItOpensAgain) {
    key(Qt::Key_O, 32, Qt::ControlModifier | Qt::ShiftModifier);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = open_file_dialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add a music folder"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);

    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(wait_until([this] { return !pickers_.picker_open(); }));
    EXPECT_TRUE(wait_until([] { return open_file_dialogs().empty(); }));
    QTest::qWait(200);
    EXPECT_TRUE(recorder_.take().empty()) << "a cancel sends nothing";

    key(Qt::Key_O, 32, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(pickers_.picker_open());
    EXPECT_TRUE(wait_until([] { return open_file_dialog() != nullptr; })) << "a cancelled picker opens again";
}

TEST_F(AddMusic, AFolderChosenInTheDialogIsOneScanJobWithoutPlayFirst) {
    testing::TempDir dir;
    for (const char* name : {"tagged.flac", "tagged.ogg"}) std::filesystem::copy_file(fixture(name), dir.path() / name);
    pickers_.request_add_dialog(harness_.window(), true, recorder_.sender);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = open_file_dialog()) != nullptr; }));
    // A folder dialog answers with the folder it shows when nothing in it is selected.
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_FALSE(pickers_.picker_open());
    EXPECT_EQ(scanned(1), (Strings{"ScanActivity 1", "AddTracks 2 0", "ScanActivity 0"}));
    EXPECT_TRUE(wait_until([] { return open_file_dialogs().empty(); })) << "an answered picker goes";
}

// Never the process's working directory: the last folder chosen in the run, else the user's
// music folder (as the XDG user dirs name it), else home.
TEST_F(AddMusic, TheDialogOpensInTheLastFolderChosenElseTheMusicFolderElseHome) {
    testing::TempDir chosen;
    std::filesystem::copy_file(fixture("tagged.flac"), chosen / "a.flac");
    std::filesystem::create_directory(chosen / "album");
    std::filesystem::copy_file(fixture("tagged.ogg"), chosen / "album" / "b.ogg");
    const QString chosen_files = QString::fromStdString(chosen.path().string());
    const QString chosen_folder = QString::fromStdString((chosen / "album").string());
    // Opens the picker, checks where, and chooses `pick` (the folder, or a.flac in it) or cancels.
    auto opens_in = [this](bool folder, const QString& where, const QString& pick = {}) {
        pickers_.request_add_dialog(harness_.window(), folder, recorder_.sender);
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(wait_until([&] { return (dialog = open_file_dialog()) != nullptr; }));
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), where.toStdString()) << (folder ? "folder" : "files");
        if (pick.isEmpty()) {
            dialog->reject();
        } else if (folder) {
            dialog->setDirectory(pick);
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->setDirectory(pick);
            // As if typed: the name box has the focus, so selectFile would leave it alone.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QStringLiteral("a.flac"));
            QMetaObject::invokeMethod(dialog, "accept");
        }
        ASSERT_TRUE(wait_until([this] { return !pickers_.picker_open(); }));
        if (!pick.isEmpty()) EXPECT_EQ(scanned(1).size(), 3u) << "one scan job";
    };

    testing::TestHome home;
    opens_in(false, home.folder());
    std::filesystem::create_directory(home / "Music");
    opens_in(true, home.folder("Music"));
    // The user's own name for it.
    std::filesystem::create_directory(home / "Musik");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    opens_in(false, home.folder("Musik"), chosen_files);
    // Files chosen: their folder, for both pickers; a folder chosen: that folder.
    opens_in(true, chosen_files, chosen_folder);
    opens_in(false, chosen_folder);
    // A chosen folder that has gone since.
    std::filesystem::remove_all(chosen / "album");
    opens_in(false, home.folder("Musik"));
}

TEST_F(AddMusic, AWindowClosedOverAnOpenDialogCancelsIt) {
    pickers_.request_add_dialog(harness_.window(), false, recorder_.sender);
    ASSERT_TRUE(wait_until([] { return open_file_dialog() != nullptr; }));
    harness_.close();
    EXPECT_FALSE(pickers_.picker_open());
    EXPECT_TRUE(wait_until([] { return open_file_dialogs().empty(); }));
    EXPECT_TRUE(recorder_.take().empty());
}

}  // namespace
}  // namespace vesnel::platform
