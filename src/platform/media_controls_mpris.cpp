// The media controls as MPRIS 2 on the D-Bus session bus: the object /org/mpris/MediaPlayer2
// under the name org.mpris.MediaPlayer2.vesnel (or, while another player of ours holds that
// name, org.mpris.MediaPlayer2.vesnel.instance<pid>, as MPRIS asks of a second instance), one
// object that answers both interfaces. QtDBus delivers the calls on the UI thread, the thread of
// the object.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <unistd.h>

#include "platform/media_controls.h"

namespace vesnel::platform {
namespace {

// The path of the one object that answers the root interface, the player interface and the
// properties calls; create_media_controls registers it and the destructor of MprisControls removes
// it.
const QString object_path = QStringLiteral("/org/mpris/MediaPlayer2");
const QString bus_name = QStringLiteral("org.mpris.MediaPlayer2.vesnel");
const QString root_interface = QStringLiteral("org.mpris.MediaPlayer2");
const QString player_interface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString properties_interface = QStringLiteral("org.freedesktop.DBus.Properties");
// The track id that MPRIS reserves for no current track: the metadata holds it until set_metadata
// names a track, and set_position ignores any request while it is shown.
const QString no_track = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// A play-state change that puts the position further than this from where a client following
// the last state would expect it is announced with Seeked.
constexpr double seek_tolerance_us = 300'000.0;

// Takes the byte count from the std::string, so the string's own length bounds the conversion, not
// a terminator.
QString text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The id is written in decimal, so queue entry 42 becomes /org/mpris/MediaPlayer2/Track/42;
// set_position compares a client's track path against this exact text.
QString track_path(std::uint64_t id) { return QStringLiteral("/org/mpris/MediaPlayer2/Track/%1").arg(id); }

QString status_name(PlaybackStatus status) {
    switch (status) {
        case PlaybackStatus::Playing: return QStringLiteral("Playing");
        case PlaybackStatus::Paused: return QStringLiteral("Paused");
        // Stopped falls through to the shared return, so any value the switch does not name is
        // also reported as Stopped.
        case PlaybackStatus::Stopped: break;
    }
    return QStringLiteral("Stopped");
}

// Returned by introspect for whatever path is asked; it has to list the same members and
// properties that handleMessage and property() answer, or clients see calls that fail.
constexpr const char* introspection = R"(<interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/>
  <method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/>
  <property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="Rate" type="d" access="readwrite"/>
  <property name="Metadata" type="a{sv}" access="read"/>
  <property name="Volume" type="d" access="readwrite"/>
  <property name="Position" type="x" access="read"/>
  <property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/>
  <property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
</interface>
)";

// The object behind both interfaces: what the controls show, and where events go. It takes
// every call itself, so that a read is answered from what was last given, and one nobody waits
// for (a no-reply call) costs nothing beyond its arrival: a client flooding the bus with reads
// cannot keep the UI thread from its window.
class MprisObject final : public QDBusVirtualObject {
public:
    // The map starts with the NoTrack id, the same map set_metadata builds for no metadata, so a
    // first set_metadata with none compares equal and sends no Metadata change.
    MprisObject(MediaEventHandler handler, QObject* parent) : QDBusVirtualObject(parent), handler_(std::move(handler)) {
        metadata_.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(no_track)));
    }

    // Every event from the bus passes through here; with an empty handler it is dropped.
    void deliver(const SystemMediaEvent& event) {
        if (handler_) handler_(event);
    }

    // ---- what the bus reads ----
    QVariantMap metadata_;
    // Kept apart from metadata_ so that set_position can check a client's track path without
    // looking it up in the map.
    QString track_ = no_track;
    qint64 length_us_ = 0;  // 0 when unknown
    QString status_ = QStringLiteral("Stopped");
    qint64 position_us_ = 0;  // the last position given
    // Stays 0 until the player calls set_volume; a client's Set of Volume is only passed on as an
    // event and does not change it.
    double volume_ = 0.0;

    // ---- where a client following the last state would expect the position ----
    double expected_position_us(std::chrono::steady_clock::time_point now) const {
        // When not playing, a client expects the position to stand still. For example, with a base
        // of 10 s while playing, 2.5 s later it expects 12'500'000 µs.
        if (status_ != QStringLiteral("Playing")) return double(base_us_);
        return double(base_us_) + std::chrono::duration<double, std::micro>(now - base_at_).count();
    }
    qint64 base_us_ = 0;
    // Starts at construction time, so the first expectation while playing counts from when the
    // object was made.
    std::chrono::steady_clock::time_point base_at_ = std::chrono::steady_clock::now();

    // A position given by the player: what reads answer, and where a client now expects it.
    void give_position(qint64 position_us, std::chrono::steady_clock::time_point now) {
        // Both the read answer and the expectation base move together, which is why set_play_state
        // must compute its jump before calling this.
        position_us_ = base_us_ = position_us;
        base_at_ = now;
    }

    // What a read of Position answers: the last position given, moved on while playing (not
    // past the track's end when its length is known).
    qint64 position_now_us(std::chrono::steady_clock::time_point now) const {
        if (status_ != QStringLiteral("Playing")) return position_us_;
        // With no known length the clamp uses a bound just under the largest qint64, so the
        // conversion below stays in range.
        const double end = length_us_ > 0 ? double(length_us_) : 9.2e18;
        return qint64(std::min(expected_position_us(now), end));
    }

    // A changed property of the player interface. The changes of one turn of the event loop go
    // out in one PropertiesChanged, at its end.
    void changed(const QString& name, const QVariant& value) {
        // A later change of the same property in the same turn replaces the earlier value, so only
        // the last one is sent.
        changes_.insert(name, value);
        if (flush_due_) return;
        flush_due_ = true;
        // The timer has this object as its context, so the flush does not run once the object is
        // deleted.
        QTimer::singleShot(0, this, [this] { send_changes(); });
    }

    void seeked(qint64 position_us) {
        // Also clears flush_due_, so the timer already queued finds nothing left and sends
        // nothing.
        send_changes();  // what changed before comes first
        QDBusMessage signal = QDBusMessage::createSignal(object_path, player_interface, QStringLiteral("Seeked"));
        signal << qlonglong(position_us);
        (void)QDBusConnection::sessionBus().send(signal);
    }

    // The path argument is ignored, since the object is registered as a single node.
    QString introspect(const QString&) const override { return QString::fromLatin1(introspection); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves the message unhandled for QtDBus; every branch that answers
        // returns true through reply or error.
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        const QString interface = message.interface();
        const QString member = message.member();
        const QString signature = message.signature();
        const QList<QVariant> args = message.arguments();
        // Both helpers send only when the caller waits for an answer, and return true so that a
        // branch can hand on their result directly.
        const auto reply = [&](const QList<QVariant>& out = {}) {
            if (message.isReplyRequired()) (void)connection.send(message.createReply(out));
            return true;
        };
        const auto error = [&](const QString& name, const QString& text) {
            if (message.isReplyRequired()) (void)connection.send(message.createErrorReply(name, text));
            return true;
        };
        if (interface == properties_interface) {
            if (member == QLatin1String("Get") && signature == QLatin1String("ss")) {
                // A Get nobody waits for is accepted without even computing the value.
                if (!message.isReplyRequired()) return true;
                std::optional<QVariant> value = property(args[0].toString(), args[1].toString());
                if (!value) return error(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                         QStringLiteral("No such property ") + args[1].toString());
                return reply({QVariant::fromValue(QDBusVariant(*value))});
            }
            if (member == QLatin1String("GetAll") && signature == QLatin1String("s")) {
                if (!message.isReplyRequired()) return true;
                const QString of = args[0].toString();
                if (of != root_interface && of != player_interface) {
                    return error(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                 QStringLiteral("No such interface ") + of);
                }
                QVariantMap all;
                // The two arrays have different lengths and so different types; the root one is
                // wrapped in a span explicitly so that both branches of the conditional have one
                // type.
                const std::span<const char* const> names =
                    of == root_interface ? std::span<const char* const>(root_properties) : player_properties;
                for (const char* name : names) {
                    // Each name in these lists is one that property() answers for its interface,
                    // which is what makes the dereference hold.
                    all.insert(QLatin1String(name), *property(of, QLatin1String(name)));
                }
                return reply({all});
            }
            if (member == QLatin1String("Set") && signature == QLatin1String("ssv")) {
                const QString name = args[1].toString();
                // Unknown names are checked first, so a misspelt name gets UnknownProperty rather
                // than PropertyReadOnly.
                if (!property(args[0].toString(), name)) {
                    return error(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                 QStringLiteral("No such property ") + name);
                }
                // Only Volume and Rate of the player interface are writable, matching the
                // readwrite access in the introspection text.
                if (args[0].toString() != player_interface || (name != QLatin1String("Volume") && name != QLatin1String("Rate"))) {
                    return error(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                                 QStringLiteral("The property ") + name + QStringLiteral(" cannot be set"));
                }
                bool number = false;
                // Set carries its value wrapped in a variant, so it is unwrapped once before the
                // numeric conversion.
                const double value = args[2].value<QDBusVariant>().variant().toDouble(&number);
                if (!number) {
                    return error(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                 QStringLiteral("The property ") + name + QStringLiteral(" takes a number"));
                }
                if (name == QLatin1String("Volume")) {
                    deliver(media_event::SetVolume{value});
                } else if (value == 0.0) {
                    deliver(media_event::Pause{});  // a rate of 0 acts as Pause; the player plays at one rate
                }
                return reply();
            }
            // Other properties calls are left to QtDBus.
            return false;
        }
        // A method call may omit its interface; then both flags hold and a member is matched by
        // name alone.
        const bool root = interface.isEmpty() || interface == root_interface;
        const bool player = interface.isEmpty() || interface == player_interface;
        if (signature.isEmpty()) {
            // Only a call with no arguments can match here, so a Play sent with arguments is left
            // unhandled.
            const auto plain = std::find_if(std::begin(plain_calls), std::end(plain_calls), [&](const PlainCall& c) {
                return (c.root ? root : player) && member == QLatin1String(c.member);
            });
            if (plain == std::end(plain_calls)) return false;
            deliver(plain->event);
        } else if (player && member == QLatin1String("Seek") && signature == QLatin1String("x")) {
            seek(args[0].toLongLong());
        } else if (player && member == QLatin1String("SetPosition") && signature == QLatin1String("ox")) {
            set_position(args[0].value<QDBusObjectPath>(), args[1].toLongLong());
        } else if (player && member == QLatin1String("OpenUri") && signature == QLatin1String("s")) {
            deliver(media_event::OpenUri{args[0].toString().toStdString()});
        } else {
            return false;
        }
        // Every recognised call on either interface is answered with an empty reply once its event
        // has been delivered or dropped.
        return reply();
    }

