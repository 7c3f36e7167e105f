// PlayerWindow, the root component: initial values, the window bindings (title, frame, size
// limits, background), the three views and their conditions, the theme, and the typed face the
// rest of the program uses (properties, the queue model, the callbacks).

#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/player_window.h"
#include "ui/queue_model.h"
#include "ui/row_selection.h"
#include "support/quick_harness.h"

namespace vesnel::testing {
namespace {

class PlayerWindowTest : public ::testing::Test {
protected:
    // Every test reads window_ without checking it, so a harness that failed to build the root
    // window stops the test here.
    void SetUp() override { ASSERT_NE(window_, nullptr); }
    // Destroys the holder made by theme() while the engine that created it still exists, so no QML
    // object outlives its engine.
    void TearDown() override { theme_holder_.reset(); }

    // Each call wraps the same window_ in a new ui::PlayerWindow. Tests that use it more than once
    // keep one copy in a local.
    ui::PlayerWindow face() const { return ui::PlayerWindow(window_); }
    QVariant read(const char* name) const { return window_->property(name); }
    // Waits until the window is exposed and then settles pending events. grabWindow() needs this,
    // so tests that sample pixels call it first.
    void show() {
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        QuickHarness::settle();
    }
    // The engine's Theme singleton, as the markup sees it.
    QObject* theme() {
        // Built lazily, at most once per test: a small QML object whose theme property is bound to
        // the player module's Theme singleton. This lets the test read and write the same instance
        // the window's markup uses.
        if (!theme_holder_) {
            QQmlComponent holder(&engine_);
            holder.setData("import QtQml\nimport player\nQtObject { property QtObject theme: Theme }", QUrl());
            theme_holder_.reset(holder.create());
        }
        // Yields nullptr when the holder component could not be created.
        return theme_holder_ ? theme_holder_->property("theme").value<QObject*>() : nullptr;
    }
    // The views that exist now, by component name.
    QString views() const {
        // Objects created from QML components have a class name made of the component name, an
        // underscore and a suffix, so a prefix match finds them. The list is sorted, which makes
        // the result independent of child order. Duplicates are kept, so two full views would read
        // "FullPlayerView FullPlayerView" and fail the equality checks.
        QStringList found;
        for (QObject* o : window_->findChildren<QObject*>()) {
            const QString type = QString::fromLatin1(o->metaObject()->className());
            for (const char* view : {"FullPlayerView", "MiniPlayerView", "SettingsPage"}) {
                if (type.startsWith(QString::fromLatin1(view) + u'_')) found << QString::fromLatin1(view);
            }
        }
        found.sort();
        return found.join(u' ');
    }
    // Uses the same prefix rule as views() and returns the first match, or nullptr.
    QObject* view(const char* name) const {
        for (QObject* o : window_->findChildren<QObject*>()) {
            if (QString::fromLatin1(o->metaObject()->className()).startsWith(QString::fromLatin1(name) + u'_')) return o;
        }
        return nullptr;
    }

