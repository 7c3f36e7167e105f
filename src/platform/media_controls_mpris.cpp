// The media controls as MPRIS 2 on the D-Bus session bus: the object /org/mpris/MediaPlayer2
// under the name org.mpris.MediaPlayer2.vesnel (or, while another player of ours holds that
// name, org.mpris.MediaPlayer2.vesnel.instance<pid>, as MPRIS asks of a second instance), with
// one adaptor per interface. QtDBus delivers the calls on the UI thread, the thread of the
// object.

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unistd.h>

#include "platform/media_controls.h"

namespace vesnel::platform {
namespace {

const QString object_path = QStringLiteral("/org/mpris/MediaPlayer2");
const QString bus_name = QStringLiteral("org.mpris.MediaPlayer2.vesnel");
const QString root_interface = QStringLiteral("org.mpris.MediaPlayer2");
const QString player_interface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString no_track = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// A play-state change that puts the position further than this from where a client following
// the last state would expect it is announced with Seeked.
constexpr double seek_tolerance_us = 300'000.0;

QString text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QString track_path(std::uint64_t id) { return QStringLiteral("/org/mpris/MediaPlayer2/Track/%1").arg(id); }

QString status_name(PlaybackStatus status) {
    switch (status) {
        case PlaybackStatus::Playing: return QStringLiteral("Playing");
        case PlaybackStatus::Paused: return QStringLiteral("Paused");
        case PlaybackStatus::Stopped: break;
    }
    return QStringLiteral("Stopped");
}

// The object behind both adaptors: what the controls show, and where events go.
class MprisObject final : public QObject {
public:
    MprisObject(MediaEventHandler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {
        metadata_.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(no_track)));
    }

    void deliver(const SystemMediaEvent& event) {
        if (handler_) handler_(event);
    }

    // ---- what the bus reads ----
    QVariantMap metadata_;
    QString track_ = no_track;
    qint64 length_us_ = 0;  // 0 when unknown
    QString status_ = QStringLiteral("Stopped");
    qint64 position_us_ = 0;  // the last position given
    double volume_ = 0.0;

    // ---- where a client following the last state would expect the position ----
    double expected_position_us(std::chrono::steady_clock::time_point now) const {
        if (status_ != QStringLiteral("Playing")) return double(base_us_);
        return double(base_us_) + std::chrono::duration<double, std::micro>(now - base_at_).count();
    }
    qint64 base_us_ = 0;
    std::chrono::steady_clock::time_point base_at_ = std::chrono::steady_clock::now();

    // A position given by the player: what reads answer, and where a client now expects it.
    void give_position(qint64 position_us, std::chrono::steady_clock::time_point now) {
        position_us_ = base_us_ = position_us;
        base_at_ = now;
    }

    // What a read of Position answers: the last position given, moved on while playing (not
    // past the track's end when its length is known).
    qint64 position_now_us(std::chrono::steady_clock::time_point now) const {
        if (status_ != QStringLiteral("Playing")) return position_us_;
        const double end = length_us_ > 0 ? double(length_us_) : 9.2e18;
        return qint64(std::min(expected_position_us(now), end));
    }

    void properties_changed(const QString& interface, const QVariantMap& changed) {
        QDBusMessage signal = QDBusMessage::createSignal(object_path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << interface << changed << QStringList();
        (void)QDBusConnection::sessionBus().send(signal);  // an update the bus does not take is dropped
    }

private:
    MediaEventHandler handler_;
};

class RootAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ yes)
    Q_PROPERTY(bool CanRaise READ yes)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)

public:
    explicit RootAdaptor(MprisObject* object) : QDBusAbstractAdaptor(object), object_(object) {}
    bool yes() const { return true; }
    bool no() const { return false; }
    QString identity() const { return QStringLiteral("Vesnel"); }
    QStringList none() const { return {}; }

public slots:
    void Raise() { object_->deliver(media_event::Raise{}); }
    void Quit() { object_->deliver(media_event::Quit{}); }

private:
    MprisObject* object_;
};

class PlayerAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playback_status)
    Q_PROPERTY(double Rate READ one WRITE set_rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE set_volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ one)
    Q_PROPERTY(double MaximumRate READ one)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ yes)
    Q_PROPERTY(bool CanControl READ yes)

public:
    explicit PlayerAdaptor(MprisObject* object) : QDBusAbstractAdaptor(object), object_(object) {}
    QString playback_status() const { return object_->status_; }
    double one() const { return 1.0; }
    void set_rate(double) {}  // the player plays at one rate only
    QVariantMap metadata() const { return object_->metadata_; }
    double volume() const { return object_->volume_; }
    void set_volume(double volume) { object_->deliver(media_event::SetVolume{volume}); }
    qlonglong position() const { return object_->position_now_us(std::chrono::steady_clock::now()); }
    bool yes() const { return true; }

