// The desktop portal's file chooser (org.freedesktop.portal.FileChooser): OpenFile asks, the
// answer comes later on the request object's Response signal, so nothing waits for the user.
// The portal's picker is another program's window: the player is not modal to it. What only a
// stuck or vanished portal does (no reply to OpenFile, an error, its name leaving the bus) ends
// the request.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include "platform/pickers.h"
#include "platform/portal.h"

namespace vesnel::platform {
namespace {

constexpr const char* file_chooser = "org.freedesktop.portal.FileChooser";
constexpr const char* request_interface = "org.freedesktop.portal.Request";

// One rule of a portal filter: 0 a glob pattern, 1 a MIME type.
struct FilterRule {
    uint type = 0;
    QString pattern;
};
// A named filter, a(sa(us)) on the bus.
struct Filter {
    QString name;
    QList<FilterRule> rules;
};

QDBusArgument& operator<<(QDBusArgument& out, const FilterRule& rule) {
    out.beginStructure();
    out << rule.type << rule.pattern;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, FilterRule& rule) {
    in.beginStructure();
    in >> rule.type >> rule.pattern;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const Filter& filter) {
    out.beginStructure();
    out << filter.name << filter.rules;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, Filter& filter) {
    in.beginStructure();
    in >> filter.name >> filter.rules;
    in.endStructure();
    return in;
}

}  // namespace
}  // namespace vesnel::platform

Q_DECLARE_METATYPE(vesnel::platform::FilterRule)
Q_DECLARE_METATYPE(vesnel::platform::Filter)

namespace vesnel::platform {
namespace {

// "*.mp3" as "*.[mM][pP]3": portals match glob patterns by case, the files' names come in any.
QString any_case_pattern(const QString& extension) {
    QString pattern = QStringLiteral("*.");
    for (const QChar c : extension) {
        if (c.toLower() != c.toUpper()) {
            pattern += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        } else {
            pattern += c;
        }
    }
    return pattern;
}

Filter audio_filter(const PickerRequest& request) {
    Filter filter{request.filter_name, {}};
    for (const QString& extension : request.extensions) filter.rules.push_back({0, any_case_pattern(extension)});
    return filter;
}

// The parent window as the portal names it: "x11:" and the window id in hexadecimal.
QString parent_window(QQuickWindow* window) {
    if (!window || !window->handle()) return QString();
    return QStringLiteral("x11:") + QString::number(quint64(window->winId()), 16);
}

// The request object the portal makes for a handle token: its path follows from our unique
// name on the bus, so we can listen before asking and miss no answer.
QString request_path(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Whether an error of the OpenFile call says that no portal could take it (nothing owns the
// name and none can be started, or it has no file chooser), rather than that the portal failed.
bool no_portal(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::Disconnected: return true;
    default:
        return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
               error.name().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
    }
}

class PortalPicker final : public OpenPicker {
    Q_OBJECT
public:
    PortalPicker(QQuickWindow* parent, PickerAnswered answered, PortalFailed failed)
        : bus_(QDBusConnection::sessionBus()), answered_(std::move(answered)), failed_(std::move(failed)) {
        // The window going closes the picker: nothing is added.
        if (parent) connect(parent, &QObject::destroyed, this, [this] { finish({}); });
    }
    ~PortalPicker() override { close_request(); }

    void ask(QQuickWindow* parent, const PickerRequest& request) {
        if (!bus_.isConnected()) {
            // Later, never from inside the request.
            QTimer::singleShot(0, this, [this] { give_up(PortalFailure::Unavailable, QString()); });
            return;
        }
        // A portal that leaves the bus (it crashed, or was stopped) takes the request with it.
        // Watched before asking, so no going is missed; a portal the bus starts for the call
        // only comes.
        auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(portal_service), bus_,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& old_owner, const QString&) {
            if (!old_owner.isEmpty())
                give_up(PortalFailure::Stopped, QStringLiteral("Desktop file picker unavailable: the portal left the session bus"));
        });
        const QString token = QStringLiteral("vesnel_") + QUuid::createUuid().toString(QUuid::Id128);
        listen(request_path(bus_, token));

        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        options.insert(QStringLiteral("modal"), true);
        if (request.folder) {
            options.insert(QStringLiteral("directory"), true);
        } else {
            const Filter audio = audio_filter(request);
            options.insert(QStringLiteral("multiple"), true);
            options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<Filter>{audio}));
            options.insert(QStringLiteral("current_filter"), QVariant::fromValue(audio));
        }
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(portal_service),
                                                           QString::fromLatin1(portal_path),
                                                           QString::fromLatin1(file_chooser), QStringLiteral("OpenFile"));
        call << parent_window(parent) << request.title << options;
        // The reply is the request's handle, due at once; only the answer waits for the user.
        auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, portal_reply_bound_ms), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            if (!answered_) return;  // answered already, or the window went
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (reply.isError()) {
                const QDBusError error = reply.error();
                if (no_portal(error)) return give_up(PortalFailure::Unavailable, QString());
                if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout)
                    return give_up(PortalFailure::Stopped, QStringLiteral("Desktop file picker unavailable: the portal did not answer"));
                return give_up(PortalFailure::Stopped, QStringLiteral("Desktop file picker unavailable: ") + error.message());
            }
            // An older portal may not honour the token: listen where it says.
            const QString handle = reply.value().path();
            if (handle != listening_) listen(handle);
        });
    }