private:
    // The calls without arguments, each one event.
    struct PlainCall {
        // Selects which of the two interface flags must hold for the member name to match.
        bool root;  // of the root interface, else of the player's
        const char* member;
        SystemMediaEvent event;
    };
    // One entry per argument-free method of the introspection text, each mapped to the event it
    // delivers; PlayPause maps to Toggle.
    inline static const PlainCall plain_calls[] = {
        {true, "Raise", media_event::Raise{}},      {true, "Quit", media_event::Quit{}},
        {false, "Next", media_event::Next{}},       {false, "Previous", media_event::Previous{}},
        {false, "Pause", media_event::Pause{}},     {false, "PlayPause", media_event::Toggle{}},
        {false, "Stop", media_event::Stop{}},       {false, "Play", media_event::Play{}},
    };
    static constexpr const char* root_properties[] = {"CanQuit",  "CanRaise", "HasTrackList", "Identity",
                                                      "SupportedUriSchemes", "SupportedMimeTypes"};
    static constexpr const char* player_properties[] = {
        "PlaybackStatus", "Rate",      "Metadata", "Volume",  "Position", "MinimumRate", "MaximumRate",
        "CanGoNext",      "CanGoPrevious", "CanPlay", "CanPause", "CanSeek", "CanControl"};

    // None means the interface or the name is unknown; every other case gives a value, so the
    // callers can tell an unknown property from a known one.
    std::optional<QVariant> property(const QString& interface, const QString& name) const {
        if (interface == root_interface) {
            if (name == QLatin1String("CanQuit") || name == QLatin1String("CanRaise")) return QVariant(true);
            if (name == QLatin1String("HasTrackList")) return QVariant(false);
            if (name == QLatin1String("Identity")) return QVariant(QStringLiteral("Vesnel"));
            if (name == QLatin1String("SupportedUriSchemes") || name == QLatin1String("SupportedMimeTypes")) {
                return QVariant(QStringList());
            }
            return std::nullopt;
        }
        if (interface != player_interface) return std::nullopt;
        if (name == QLatin1String("PlaybackStatus")) return QVariant(status_);
        if (name == QLatin1String("Metadata")) return QVariant(metadata_);
        if (name == QLatin1String("Volume")) return QVariant(volume_);
        // Computed at the moment of the read, from the last position given and the time since,
        // never stored.
        if (name == QLatin1String("Position")) return QVariant(qlonglong(position_now_us(std::chrono::steady_clock::now())));
        // The player plays at one rate only.
        if (name == QLatin1String("Rate") || name == QLatin1String("MinimumRate") || name == QLatin1String("MaximumRate")) {
            return QVariant(1.0);
        }
        // Every capability is reported true, whatever the current track or state.
        for (const char* can : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek", "CanControl"}) {
            if (name == QLatin1String(can)) return QVariant(true);
        }
        return std::nullopt;
    }

    void seek(qlonglong offset) {
        // Bounded so that the offset in nanoseconds cannot overflow.
        constexpr qlonglong limit = std::numeric_limits<qlonglong>::max() / 1000;
        // The limit keeps microseconds times 1000 inside the nanosecond range; for example an
        // offset of -5'000'000 µs gives a backward SeekBy of 5 s, while a huge offset is cut to
        // the limit.
        const qlonglong magnitude = offset < 0 ? (offset < -limit ? limit : -offset) : std::min(offset, limit);
        deliver(media_event::SeekBy{offset >= 0, std::chrono::microseconds{magnitude}});
    }

    void set_position(const QDBusObjectPath& track, qlonglong position) {
        // Only for the track shown, and only within it.
        if (track.path() != track_ || track_ == no_track) return;
        // Out of range positions are dropped: with a length of 180'000'000 µs a request for
        // 200'000'000 delivers nothing; with no known length only negatives are refused.
        if (position < 0 || (length_us_ > 0 && position > length_us_)) return;
        constexpr qlonglong limit = std::numeric_limits<qlonglong>::max() / 1000;
        deliver(media_event::SetPosition{std::chrono::microseconds{std::min(position, limit)}});
    }

    void send_changes() {
        // Cleared first, so any change made after this call schedules a fresh flush.
        flush_due_ = false;
        if (changes_.isEmpty()) return;
        QDBusMessage signal = QDBusMessage::createSignal(object_path, properties_interface,
                                                         QStringLiteral("PropertiesChanged"));
        // std::exchange sends the pending map and leaves changes_ empty; the empty list says no
        // property is invalidated without a value.
        signal << player_interface << std::exchange(changes_, {}) << QStringList();
        (void)QDBusConnection::sessionBus().send(signal);  // an update the bus does not take is dropped
    }

    MediaEventHandler handler_;
    QVariantMap changes_;  // not sent yet
    // True while a flush is queued for this turn, so only one timer is queued however many changes
    // arrive.
    bool flush_due_ = false;
};

