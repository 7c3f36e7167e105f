// The pickers where the session bus has a desktop portal (the tests' own, with the answers each
// test gives it): its file chooser is asked, and its answer is one scan job, or nothing.

#include <QJsonArray>
#include <QUrl>

#include "platform/add_music.h"
#include "platform/portal_service.h"
#include "support/temp_dir.h"

namespace vesnel::platform {
namespace {

using testing::open_file_dialog;
using testing::open_file_dialogs;
using testing::wait_until;
using Strings = std::vector<std::string>;

// ---- with the desktop portal ----

std::string file_uri(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}

TEST_F(AddMusic, ThreeFilesChosenInThePortalAreOneScanJobInTheirOrder) {
    testing::TempDir dir;
    // Names in mixed case and in no sorted order (c, A, b), so an AddTracks that keeps this order
    // shows the chosen order is kept as given, with no sorting by name.
    const std::vector<std::filesystem::path> files{dir.path() / "c.ogg", dir.path() / "A.FLAC", dir.path() / "b.mp3"};
    std::filesystem::copy_file(fixture("tagged.ogg"), files[0]);
    std::filesystem::copy_file(fixture("tagged.flac"), files[1]);
    std::filesystem::copy_file(fixture("tagged.mp3"), files[2]);
    testing::PortalService portal({"--uris", file_uri(files[0]), file_uri(files[1]), file_uri(files[2])});

    key(Qt::Key_O, 32, Qt::ControlModifier);
    // A second press while the first picker is still open; the portal still sees only one call,
    // checked below.
    key(Qt::Key_O, 32, Qt::ControlModifier);  // one picker at a time
    EXPECT_TRUE(pickers_.picker_open());
    const auto commands = recorder_.until_scans_end(1);
    EXPECT_FALSE(pickers_.picker_open());
    // As in the folder test below, the scan comes as scan activity on, AddTracks, scan activity
    // off, so the tracks are the command at index 1.
    ASSERT_EQ(commands.size(), 3u);
    const auto* add = std::get_if<engine::cmd::AddTracks>(&commands[1]);
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->entries.size(), 3u);
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(add->entries[i].path, files[i]);
    EXPECT_FALSE(add->play_first);
    // The files came through the portal; no Qt file dialog was opened alongside it.
    EXPECT_TRUE(open_file_dialogs().empty()) << "the portal's picker, not Qt's";

    const std::vector<QJsonObject> calls = portal.calls();
    ASSERT_EQ(calls.size(), 1u);
    const QJsonObject call = calls[0];
    EXPECT_EQ(call["title"].toString(), QStringLiteral("Add music"));
    // The portal's parent-window form for X11: "x11:" and the root window's id in hexadecimal.
    EXPECT_EQ(call["parent_window"].toString(), QStringLiteral("x11:") + QString::number(root()->winId(), 16));
    const QJsonObject options = call["options"].toObject();
    EXPECT_TRUE(options["multiple"].toBool());
    EXPECT_FALSE(options.contains("directory"));
    // The portal's answer is awaited at a request path built from this token, so it must be given.
    EXPECT_FALSE(options["handle_token"].toString().isEmpty()) << "the answer is awaited where the token says";
    // A portal filter is a name and a list of (kind, pattern) pairs, where kind 0 marks a glob.
    const QJsonArray filter = options["current_filter"].toArray();
    EXPECT_EQ(filter.at(0).toString(), QStringLiteral("Audio"));
    QStringList patterns;
    for (const QJsonValue rule : filter.at(1).toArray()) {
        EXPECT_EQ(rule.toArray().at(0).toInt(), 0) << "a glob pattern";
        patterns << rule.toArray().at(1).toString();
    }
    // Each letter of the extension is a bracket of both cases, so a glob matches names like A.FLAC
    // as well as b.mp3.
    EXPECT_EQ(patterns, (QStringList{"*.[mM][pP]3", "*.[fF][lL][aA][cC]", "*.[wW][aA][vV]", "*.[oO][gG][gG]",
                                     "*.[oO][gG][aA]", "*.[mM]4[aA]", "*.[mM][pP]4", "*.[aA][aA][cC]"}));
    // The offered filter list holds just the current filter, no other.
    EXPECT_EQ(options["filters"].toArray(), QJsonArray{filter});
}

TEST_F(AddMusic, AFolderChosenInThePortalIsOneScanJob) {
    testing::TempDir dir;
    for (const char* name : {"tagged.flac", "tagged.ogg"}) std::filesystem::copy_file(fixture(name), dir.path() / name);
    testing::PortalService portal({"--uris", file_uri(dir.path())});
    key(Qt::Key_O, 32, Qt::ControlModifier | Qt::ShiftModifier);
    // The folder yields one AddTracks with both copied files.
    EXPECT_EQ(scanned(1), (Strings{"ScanActivity 1", "AddTracks 2 0", "ScanActivity 0"}));
    const std::vector<QJsonObject> calls = portal.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["title"].toString(), QStringLiteral("Add a music folder"));
    EXPECT_TRUE(calls[0]["options"].toObject()["directory"].toBool());
    // A folder picker offers no file filters.
    EXPECT_FALSE(calls[0]["options"].toObject().contains("filters"));
}

