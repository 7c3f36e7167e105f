// The pickers on the program's real window: one at a time, the "Audio" filter, a cancel that
// adds nothing, and a choice that becomes one scan job without play-first; keys go to an open
// picker.

#include <QKeyEvent>
#include <fstream>
#include <map>
#include <set>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "platform/commands.h"
#include "platform/pickers.h"
#include "platform/window_event_hook.h"
#include "platform/window_manager.h"
#include "support/quick_harness.h"
#include "support/temp_dir.h"

namespace vesnel::platform {
namespace {

using testing::wait_until;
using Strings = std::vector<std::string>;

class Pickers : public ::testing::Test {
protected:
    void SetUp() override {
        root()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root(), 20000));
        install_window_event_hook(harness_.window(), recorder_.sender);
        recorder_.take();
    }
    void TearDown() override {
        // Leave no picker behind for the next test.
        if (QObject* p = root() ? picker() : nullptr) QMetaObject::invokeMethod(p, "reject");
        testing::QuickHarness::settle();
        EXPECT_FALSE(picker_open());
    }

    QQuickWindow* root() const { return harness_.root(); }
    std::vector<QObject*> pickers() const {
        std::vector<QObject*> out;
        for (QObject* child : root()->children())
            if (child->objectName() == QLatin1String("addMusicPicker")) out.push_back(child);
        return out;
    }
    QObject* picker() const {
        auto all = pickers();
        return all.empty() ? nullptr : all.front();
    }
    // A key press through the window, as the toolkit delivers it.
    void key(int qt_key, quint32 code, Qt::KeyboardModifiers modifiers) {
        QKeyEvent press(QEvent::KeyPress, qt_key, modifiers, code, 0, 0);
        QCoreApplication::sendEvent(root(), &press);
        QKeyEvent release(QEvent::KeyRelease, qt_key, modifiers, code, 0, 0);
        QCoreApplication::sendEvent(root(), &release);
        testing::QuickHarness::settle();
    }
    bool picker_shown() const {
        QObject* p = picker();
        return p && p->property("visible").toBool();
    }

    testing::PlayerWindowHarness harness_;
    testing::CommandRecorder recorder_;
};

std::string fixture(const char* name) { return std::string(VESNEL_FIXTURES) + "/" + name; }

// The entries an in-window file picker lists, by file name.
std::map<std::string, QQuickItem*> listed_files(QQuickWindow* window) {
    std::map<std::string, QQuickItem*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        const QUrl file = item->property("file").toUrl();
        if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("FileDialogDelegate")) &&
            file.isLocalFile() && item->isVisible())
            out[file.fileName().toStdString()] = item;
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(window->contentItem());
    return out;
}

TEST_F(Pickers, ControlOTwiceOpensOneFilePickerWithTheAudioFilter) {
    key(Qt::Key_O, 32, Qt::ControlModifier);
    key(Qt::Key_O, 32, Qt::ControlModifier);
    request_add_dialog(harness_.window(), true, recorder_.sender);
    ASSERT_EQ(pickers().size(), 1u);
    EXPECT_TRUE(picker_open());
    QObject* p = picker();
    EXPECT_EQ(p->property("title").toString(), QStringLiteral("Add music"));
    EXPECT_EQ(p->property("nameFilters").toStringList(),
              QStringList{QStringLiteral("Audio (*.mp3 *.flac *.wav *.ogg *.oga *.m4a *.mp4 *.aac "
                                         "*.MP3 *.FLAC *.WAV *.OGG *.OGA *.M4A *.MP4 *.AAC)")});
    EXPECT_EQ(p->property("fileMode").toInt(), 1) << "several files (FileDialog.OpenFiles)";
    EXPECT_TRUE(wait_until([&] { return picker_shown(); }));
    EXPECT_TRUE(recorder_.take().empty());
}

