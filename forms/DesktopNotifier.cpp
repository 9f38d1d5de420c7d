#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace kalvex {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kBusName = QStringLiteral("kalvex-notifications");

// The session bus named by the environment, or the user's bus of systemd. Nothing else: a
// bus found by other means (an X11 autolaunch) would start a daemon of its own.
QDBusConnection SessionBus() {
    const QString named = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString userBus = runtime.isEmpty() ? QString() : QDir(runtime).filePath("bus");
    if (!named.isEmpty()) {
        return QDBusConnection::connectToBus(named, kBusName);
    }
    if (!userBus.isEmpty() && QFileInfo(userBus).exists()) {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=") + userBus, kBusName);
    }
    return QDBusConnection(kBusName);  // not connected: notifications go nowhere
}

}  // namespace

TDesktopNotifier::TDesktopNotifier() : m_bus(SessionBus()) {}

void TDesktopNotifier::Notify(const QString& summary, const QString& body) const {
    if (!m_bus.isConnected()) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The desktop entry lets the desktop show the program's name and icon.
    const QVariantMap hints = {
        {QStringLiteral("desktop-entry"), QStringLiteral("org.kalvex.Kalvex")}};
    call << QStringLiteral("Kalvex") << 0u << QStringLiteral("kalvex") << summary << body
         << QStringList() << hints << -1;
    // No service to take it, or a slow one: the answer is not waited for, nor looked at.
    call.setAutoStartService(false);
    m_bus.asyncCall(call);
}

}  // namespace kalvex