class MprisControls final : public MediaControls {
public:
    MprisControls(MprisObject* object, QString name) : object_(object), name_(std::move(name)) {}

    // Removes the object path before the name, then deletes the object itself.
    ~MprisControls() override {
        // The QPointer becomes null when the application object, the parent, has already deleted
        // the object.
        if (!object_) return;  // gone with the application object
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(object_path);
        (void)bus.unregisterService(name_);
        delete object_.data();
    }

    void set_metadata(const std::optional<MediaMetadata>& metadata) override {
        if (!object_) return;
        QVariantMap map;
        // Without metadata only the NoTrack id goes into the map, and the length falls back to
        // unknown.
        QString track = no_track;
        qint64 length_us = 0;
        if (metadata) {
            track = track_path(metadata->track_id);
            map.insert(QStringLiteral("xesam:title"), text(metadata->title));
            // An empty artist becomes an empty list, not a list holding an empty string.
            map.insert(QStringLiteral("xesam:artist"),
                       metadata->artist.empty() ? QStringList() : QStringList{text(metadata->artist)});
            map.insert(QStringLiteral("xesam:album"), text(metadata->album));
            // The upper bound keeps seconds times 1e6 under the qint64 limit; for example 215.5 s
            // becomes mpris:length 215'500'000, while 0, negative or NaN durations leave the
            // length out.
            if (std::isfinite(metadata->duration) && metadata->duration > 0.0 && metadata->duration < 9.2e12) {
                length_us = qint64(std::llround(metadata->duration * 1e6));
                map.insert(QStringLiteral("mpris:length"), QVariant::fromValue(qlonglong(length_us)));
            }
            if (metadata->cover_url) map.insert(QStringLiteral("mpris:artUrl"), text(*metadata->cover_url));
        }
        map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(track)));
        // Resets only the expectation base, not the position reads answer, so a following play
        // state is judged against 0.
        if (track != object_->track_) {
            // A new track starts where a client expects it: at 0.
            object_->base_us_ = 0;
            object_->base_at_ = std::chrono::steady_clock::now();
        }
        object_->track_ = track;
        object_->length_us_ = length_us;
        // Track and length are stored even when the map is unchanged, but only a changed map is
        // announced.
        if (map == object_->metadata_) return;
        object_->metadata_ = map;
        object_->changed(QStringLiteral("Metadata"), map);
    }

    void set_play_state(const PlayState& state) override {
        if (!object_) return;
        const auto now = std::chrono::steady_clock::now();
        // Nanoseconds are truncated to whole microseconds, the unit MPRIS uses.
        const qint64 position_us = qint64(state.position.count() / 1000);
        // Judged against the previous status and base: playing from 10 s, a state 2 s later at 60
        // s differs by 48 s and sends Seeked, while a pause at 12.1 s differs by 0.1 s and does
        // not.
        const bool moved =
            state.changed && std::abs(double(position_us) - object_->expected_position_us(now)) > seek_tolerance_us;
        const QString status = status_name(state.status);
        const bool status_changed = status != object_->status_;
        // Must follow the jump check, since it moves the base that the check reads.
        object_->give_position(position_us, now);
        object_->status_ = status;
        if (status_changed) object_->changed(QStringLiteral("PlaybackStatus"), status);
        // Comes after the status change so that the status and Seeked leave in that order.
        if (moved) object_->seeked(position_us);
    }

    void set_position(std::chrono::nanoseconds position) override {
        if (!object_) return;
        object_->give_position(qint64(position.count() / 1000), std::chrono::steady_clock::now());
    }

    void set_volume(double volume) override {
        // An unchanged volume sends nothing.
        if (!object_ || volume == object_->volume_) return;
        object_->volume_ = volume;
        object_->changed(QStringLiteral("Volume"), volume);
    }