public slots:
    void Next() { object_->deliver(media_event::Next{}); }
    void Previous() { object_->deliver(media_event::Previous{}); }
    void Pause() { object_->deliver(media_event::Pause{}); }
    void PlayPause() { object_->deliver(media_event::Toggle{}); }
    void Stop() { object_->deliver(media_event::Stop{}); }
    void Play() { object_->deliver(media_event::Play{}); }
    void Seek(qlonglong offset) {
        // Bounded so that the offset in nanoseconds cannot overflow.
        constexpr qlonglong limit = std::numeric_limits<qlonglong>::max() / 1000;
        const qlonglong magnitude = offset < 0 ? (offset < -limit ? limit : -offset) : std::min(offset, limit);
        object_->deliver(media_event::SeekBy{offset >= 0, std::chrono::microseconds{magnitude}});
    }
    void SetPosition(const QDBusObjectPath& track, qlonglong position) {
        // Only for the track shown, and only within it.
        if (track.path() != object_->track_ || object_->track_ == no_track) return;
        if (position < 0 || (object_->length_us_ > 0 && position > object_->length_us_)) return;
        constexpr qlonglong limit = std::numeric_limits<qlonglong>::max() / 1000;
        object_->deliver(media_event::SetPosition{std::chrono::microseconds{std::min(position, limit)}});
    }
    void OpenUri(const QString& uri) { object_->deliver(media_event::OpenUri{uri.toStdString()}); }

signals:
    void Seeked(qlonglong Position);

private:
    MprisObject* object_;
};

class MprisControls final : public MediaControls {
public:
    MprisControls(MprisObject* object, PlayerAdaptor* player, QString name)
        : object_(object), player_(player), name_(std::move(name)) {}

    ~MprisControls() override {
        if (!object_) return;  // gone with the application object
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(object_path);
        (void)bus.unregisterService(name_);
        delete object_.data();
    }

    void set_metadata(const std::optional<MediaMetadata>& metadata) override {
        if (!object_) return;
        QVariantMap map;
        QString track = no_track;
        qint64 length_us = 0;
        if (metadata) {
            track = track_path(metadata->track_id);
            map.insert(QStringLiteral("xesam:title"), text(metadata->title));
            map.insert(QStringLiteral("xesam:artist"),
                       metadata->artist.empty() ? QStringList() : QStringList{text(metadata->artist)});
            map.insert(QStringLiteral("xesam:album"), text(metadata->album));
            if (std::isfinite(metadata->duration) && metadata->duration > 0.0 && metadata->duration < 9.2e12) {
                length_us = qint64(std::llround(metadata->duration * 1e6));
                map.insert(QStringLiteral("mpris:length"), QVariant::fromValue(qlonglong(length_us)));
            }
            if (metadata->cover_url) map.insert(QStringLiteral("mpris:artUrl"), text(*metadata->cover_url));
        }
        map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(track)));
        if (track != object_->track_) {
            // A new track starts where a client expects it: at 0.
            object_->base_us_ = 0;
            object_->base_at_ = std::chrono::steady_clock::now();
        }
        object_->track_ = track;
        object_->length_us_ = length_us;
        if (map == object_->metadata_) return;
        object_->metadata_ = map;
        object_->properties_changed(player_interface, {{QStringLiteral("Metadata"), map}});
    }

    void set_play_state(const PlayState& state) override {
        if (!object_) return;
        const auto now = std::chrono::steady_clock::now();
        const qint64 position_us = qint64(state.position.count() / 1000);
        const bool moved =
            state.changed && std::abs(double(position_us) - object_->expected_position_us(now)) > seek_tolerance_us;
        const QString status = status_name(state.status);
        const bool status_changed = status != object_->status_;
        object_->give_position(position_us, now);
        object_->status_ = status;
        if (status_changed) object_->properties_changed(player_interface, {{QStringLiteral("PlaybackStatus"), status}});
        if (moved) emit player_->Seeked(position_us);
    }

    void set_position(std::chrono::nanoseconds position) override {
        if (!object_) return;
        object_->give_position(qint64(position.count() / 1000), std::chrono::steady_clock::now());
    }

    void set_volume(double volume) override {
        if (!object_ || volume == object_->volume_) return;
        object_->volume_ = volume;
        object_->properties_changed(player_interface, {{QStringLiteral("Volume"), volume}});
    }

private:
    QPointer<MprisObject> object_;
    PlayerAdaptor* player_;  // a child of the object
    QString name_;
};

}  // namespace

Result<std::unique_ptr<MediaControls>> create_media_controls(const ui::PlayerWindow&, MediaEventHandler handler) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return fail(bus.lastError().message().toStdString());

    // The application object owns it, so that it goes before the bus connection does.
    auto* object = new MprisObject(std::move(handler), QCoreApplication::instance());
    new RootAdaptor(object);
    auto* player = new PlayerAdaptor(object);
    if (!bus.registerObject(object_path, object)) {
        delete object;
        return fail("The object path " + object_path.toStdString() + " is taken");
    }
    QString name = bus_name;
    if (!bus.registerService(name)) {
        name = bus_name + QStringLiteral(".instance%1").arg(::getpid());
        if (!bus.registerService(name)) {
            const QString error = bus.lastError().isValid() ? bus.lastError().message()
                                                            : QStringLiteral("The bus gave the name ") + name +
                                                                  QStringLiteral(" to another program");
            bus.unregisterObject(object_path);
            delete object;
            return fail(error.toStdString());
        }
    }
    return std::unique_ptr<MediaControls>(std::make_unique<MprisControls>(object, player, name));
}

}  // namespace vesnel::platform

#include "media_controls_mpris.moc"
