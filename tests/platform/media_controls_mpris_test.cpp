// The MPRIS controls on the test session bus, seen and driven by real clients (playerctl,
// dbus-send) and watched by a connection of the test's own for the signals.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>
#include <cstdlib>

#include "platform/media_controls.h"
#include "support/quick_harness.h"

namespace vesnel::platform {
namespace {

using namespace std::chrono_literals;

// Every signal of the player's object, as the bus delivers it.
class SignalLog : public QObject {
    Q_OBJECT
public:
    // The signals of the player that owns `service` (other tests' players may be on the bus).
    explicit SignalLog(const QString& service)
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("observer"))) {
        const QString path = QStringLiteral("/org/mpris/MediaPlayer2");
        bus_.connect(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("PropertiesChanged"), this, SLOT(take(QDBusMessage)));
        bus_.connect(service, path, QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Seeked"), this,
                     SLOT(take_seeked(QDBusMessage)));
    }
    ~SignalLog() override { QDBusConnection::disconnectFromBus(QStringLiteral("observer")); }

    std::vector<QDBusMessage> messages;
    // The names of the properties in each PropertiesChanged so far, one list per signal.
    std::vector<QStringList> changed() const {
        std::vector<QStringList> out;
        for (const QDBusMessage& m : messages) {
            if (m.member() == QLatin1String("PropertiesChanged")) {
                out.push_back(qdbus_cast<QVariantMap>(m.arguments().at(1)).keys());
            }
        }
        return out;
    }
    std::vector<qlonglong> seeked() const {
        std::vector<qlonglong> out;
        for (const QDBusMessage& m : messages) {
            if (m.member() == QLatin1String("Seeked")) out.push_back(m.arguments().at(0).toLongLong());
        }
        return out;
    }
    // Lets the bus deliver what is on its way: a round trip on this connection passes behind
    // every signal sent before it.
    void sync() {
        QTest::qWait(30);
        QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("GetId"));
        bus_.call(ping);
        QTest::qWait(30);
    }
    void clear() { messages.clear(); }

public slots:
    // A slot per hook: QtDBus calls one slot of two hooks for each of them.
    void take(const QDBusMessage& message) { messages.push_back(message); }
    void take_seeked(const QDBusMessage& message) { messages.push_back(message); }

private:
    QDBusConnection bus_;
};

class Mpris : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs the test services";
        Result<std::unique_ptr<MediaControls>> made =
            create_media_controls(window_.window(), [this](const SystemMediaEvent& e) { events_.push_back(e); });
        ASSERT_TRUE(made) << made.error();
        controls_ = std::move(made).value();
        // The name our connection got (another player of ours may hold the plain one).
        QDBusConnection bus = QDBusConnection::sessionBus();
        for (const QString& name : bus.interface()->registeredServiceNames().value()) {
            if (name.startsWith(QLatin1String("org.mpris.MediaPlayer2.vesnel")) &&
                bus.interface()->serviceOwner(name).value() == bus.baseService()) {
                name_ = name;
            }
        }
        ASSERT_FALSE(name_.isEmpty());
    }

    // Runs a client to its end while the event loop serves the bus; its standard output.
    std::string run(const QStringList& argv) {
        QProcess p;
        p.start(argv.front(), argv.mid(1));
        EXPECT_TRUE(p.waitForStarted(5000)) << argv.join(' ').toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000));
        QTest::qWait(10);  // the events the call caused
        return p.readAllStandardOutput().trimmed().toStdString();
    }
    std::string playerctl(QStringList args) {
        args.prepend(name_.mid(QStringLiteral("org.mpris.MediaPlayer2.").size()));
        args.prepend(QStringLiteral("-p"));
        args.prepend(QStringLiteral("/usr/bin/playerctl"));
        return run(args);
    }
    std::string call(const QString& interface_method, QStringList args = {}) {
        QStringList argv{QStringLiteral("/usr/bin/dbus-send"), QStringLiteral("--session"),
                         QStringLiteral("--print-reply"), QStringLiteral("--dest=") + name_,
                         QStringLiteral("/org/mpris/MediaPlayer2"), interface_method};
        return run(argv + args);
    }
    std::string property(const char* interface, const char* name) {
        return call(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                    {QStringLiteral("string:") + QLatin1String(interface), QStringLiteral("string:") + QLatin1String(name)});
    }
    // The Position property in microseconds (-1 when it cannot be read).
    long long position_us() {
        const std::string reply = property("org.mpris.MediaPlayer2.Player", "Position");
        const std::size_t at = reply.find("int64 ");
        return at == std::string::npos ? -1 : std::stoll(reply.substr(at + 6));
    }
    std::string metadata() {
        return playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                          QStringLiteral("{{mpris:trackid}}|{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|"
                                         "{{mpris:length}}|{{mpris:artUrl}}")});
    }

    vesnel::testing::PlayerWindowHarness window_;
    std::vector<SystemMediaEvent> events_;
    std::unique_ptr<MediaControls> controls_;
    QString name_;
};