private slots:
    void response(uint code, const QVariantMap& results) {
        listening_.clear();  // the portal has closed the request itself
        QStringList paths;
        // 0: chosen; 1: cancelled; 2: ended some other way.
        if (code == 0) {
            for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
                const QUrl url(uri);
                if (url.isLocalFile()) paths << url.toLocalFile();
            }
        }
        finish(std::move(paths));
    }

private:
    void listen(const QString& path) {
        if (!listening_.isEmpty())
            bus_.disconnect(QString::fromLatin1(portal_service), listening_, QString::fromLatin1(request_interface),
                            QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
        listening_ = path;
        bus_.connect(QString::fromLatin1(portal_service), path, QString::fromLatin1(request_interface),
                     QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
    }
    // Asks the portal to take its dialog down, when one may still be up.
    void close_request() {
        if (listening_.isEmpty() || !bus_.isConnected()) return;
        QDBusMessage close = QDBusMessage::createMethodCall(QString::fromLatin1(portal_service), listening_,
                                                            QString::fromLatin1(request_interface), QStringLiteral("Close"));
        // A portal that has gone is not started again only to hear of a request it never had.
        close.setAutoStartService(false);
        bus_.call(close, QDBus::NoBlock);
        listening_.clear();
    }
    void give_up(PortalFailure failure, QString reason) {
        if (!answered_) return;
        // A portal that comes to later must not show a picker whose answer nobody takes.
        if (failure == PortalFailure::Stopped) close_request();
        listening_.clear();
        answered_ = nullptr;
        if (auto failed = std::exchange(failed_, nullptr)) failed(failure, std::move(reason));
    }
    void finish(QStringList paths) {
        close_request();
        failed_ = nullptr;
        if (auto answered = std::exchange(answered_, nullptr)) answered(std::move(paths));
    }

    QDBusConnection bus_;
    PickerAnswered answered_;
    PortalFailed failed_;
    QString listening_;  // the request object whose Response we wait for
};

}  // namespace

std::unique_ptr<OpenPicker> open_portal_picker(QQuickWindow* parent, const PickerRequest& request,
                                               PickerAnswered answered, PortalFailed failed) {
    qDBusRegisterMetaType<FilterRule>();
    qDBusRegisterMetaType<QList<FilterRule>>();
    qDBusRegisterMetaType<Filter>();
    qDBusRegisterMetaType<QList<Filter>>();
    auto picker = std::make_unique<PortalPicker>(parent, std::move(answered), std::move(failed));
    picker->ask(parent, request);
    return picker;
}

}  // namespace vesnel::platform

#include "pickers_portal.moc"