TEST_F(AddMusic, ACancelInThePortalAddsNothingAndThePickerOpensAgain) {
    testing::PortalService portal({"--cancel"});
    pickers_.request_add_dialog(harness_.window(), false, recorder_.sender);
    EXPECT_TRUE(pickers_.picker_open());
    EXPECT_TRUE(wait_until([this] { return !pickers_.picker_open(); }));
    // Time for any late command to arrive before checking that the cancel added nothing.
    QTest::qWait(200);
    EXPECT_TRUE(recorder_.take().empty());
    pickers_.request_add_dialog(harness_.window(), true, recorder_.sender);
    EXPECT_TRUE(wait_until([this] { return !pickers_.picker_open(); }));
    // A cancel does not end use of the portal: the second request asked it again.
    EXPECT_EQ(portal.calls().size(), 2u);
    EXPECT_TRUE(open_file_dialogs().empty());
}

// A portal that fails the call ends the request as a cancel with its reason; Qt's own dialog
// serves from then on, and the portal is not asked again.
TEST_F(AddMusic, APortalThatFailsTheRequestEndsItAsACancelAndTheDialogServesFromThenOn) {
    testing::PortalService portal({"--fail"});
    key(Qt::Key_O, 32, Qt::ControlModifier);
    EXPECT_TRUE(wait_until([this] { return !pickers_.picker_open(); }));
    // The failed request ends there, without opening Qt's dialog in its place.
    EXPECT_TRUE(open_file_dialogs().empty()) << "a cancel, not a picker the user did not wait for";
    // The status line carries the portal's reason for the failure.
    EXPECT_EQ(recorder_.texts(),
              Strings{"SetStatus Desktop file picker unavailable: The file chooser could not be shown"});
    key(Qt::Key_O, 32, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(wait_until([] { return open_file_dialog() != nullptr; }));
    EXPECT_EQ(open_file_dialog()->windowTitle(), QStringLiteral("Add a music folder"));
    // Still one call: after the failure only Qt's dialog serves, and the portal is not asked
    // again.
    EXPECT_EQ(portal.open_file_calls(), 1u);
}

// A portal gone between two requests is no portal: Qt's own dialog at once, in the folder last
// chosen in the portal's picker.
TEST_F(AddMusic, APortalGoneBeforeTheRequestGivesTheDialogAtOnceInTheFolderLastChosen) {
    testing::TempDir dir;
    std::filesystem::copy_file(fixture("tagged.flac"), dir / "a.flac");
    testing::PortalService portal({"--uris", file_uri(dir / "a.flac")});
    key(Qt::Key_O, 32, Qt::ControlModifier);
    EXPECT_EQ(scanned(1), (Strings{"ScanActivity 1", "AddTracks 1 0", "ScanActivity 0"}));
    // The portal leaves the bus between the two requests.
    portal.crash();
    key(Qt::Key_O, 32, Qt::ControlModifier);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = open_file_dialog()) != nullptr; }));
    // Qt's dialog opens in the folder of the file chosen earlier through the portal.
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), dir.path().string());
    EXPECT_TRUE(recorder_.take().empty()) << "nothing to say of a portal that is not there";
}

}  // namespace
}  // namespace vesnel::platform