MediaMetadata track(std::uint64_t id) {
    return {id, "Tagged Title", "Tagged Artist", "Tagged Album", "file:///tmp/c/now-playing.png", 200.0};
}

TEST_F(Mpris, ClientsSeeThePlayerItsAbilitiesAndNoTrackAtFirst) {
    const struct {
        const char* interface;
        const char* property;
        const char* reply;
    } cases[] = {
        {"org.mpris.MediaPlayer2", "Identity", "string \"Vesnel\""},
        {"org.mpris.MediaPlayer2", "CanRaise", "boolean true"},
        {"org.mpris.MediaPlayer2", "CanQuit", "boolean true"},
        {"org.mpris.MediaPlayer2", "HasTrackList", "boolean false"},
        {"org.mpris.MediaPlayer2.Player", "CanPlay", "boolean true"},
        {"org.mpris.MediaPlayer2.Player", "CanPause", "boolean true"},
        {"org.mpris.MediaPlayer2.Player", "CanGoNext", "boolean true"},
        {"org.mpris.MediaPlayer2.Player", "CanGoPrevious", "boolean true"},
        {"org.mpris.MediaPlayer2.Player", "CanSeek", "boolean true"},
        {"org.mpris.MediaPlayer2.Player", "CanControl", "boolean true"},
        {"org.mpris.MediaPlayer2.Player", "Rate", "double 1"},
        {"org.mpris.MediaPlayer2.Player", "MinimumRate", "double 1"},
        {"org.mpris.MediaPlayer2.Player", "MaximumRate", "double 1"},
        {"org.mpris.MediaPlayer2.Player", "PlaybackStatus", "string \"Stopped\""},
        {"org.mpris.MediaPlayer2.Player", "Position", "int64 0"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(property(c.interface, c.property).find(c.reply), std::string::npos) << c.property;
    }
    EXPECT_EQ(metadata(), "'/org/mpris/MediaPlayer2/TrackList/NoTrack'|||||");
}

TEST_F(Mpris, MetadataGoesOutWithOneSignalPerChangeAndLeavesOutWhatIsUnknown) {
    SignalLog log(name_);
    controls_->set_metadata(track(3));
    EXPECT_EQ(metadata(), "'/org/mpris/MediaPlayer2/Track/3'|Tagged Title|Tagged Artist|Tagged Album|200000000|"
                          "file:///tmp/c/now-playing.png");
    controls_->set_metadata(track(3));  // nothing new
    MediaMetadata bare{4, "t", "", "", std::nullopt, 0.0};
    controls_->set_metadata(bare);
    EXPECT_EQ(metadata(), "'/org/mpris/MediaPlayer2/Track/4'|t||||");
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")}), "");
    bare.duration = std::nan("");
    controls_->set_metadata(bare);
    controls_->set_metadata(std::nullopt);
    EXPECT_EQ(metadata(), "'/org/mpris/MediaPlayer2/TrackList/NoTrack'|||||");
    log.sync();
    const std::vector<QStringList> changed = log.changed();
    ASSERT_EQ(changed.size(), 3u);  // track 3, track 4, no track: the repeats sent nothing
    for (const QStringList& names : changed) EXPECT_EQ(names, QStringList{QStringLiteral("Metadata")});
}

// Between play states a read of Position while playing is the last position given moved on by
// the time since, never past the track's end; paused, it is the position given, as it is.
TEST_F(Mpris, APositionReadWhilePlayingMovesOnFromTheLastPositionGivenAndStandsStillWhenPaused) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    controls_->set_metadata(track(1));  // 200 s long
    controls_->set_play_state({PlaybackStatus::Playing, 10s, true});
    const auto given = std::chrono::steady_clock::now();
    controls_->set_position(20s);  // a later snapshot
    QTest::qWait(400);
    const long long first = position_us();
    const long long waited = duration_cast<microseconds>(std::chrono::steady_clock::now() - given).count();
    EXPECT_GE(first, 20'000'000 + 400'000);
    EXPECT_LE(first, 20'000'000 + waited);
    QTest::qWait(300);
    EXPECT_GE(position_us(), first + 300'000);

    controls_->set_position(199'900ms);  // near the end: a read stops at the length
    QTest::qWait(300);
    EXPECT_EQ(position_us(), 200'000'000);

    controls_->set_play_state({PlaybackStatus::Paused, 42s, true});
    QTest::qWait(300);
    EXPECT_EQ(position_us(), 42'000'000);
    EXPECT_EQ(position_us(), 42'000'000);
    controls_->set_play_state({PlaybackStatus::Stopped, 0ns, true});
    EXPECT_EQ(position_us(), 0);
}

TEST_F(Mpris, PlayStatePositionAndSeekedFollowWhatAClientWouldExpect) {
    controls_->set_metadata(track(1));
    QTest::qWait(30);  // its signal goes out at the end of this turn of the event loop
    SignalLog log(name_);
    // Starting at 30 s is not where a client expects a stopped player: Seeked.
    controls_->set_play_state({PlaybackStatus::Playing, 30s, true});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(playerctl({QStringLiteral("status")}), "Playing");
    const long long read_at = position_us();
    EXPECT_GE(read_at, 30'000'000);
    EXPECT_LE(read_at, 30'000'000 + std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - started).count());
    // The refresh of a playing track: the position only, no signal.
    const auto at = [&] {
        return 30s + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    };
    controls_->set_play_state({PlaybackStatus::Playing, at(), false});
    // A pause where the client expects it: the status, no Seeked.
    controls_->set_play_state({PlaybackStatus::Paused, at(), true});
    EXPECT_EQ(playerctl({QStringLiteral("status")}), "Paused");
    // A seek while paused, then the stop at 0: both moved the position.
    controls_->set_play_state({PlaybackStatus::Paused, 12'500'000'000ns, true});
    controls_->set_play_state({PlaybackStatus::Stopped, 0ns, true});
    controls_->set_volume(0.25);
    controls_->set_volume(0.25);
    log.sync();
    EXPECT_EQ(log.seeked(), (std::vector<qlonglong>{30'000'000, 12'500'000, 0}));
    // A Seeked follows the change that came before it.
    std::vector<QStringList> changed = log.changed();
    ASSERT_EQ(changed.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(changed[i], QStringList{QStringLiteral("PlaybackStatus")}) << i;
    EXPECT_EQ(changed[3], QStringList{QStringLiteral("Volume")});
    EXPECT_EQ(playerctl({QStringLiteral("volume")}), "0.250000");

    // The changes of one turn of the event loop go out together, each with its last value.
    controls_->set_play_state({PlaybackStatus::Playing, 0ns, true});
    controls_->set_volume(0.5);
    controls_->set_volume(0.75);
    log.sync();
    changed = log.changed();
    ASSERT_EQ(changed.size(), 5u);
    EXPECT_EQ(changed[4], (QStringList{QStringLiteral("PlaybackStatus"), QStringLiteral("Volume")}));
    const QVariantMap last = qdbus_cast<QVariantMap>(log.messages.back().arguments().at(1));
    EXPECT_EQ(last.value(QStringLiteral("Volume")).toDouble(), 0.75);
    EXPECT_EQ(log.seeked().size(), 3u);
}

TEST_F(Mpris, ClientCommandsBecomeEvents) {
    namespace ev = media_event;
    controls_->set_metadata(track(9));
    playerctl({QStringLiteral("play")});
    playerctl({QStringLiteral("pause")});
    playerctl({QStringLiteral("play-pause")});
    playerctl({QStringLiteral("stop")});
    playerctl({QStringLiteral("next")});
    playerctl({QStringLiteral("previous")});
    playerctl({QStringLiteral("position"), QStringLiteral("12.5")});
    playerctl({QStringLiteral("position"), QStringLiteral("5+")});
    playerctl({QStringLiteral("position"), QStringLiteral("2.5-")});
    playerctl({QStringLiteral("volume"), QStringLiteral("0.3")});
    playerctl({QStringLiteral("open"), QStringLiteral("file:///tmp/x.flac")});
    call(QStringLiteral("org.mpris.MediaPlayer2.Raise"));
    call(QStringLiteral("org.mpris.MediaPlayer2.Quit"));
    ASSERT_EQ(events_.size(), 13u);
    EXPECT_TRUE(std::holds_alternative<ev::Play>(events_[0]));
    EXPECT_TRUE(std::holds_alternative<ev::Pause>(events_[1]));
    EXPECT_TRUE(std::holds_alternative<ev::Toggle>(events_[2]));
    EXPECT_TRUE(std::holds_alternative<ev::Stop>(events_[3]));
    EXPECT_TRUE(std::holds_alternative<ev::Next>(events_[4]));
    EXPECT_TRUE(std::holds_alternative<ev::Previous>(events_[5]));
    ASSERT_TRUE(std::holds_alternative<ev::SetPosition>(events_[6]));
    EXPECT_EQ(std::get<ev::SetPosition>(events_[6]).duration, 12'500'000'000ns);
    ASSERT_TRUE(std::holds_alternative<ev::SeekBy>(events_[7]));
    EXPECT_TRUE(std::get<ev::SeekBy>(events_[7]).forward);
    EXPECT_EQ(std::get<ev::SeekBy>(events_[7]).duration, 5s);
    ASSERT_TRUE(std::holds_alternative<ev::SeekBy>(events_[8]));
    EXPECT_FALSE(std::get<ev::SeekBy>(events_[8]).forward);
    EXPECT_EQ(std::get<ev::SeekBy>(events_[8]).duration, 2500ms);
    ASSERT_TRUE(std::holds_alternative<ev::SetVolume>(events_[9]));
    EXPECT_DOUBLE_EQ(std::get<ev::SetVolume>(events_[9]).volume, 0.3);
    ASSERT_TRUE(std::holds_alternative<ev::OpenUri>(events_[10]));
    EXPECT_EQ(std::get<ev::OpenUri>(events_[10]).uri, "file:///tmp/x.flac");
    EXPECT_TRUE(std::holds_alternative<ev::Raise>(events_[11]));
    EXPECT_TRUE(std::holds_alternative<ev::Quit>(events_[12]));

    // A rate of 0 acts as Pause; the player plays at one rate, so any other does nothing, and
    // the rate stays 1.
    const QString set = QStringLiteral("org.freedesktop.DBus.Properties.Set");
    for (const char* rate : {"variant:double:0", "variant:double:1", "variant:double:0.5"}) {
        call(set, {QStringLiteral("string:org.mpris.MediaPlayer2.Player"), QStringLiteral("string:Rate"),
                   QLatin1String(rate)});
    }
    ASSERT_EQ(events_.size(), 14u);
    EXPECT_TRUE(std::holds_alternative<ev::Pause>(events_[13]));
    EXPECT_NE(property("org.mpris.MediaPlayer2.Player", "Rate").find("double 1"), std::string::npos);
    // What cannot be set says so.
    EXPECT_EQ(call(set, {QStringLiteral("string:org.mpris.MediaPlayer2"), QStringLiteral("string:Identity"),
                         QStringLiteral("variant:string:x")}),
              "");
    EXPECT_EQ(events_.size(), 14u);
}

TEST_F(Mpris, PositionRequestsForAnotherTrackOrOutsideTheTrackAndHugeSeeksAreSafe) {
    namespace ev = media_event;
    controls_->set_metadata(track(9));
    const QString set_position = QStringLiteral("org.mpris.MediaPlayer2.Player.SetPosition");
    call(set_position, {QStringLiteral("objpath:/org/mpris/MediaPlayer2/Track/8"), QStringLiteral("int64:1000000")});
    call(set_position, {QStringLiteral("objpath:/org/mpris/MediaPlayer2/Track/9"), QStringLiteral("int64:-1")});
    call(set_position, {QStringLiteral("objpath:/org/mpris/MediaPlayer2/Track/9"), QStringLiteral("int64:200000001")});
    EXPECT_TRUE(events_.empty());
    call(set_position, {QStringLiteral("objpath:/org/mpris/MediaPlayer2/Track/9"), QStringLiteral("int64:200000000")});
    const QString seek = QStringLiteral("org.mpris.MediaPlayer2.Player.Seek");
    call(seek, {QStringLiteral("int64:-9223372036854775808")});
    call(seek, {QStringLiteral("int64:9223372036854775807")});
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(std::get<ev::SetPosition>(events_[0]).duration, 200s);
    const auto& back = std::get<ev::SeekBy>(events_[1]);
    const auto& ahead = std::get<ev::SeekBy>(events_[2]);
    EXPECT_FALSE(back.forward);
    EXPECT_TRUE(ahead.forward);
    EXPECT_GT(back.duration, std::chrono::hours(24 * 365 * 100));
    EXPECT_EQ(back.duration, ahead.duration);

    // Without a track no position request applies.
    controls_->set_metadata(std::nullopt);
    call(set_position, {QStringLiteral("objpath:/org/mpris/MediaPlayer2/TrackList/NoTrack"), QStringLiteral("int64:0")});
    EXPECT_EQ(events_.size(), 3u);
}

TEST_F(Mpris, DroppedControlsLeaveTheBusAndNewOnesTakeTheirPlace) {
    controls_.reset();
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(name_).value());
    Result<std::unique_ptr<MediaControls>> again = create_media_controls(window_.window(), {});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(playerctl({QStringLiteral("status")}), "Stopped");
}

}  // namespace
}  // namespace vesnel::platform

#include "media_controls_mpris_test.moc"
