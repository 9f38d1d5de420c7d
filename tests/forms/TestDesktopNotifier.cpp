/*
 * These Qt Test checks run TDesktopNotifier against a private dbus-daemon started by PrivateBus.
 * One named connection registers FakeService under the Notifications service name and path. The
 * notifier gets a second connection, and the service records each call it receives. One test
 * checks the Notify call's interface, member, signature and key arguments. The other checks that
 * two Notify calls return at once when the service never replies or is missing.
 */
#include "GuiTest.h"
#include "forms/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace kalvex;

namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";

// A notification service that records each call and answers it, or keeps every caller
// waiting.
class FakeService final : public QDBusVirtualObject {
public:
    explicit FakeService(bool answers) : m_answers(answers) {}

    QString introspect(const QString& /*path*/) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.append(message);
        if (m_answers) {
            // The reply carries a single unsigned value, so the caller's call completes.
            connection.send(message.createReply(QVariantList{1u}));
        }
        // Returning true marks every message as handled, whatever its member.
        return true;
    }

    QList<QDBusMessage> calls;

private:
    bool m_answers;
};

// A session bus of the test's own, gone with the object.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) {
            return;
        }
        // "--print-address=1" writes the bus address to standard output, and the first line read
        // there is the address. If the daemon does not start or prints nothing within 10 s, the
        // address stays empty and Running() reports false.
        m_daemon.start(daemon, {"--session", "--nofork", "--print-address=1"});
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(10000)) {
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        }
    }
    // Each connection made through Connect is dropped by name before the daemon is killed.
    ~PrivateBus() {
        for (const QString& name : m_names) {
            QDBusConnection::disconnectFromBus(name);
        }
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Running() const { return !m_address.isEmpty(); }
    QDBusConnection Connect(const QString& name) {
        m_names.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

}  // namespace

class TestDesktopNotifier final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notificationReachesTheService() {
        PrivateBus bus;
        if (!bus.Running()) {
            QSKIP("no dbus-daemon to start a private session bus (package dbus-daemon)");
        }
        QDBusConnection serviceSide = bus.Connect("service");
        FakeService service(true);
        QVERIFY(serviceSide.registerVirtualObject(kPath, &service));
        QVERIFY(serviceSide.registerService(kService));
        const TDesktopNotifier notifier(bus.Connect("window"));

        notifier.Notify("Backup.kvx - Kalvex", "Done. 3 copied, 0 replaced.");
        QTRY_COMPARE(service.calls.size(), 1);
        const QDBusMessage call = service.calls.first();
        QCOMPARE(call.interface(), kService);
        QCOMPARE(call.member(), QString("Notify"));
        const QList<QVariant> arguments = call.arguments();
        // Of the eight arguments, index 0 is the application name, and indexes 3 and 4 are the
        // summary and body passed to Notify.
        QCOMPARE(arguments.size(), 8);
        QCOMPARE(arguments.at(0).toString(), QString("Kalvex"));
        QCOMPARE(arguments.at(3).toString(), QString("Backup.kvx - Kalvex"));
        QCOMPARE(arguments.at(4).toString(), QString("Done. 3 copied, 0 replaced."));
        QCOMPARE(call.signature(), QString("susssasa{sv}i"));
    }

    // A service that never answers holds nothing up; with none at all, nothing happens.
    void notifyNeverWaits_data() {
        QTest::addColumn<bool>("service");
        QTest::newRow("a service that does not answer") << true;
        QTest::newRow("no service on the bus") << false;
    }
    void notifyNeverWaits() {
        QFETCH(bool, service);
        PrivateBus bus;
        if (!bus.Running()) {
            QSKIP("no dbus-daemon to start a private session bus (package dbus-daemon)");
        }
        QDBusConnection serviceSide = bus.Connect("service");
        FakeService silent(false);
        if (service) {
            QVERIFY(serviceSide.registerVirtualObject(kPath, &silent));
            QVERIFY(serviceSide.registerService(kService));
        }
        const TDesktopNotifier notifier(bus.Connect("window"));
        QElapsedTimer clock;
        clock.start();
        notifier.Notify("Kalvex", "Done.");
        notifier.Notify("Kalvex", "Done.");
        // Both calls together must take under 1000 ms, so Notify must not wait for a reply that a
        // silent service never sends.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        if (service) {
            // The silent service still receives both calls, though it answers neither.
            QTRY_COMPARE(silent.calls.size(), 2);
        }
    }
};

KALVEX_GUI_TEST(TestDesktopNotifier);

#include "TestDesktopNotifier.moc"
