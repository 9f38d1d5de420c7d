#pragma once

#include <QDBusConnection>
#include <QString>

namespace kalvex {

// Desktop notifications through the freedesktop.org service on the session bus
// (org.freedesktop.Notifications). A call never waits for its answer, and where there is no
// session bus or no service, nothing is shown and nothing fails.
class TDesktopNotifier {
public:
    // The user's session bus, when there is one.
    TDesktopNotifier();
    explicit TDesktopNotifier(const QDBusConnection& bus) : m_bus(bus) {}

    void Notify(const QString& summary, const QString& body) const;

private:
    QDBusConnection m_bus;
};

}  // namespace kalvex