private:
    // Guards every call once the application object has deleted the object behind it.
    QPointer<MprisObject> object_;
    QString name_;
};

}  // namespace

Result<std::unique_ptr<MediaControls>> create_media_controls(const ui::PlayerWindow&, MediaEventHandler handler) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The bus's last error text becomes the failure message.
    if (!bus.isConnected()) return fail(bus.lastError().message().toStdString());

    // The application object owns it, so that it goes before the bus connection does.
    auto* object = new MprisObject(std::move(handler), QCoreApplication::instance());
    // The object is registered before the name, so once the name appears on the bus it already has
    // an object to answer for it.
    if (!bus.registerVirtualObject(object_path, object, QDBusConnection::SingleNode)) {
        delete object;
        return fail("The object path " + object_path.toStdString() + " is taken");
    }
    QString name = bus_name;
    // When the main name is held elsewhere, the name is retried with this process's id, as in
    // org.mpris.MediaPlayer2.vesnel.instance1234.
    if (!bus.registerService(name)) {
        name = bus_name + QStringLiteral(".instance%1").arg(::getpid());
        if (!bus.registerService(name)) {
            // With no bus error the request was answered but the name went to someone else, so a
            // text is made up for that case.
            const QString error = bus.lastError().isValid() ? bus.lastError().message()
                                                            : QStringLiteral("The bus gave the name ") + name +
                                                                  QStringLiteral(" to another program");
            bus.unregisterObject(object_path);
            delete object;
            return fail(error.toStdString());
        }
    }
    // The controls take the name actually granted, so their destructor releases that name and not
    // the other.
    return std::unique_ptr<MediaControls>(std::make_unique<MprisControls>(object, name));
}

}  // namespace vesnel::platform