    // Declaration order matters: engine_ and window_ are initialised from harness_, so harness_
    // must come first.
    PlayerWindowHarness harness_;
    QQmlEngine& engine_ = harness_.engine();
    QQuickWindow* window_ = harness_.root();
    std::unique_ptr<QObject> theme_holder_;
};

TEST_F(PlayerWindowTest, StartsWithTheInterfaceInitialValues) {
    // Values are compared through toString(), so bools, ints and reals match whatever variant type
    // the markup reports: volume 0.8 compares as "0.8" and currentIndex -1 as "-1".
    const std::pair<const char*, QVariant> initial[] = {
        {"settingsOpen", false},   {"compact", false},         {"currentIndex", -1},
        {"darkMode", true},        {"positionText", "0:00"},   {"autoFloat", false},
        {"hasCover", false},       {"scanning", false},        {"muted", false},
        {"statusText", ""},        {"statusIsInfo", false},    {"pinned", false},
        {"playing", false},        {"progress", 0.0},          {"repeatMode", 0},
        {"selectedIndex", -1},     {"autoFloatArmed", false},  {"shuffle", false},
        {"durationText", "0:00"},  {"trackAlbum", ""},         {"trackArtist", ""},
        {"trackTitle", "Nothing playing"}, {"version", ""},    {"volume", 0.8},
    };
    for (const auto& [name, value] : initial) {
        EXPECT_EQ(read(name).toString(), value.toString()) << name;
    }
    EXPECT_EQ(face().queue_rows(), 0);
    EXPECT_TRUE(read("coverArt").value<QImage>().isNull());
    EXPECT_EQ(window_->width(), 460);
    EXPECT_EQ(window_->height(), 660);
    // Made without the desktop's scheme, which counts as dark.
    EXPECT_TRUE(face().system_dark());
    // The Theme singleton starts dark to agree with system_dark().
    EXPECT_EQ(theme()->property("dark").toBool(), true);
    EXPECT_FALSE(window_->icon().isNull());
    EXPECT_EQ(window_->icon().pixmap(QSize(64, 64)).size(), QSize(64, 64));
    EXPECT_EQ(QGuiApplication::font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(QGuiApplication::font().pixelSize(), 13);
}

TEST_F(PlayerWindowTest, TitleNamesTheTrackOnlyWhilePlaying) {
    ui::PlayerWindow w = face();
    EXPECT_EQ(window_->title(), QStringLiteral("Vesnel"));
    // With no track set, the title uses the default "Nothing playing" text.
    w.set_playing(true);
    EXPECT_EQ(window_->title(), QStringLiteral("Nothing playing \u2014 Vesnel"));
    w.set_track_title(QStringLiteral("Blue in Green"));
    // A plain title gets no isolate marks, so the isolation seen below is added only for text that
    // needs it.
    EXPECT_EQ(window_->title(), QStringLiteral("Blue in Green \u2014 Vesnel"));
    // A title that could turn the name after it is isolated from it.
    w.set_track_title(QStringLiteral("abc\u202Edef"));
    EXPECT_EQ(window_->title(), QStringLiteral("\u2068abc\u202Edef\u2069 \u2014 Vesnel"));
    w.set_playing(false);
    EXPECT_EQ(window_->title(), QStringLiteral("Vesnel"));
}

TEST_F(PlayerWindowTest, FramelessAndOnTopExactlyWhileCompactAndPinned) {
    ui::PlayerWindow w = face();
    // Walks all four combinations. Both flags are checked after both setters run, so the order of
    // the setters does not matter. For example, compact true with pinned false must clear both
    // flags.
    for (bool compact : {false, true}) {
        for (bool pinned : {false, true}) {
            w.set_compact(compact);
            w.set_pinned(pinned);
            const bool bare = compact && pinned;
            EXPECT_EQ(window_->flags().testFlag(Qt::FramelessWindowHint), bare) << compact << pinned;
            EXPECT_EQ(window_->flags().testFlag(Qt::WindowStaysOnTopHint), bare) << compact << pinned;
        }
    }
}

TEST_F(PlayerWindowTest, SizeLimitsFollowTheView) {
    ui::PlayerWindow w = face();
    EXPECT_EQ(window_->minimumSize(), QSize(400, 580));
    EXPECT_EQ(window_->maximumHeight(), 16384);
    // In compact mode the maximum height equals the minimum of 84, so the mini window cannot be
    // stretched vertically.
    w.set_compact(true);
    EXPECT_EQ(window_->minimumSize(), QSize(320, 84));
    EXPECT_EQ(window_->maximumHeight(), 84);
    w.set_compact(false);
    EXPECT_EQ(window_->minimumSize(), QSize(400, 580));
}

TEST_F(PlayerWindowTest, ViewsExistWithTheirConditionsAndStartAfresh) {
    ui::PlayerWindow w = face();
    EXPECT_EQ(views(), "FullPlayerView");
    QObject* first = view("FullPlayerView");
    // QPointer becomes null when its object is destroyed. This is how the test tells a destroyed
    // view apart from a hidden one.
    QPointer<QObject> watched(first);

    w.set_compact(true);
    // Settling lets the view swap and any deferred deletion finish before views() is read.
    QuickHarness::settle();
    EXPECT_EQ(views(), "MiniPlayerView");
    EXPECT_TRUE(watched.isNull());  // destroyed, not hidden

    w.set_settings_open(true);
    QuickHarness::settle();
    EXPECT_EQ(views(), "MiniPlayerView SettingsPage");

    // The selection is set while the full view does not exist, so it can only live in the window.
    w.set_selected_index(3);
    w.set_compact(false);
    QuickHarness::settle();
    EXPECT_EQ(views(), "FullPlayerView SettingsPage");
    EXPECT_EQ(w.selected_index(), 3);  // the window's state survives the views

    w.set_settings_open(false);
    QuickHarness::settle();
    EXPECT_EQ(views(), "FullPlayerView");
}

TEST_F(PlayerWindowTest, DarkModeDrivesTheThemeAndThePaletteAndTheBackground) {
    show();
    ui::PlayerWindow w = face();
    // Applies the current darkMode (true) before the first sample, so the theme and palette match
    // it from the start.
    w.apply_dark_mode();
    // The centre of the 460 by 660 window, clear of any view content on the background.
    const QPoint middle(230, 330);
    const QColor dark_background(QStringLiteral("#121716"));
    const QColor light_background(QStringLiteral("#f6f8f6"));
    EXPECT_EQ(window_->grabWindow().pixelColor(middle), dark_background);
    // Lightness runs from 0 to 255, so 128 splits dark from light.
    EXPECT_TRUE(QGuiApplication::palette().color(QPalette::Window).lightness() < 128);

    w.set_dark_mode(false);  // the change handler applies it
    QuickHarness::settle();
    EXPECT_FALSE(theme()->property("dark").toBool());
    EXPECT_EQ(window_->grabWindow().pixelColor(middle), light_background);
    EXPECT_TRUE(QGuiApplication::palette().color(QPalette::Window).lightness() > 128);

    w.set_dark_mode(true);
    QuickHarness::settle();
    EXPECT_EQ(window_->grabWindow().pixelColor(middle), dark_background);

    // Setting the value it already has runs nothing: the theme keeps what was put there.
    theme()->setProperty("dark", false);
    w.set_dark_mode(true);
    window_->setProperty("darkMode", true);
    EXPECT_FALSE(theme()->property("dark").toBool());
}

TEST_F(PlayerWindowTest, TheQueueModelIsReplacedWholeAndTheOldOneDropped) {
    ui::PlayerWindow w = face();
    // The fields are artist, duration and title, as the accessible names below show. Row 0 has an
    // empty artist, so its name is the title alone.
    std::vector<ui::QueueRowData> rows = {{"", "0:10", "One"}, {"B", "\u2014", "Two"}};
    auto first = std::make_unique<ui::QueueModel>(rows);
    // Watched before ownership moves into the window, so the test can later see whether the old
    // model was destroyed.
    QPointer<QObject> old(first.get());
    w.set_queue(std::move(first));
    EXPECT_EQ(w.queue_rows(), 2);
    auto* model = qobject_cast<QAbstractItemModel*>(read("queue").value<QObject*>());
    ASSERT_NE(model, nullptr);
    const QHash<int, QByteArray> roles = model->roleNames();
    // The row's three texts, and the label, artist line and accessible name made from them.
    EXPECT_EQ(QSet<QByteArray>(roles.begin(), roles.end()),
              (QSet<QByteArray>{"artist", "duration", "title", "label", "artistLine", "accessibleName"}));
    EXPECT_EQ(model->data(model->index(1, 0), roles.key("title")).toString(), QStringLiteral("Two"));
    // The accessible name: the title, then the artist, each kept to its own direction.
    EXPECT_EQ(model->data(model->index(0, 0), roles.key("accessibleName")).toString(), QStringLiteral("One"));
    EXPECT_EQ(model->data(model->index(1, 0), roles.key("accessibleName")).toString(), QStringLiteral("Two, B"));
    EXPECT_EQ(model->data(model->index(1, 0), roles.key("duration")).toString(), QStringLiteral("\u2014"));

    // An empty queue is a valid replacement and reports zero rows.
    w.set_queue(std::make_unique<ui::QueueModel>(std::vector<ui::QueueRowData>{}));
    EXPECT_EQ(w.queue_rows(), 0);
    QuickHarness::settle();
    // Checked only after settling, which allows for the old model's deletion being deferred.
    EXPECT_TRUE(old.isNull());
}

TEST_F(PlayerWindowTest, CallbacksReachTheirHandlersWithTheirArguments) {
    ui::PlayerWindow w = face();
    QStringList seen;
    w.on_action([&](const QString& key) { seen << "action " + key; });
    // QString::arg has no bool overload, so each bool is formatted as an int. The arguments false,
    // true, false, true therefore give "view 0101".
    w.on_set_view_mode([&](bool d, bool c, bool p, bool a) { seen << QStringLiteral("view %1%2%3%4").arg(d).arg(c).arg(p).arg(a); });
    w.on_set_volume([&](float v) { seen << QStringLiteral("volume %1").arg(v); });
    w.on_seek_to([&](float f) { seen << QStringLiteral("seek %1").arg(f); });
    w.on_play_row([&](int r) { seen << QStringLiteral("play %1").arg(r); });
    w.on_remove_row([&](int r) { seen << QStringLiteral("remove %1").arg(r); });
    w.on_move_row([&](int f, int t) { seen << QStringLiteral("move %1 %2").arg(f).arg(t); });
    w.on_clear_queue([&] { seen << "clear"; });
    w.on_add_files([&] { seen << "files"; });
    w.on_add_folder([&] { seen << "folder"; });
    w.on_drag_window([&] { seen << "drag"; });

    // As the views invoke them: through the markup's own signals.
    QQuickWindow* q = window_;
    QMetaObject::invokeMethod(q, "action", Q_ARG(QString, "next"));
    QMetaObject::invokeMethod(q, "setViewMode", Q_ARG(bool, false), Q_ARG(bool, true), Q_ARG(bool, false), Q_ARG(bool, true));
    // QML real arrives as double and the handler takes float. The value 1.5 is passed through
    // unclamped, and likewise -1 for removeRow below.
    QMetaObject::invokeMethod(q, "setVolume", Q_ARG(double, 1.5));
    QMetaObject::invokeMethod(q, "seekTo", Q_ARG(double, 0.25));
    QMetaObject::invokeMethod(q, "playRow", Q_ARG(int, 4));
    QMetaObject::invokeMethod(q, "removeRow", Q_ARG(int, -1));
    QMetaObject::invokeMethod(q, "moveRow", Q_ARG(int, 2), Q_ARG(int, 3));
    QMetaObject::invokeMethod(q, "clearQueue");
    QMetaObject::invokeMethod(q, "addFiles");
    QMetaObject::invokeMethod(q, "addFolder");
    QMetaObject::invokeMethod(q, "dragWindow");
    EXPECT_EQ(seen, (QStringList{"action next", "view 0101", "volume 1.5", "seek 0.25", "play 4", "remove -1",
                                 "move 2 3", "clear", "files", "folder", "drag"}));

    // A later install replaces the handler; an empty one makes the callback do nothing.
    seen.clear();
    w.on_action([&](const QString& key) { seen << "second " + key; });
    // An empty std::function uninstalls the handler, so clearQueue afterwards records nothing.
    w.on_clear_queue({});
    QMetaObject::invokeMethod(q, "action", Q_ARG(QString, "stop"));
    QMetaObject::invokeMethod(q, "clearQueue");
    EXPECT_EQ(seen, QStringList{"second stop"});
}

// Only its owner changes the selected row: a write to the window's property is refused.
TEST_F(PlayerWindowTest, TheSelectedRowChangesOnlyThroughItsOwner) {
    ui::PlayerWindow w = face();
    w.set_queue(std::make_unique<ui::QueueModel>(std::vector<ui::QueueRowData>(5)));
    // setProperty returns false because the property cannot be written from outside, and the index
    // stays at -1.
    EXPECT_FALSE(window_->setProperty("selectedIndex", 2));
    EXPECT_EQ(w.selected_index(), -1);
    // A change through the owner appears in the window property at once, without settling.
    w.selection().select(2);
    EXPECT_EQ(read("selectedIndex").toInt(), 2);
}

TEST_F(PlayerWindowTest, TheWeakHandleEmptiesWithTheWindow) {
    // The handle only observes the window. upgrade() returns an optional face while the window
    // lives.
    ui::PlayerWindowHandle handle(window_);
    ASSERT_TRUE(handle.upgrade().has_value());
    EXPECT_EQ(handle.upgrade()->window(), window_);
    // Once the harness closes the window, upgrade() returns an empty optional.
    harness_.close();
    EXPECT_FALSE(handle.upgrade().has_value());
}

// Serves one file of the window's markup from another place, as a markup that drifted from
// this program would be.
class MarkupSwap final : public QQmlAbstractUrlInterceptor {
public:
    MarkupSwap(QUrl from, QUrl to) : from_(std::move(from)), to_(std::move(to)) {}
    // Only a QML file request for exactly from_ is redirected. Every other URL, including images
    // and scripts, passes through unchanged.
    QUrl intercept(const QUrl& url, DataType type) override { return type == QmlFile && url == from_ ? to_ : url; }

private:
    QUrl from_, to_;
};

// A markup that lacks a property, signal or function the program uses, or has one with another
// type, or warns while it is made, does not make a window; the failure names what is wrong.
TEST(PlayerWindowMarkup, ADriftedMarkupFailsTheWindowWithAText) {
    struct Case {
        const char* file;
        const char* change_from;
        const char* change_to;
        const char* named;  // in the failure's text
    };
    const Case cases[] = {
        {"PlayerWindow.qml", "property string version", "property string programVersion", "version"},
        {"PlayerWindow.qml", "property int currentIndex", "property real currentIndex", "currentIndex"},
        {"PlayerWindow.qml", "signal dragWindow()", "signal startDrag()", "dragWindow()"},
        {"PlayerWindow.qml", "signal seekTo(real fraction)", "signal seekTo(int fraction)", "seekTo(double)"},
        {"PlayerWindow.qml", "function applyDarkMode()", "function applyTheme()", "applyDarkMode()"},
        // A view that binds a property the window no longer has.
        {"NowPlaying.qml", "playerWindow.trackTitle", "playerWindow.trackName", "NowPlaying.qml"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change_to);
        const QString name = QString::fromLatin1(c.file);
        // Reads the copy compiled into the resources under the module's prefix, the same file the
        // engine would otherwise load through qrc.
        QFile real(QStringLiteral(":/qt/qml/player/") + name);
        ASSERT_TRUE(real.open(QIODevice::ReadOnly));
        QString drifted = QString::fromUtf8(real.readAll());
        // Requiring the original text makes sure the replacement really changes something. Without
        // this check, replace() would silently do nothing and the test would run against unchanged
        // markup.
        ASSERT_TRUE(drifted.contains(QString::fromLatin1(c.change_from)));
        drifted.replace(QString::fromLatin1(c.change_from), QString::fromLatin1(c.change_to));
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(drifted.toUtf8());
        file.close();

        QQmlEngine engine;
        // The engine gets the program's normal setup first, so the only difference from a real
        // start is the swapped file.
        ui::prepare_engine(engine);
        MarkupSwap swap(QUrl(QStringLiteral("qrc:/qt/qml/player/") + name), QUrl::fromLocalFile(file.fileName()));
        engine.addUrlInterceptor(&swap);
        Result<std::unique_ptr<QQuickWindow>> created = ui::create_player_window(engine);
        // Removed before the stack objects go away: swap is destroyed before engine, so this keeps
        // the engine from holding a dangling interceptor.
        engine.removeUrlInterceptor(&swap);
        ASSERT_FALSE(created);
        // The failure text must name what the program expects, not what the markup now has. For
        // example, seekTo declared with int must produce an error naming "seekTo(double)".
        EXPECT_NE(created.error().find(c.named), std::string::npos) << created.error();
    }
}

}  // namespace
}  // namespace vesnel::testing