TEST_F(Pickers, EscapeCancelsThePickerAddsNothingAndControlShiftOOpensTheFolderPicker) {
    key(Qt::Key_O, 32, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(pickers().size(), 1u);
    EXPECT_EQ(picker()->property("title").toString(), QStringLiteral("Add a music folder"));
    ASSERT_TRUE(wait_until([&] { return picker_shown(); }));

    // The hook passes keys on while a picker is open: Space plays nothing, Escape reaches the
    // picker and cancels it.
    key(Qt::Key_Space, 65, Qt::NoModifier);
    QTest::keyClick(root(), Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return !picker_open(); }));
    EXPECT_TRUE(wait_until([&] { return pickers().empty(); }));
    QTest::qWait(200);
    EXPECT_TRUE(recorder_.take().empty()) << "a cancel sends nothing";

    key(Qt::Key_O, 32, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pickers().size(), 1u) << "a cancelled picker opens again";
    EXPECT_TRUE(picker_open());
}

TEST_F(Pickers, AChosenFolderOrFileIsOneScanJobWithoutPlayFirst) {
    testing::TempDir dir;
    for (const char* name : {"tagged.flac", "tagged.ogg"})
        std::filesystem::copy_file(fixture(name), dir.path() / name);

    request_add_dialog(harness_.window(), true, recorder_.sender);
    ASSERT_NE(picker(), nullptr);
    picker()->setProperty("selectedFolder", QUrl::fromLocalFile(QString::fromStdString(dir.path().string())));
    QMetaObject::invokeMethod(picker(), "accept");
    EXPECT_FALSE(picker_open());
    Strings texts;
    for (const auto& c : recorder_.until_scans_end(1)) texts.push_back(testing::describe(c));
    EXPECT_EQ(texts, (Strings{"ScanActivity 1", "AddTracks 2 0", "ScanActivity 0"}));

    testing::QuickHarness::settle();
    EXPECT_TRUE(pickers().empty()) << "an answered picker goes";
    // The file picker lists the audio files of its folder in both cases, nothing else; a
    // click chooses one.
    std::filesystem::copy_file(fixture("tagged.mp3"), dir.path() / "a.mp3");
    std::filesystem::copy_file(fixture("tagged.flac"), dir.path() / "B.FLAC");
    std::ofstream(dir.path() / "notes.txt") << "not music\n";
    std::filesystem::create_directory(dir.path() / "sub");
    request_add_dialog(harness_.window(), false, recorder_.sender);
    ASSERT_EQ(pickers().size(), 1u);
    ASSERT_TRUE(wait_until([&] { return picker_shown(); }));
    picker()->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromStdString(dir.path().string())));
    std::map<std::string, QQuickItem*> listed;
    ASSERT_TRUE(wait_until([&] {
        listed = listed_files(root());
        return listed.count("a.mp3") != 0;
    }));
    std::set<std::string> names;
    for (const auto& [name, item] : listed) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"B.FLAC", "a.mp3", "sub", "tagged.flac", "tagged.ogg"}));
    QTest::mouseClick(root(), Qt::LeftButton, Qt::NoModifier, testing::centre_of(listed["a.mp3"]));
    QMetaObject::invokeMethod(picker(), "accept");
    const auto commands = recorder_.until_scans_end(1);
    ASSERT_EQ(commands.size(), 3u);
    const auto* add = std::get_if<engine::cmd::AddTracks>(&commands[1]);
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->entries.size(), 1u);
    EXPECT_EQ(add->entries[0].path, dir.path() / "a.mp3");
    EXPECT_FALSE(add->play_first);
}

TEST_F(Pickers, AWindowClosedOverAnOpenPickerCancelsIt) {
    request_add_dialog(harness_.window(), false, recorder_.sender);
    ASSERT_TRUE(picker_open());
    harness_.close();
    EXPECT_FALSE(picker_open());
    EXPECT_TRUE(recorder_.take().empty());
}

}  // namespace
}  // namespace vesnel::platform
