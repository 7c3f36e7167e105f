#include "platform/color_scheme.h"
#include "platform/portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPalette>
#include <QVariant>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

namespace vesnel::platform {
namespace {

constexpr int portal_timeout_ms = 1000;

// A setting's value, unwrapped: Read answers with a variant inside a variant, ReadOne with one.
QVariant unwrapped(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

ColorScheme portal_color_scheme() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return ColorScheme::Unknown;
    // ReadOne where the portal has it (version 2), else the older Read.
    for (const char* method : {"ReadOne", "Read"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(portal_service), QString::fromLatin1(portal_path),
            QStringLiteral("org.freedesktop.portal.Settings"), QString::fromLatin1(method));
        call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        const QDBusMessage reply = bus.call(call, QDBus::Block, portal_timeout_ms);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            bool number = false;
            const uint scheme = unwrapped(reply.arguments().constFirst()).toUInt(&number);
            if (!number) return ColorScheme::Unknown;
            return scheme == 1 ? ColorScheme::Dark : scheme == 2 ? ColorScheme::Light : ColorScheme::Unknown;
        }
        // Only a portal without ReadOne is asked again; no portal, no setting or no answer in
        // time is no answer.
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) break;
    }
    return ColorScheme::Unknown;
}

// Qt always loads some platform theme; only one whose palette differs from Qt's built-in one
// says anything about the desktop.
ColorScheme theme_color_scheme() {
    const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
    const QPalette* palette = theme ? theme->palette(QPlatformTheme::SystemPalette) : nullptr;
    const QPlatformTheme built_in;
    const QPalette* fallback = built_in.palette(QPlatformTheme::SystemPalette);
    if (!palette || (fallback && *palette == *fallback)) return ColorScheme::Unknown;
    const bool dark = palette->color(QPalette::WindowText).lightness() > palette->color(QPalette::Window).lightness();
    return dark ? ColorScheme::Dark : ColorScheme::Light;
}

}  // namespace

ColorScheme desktop_color_scheme() {
    if (const ColorScheme scheme = portal_color_scheme(); scheme != ColorScheme::Unknown) return scheme;
    return theme_color_scheme();
}

}  // namespace vesnel::platform
