/*
 * PrivateHome makes a fresh folder under the temporary path, records it for Path(), and points
 * HOME, the XDG folders, TZ and the locale at fixed values. The destructor removes that folder.
 */
#include "TestEnvironment.h"

#include <QDir>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace kalvex::test {

namespace {
// Stays empty until a PrivateHome is built; the destructor does not clear it.
QString g_home;  // the test program's private home, set once by main
}

PrivateHome::PrivateHome() {
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/kalvex-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer in place, so pattern then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a private home folder");
    }
    m_path = pattern;
    g_home = QString::fromLocal8Bit(m_path);
    ::setenv("HOME", m_path.constData(), 1);
    ::setenv("XDG_DATA_HOME", (m_path + "/.local/share").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_path + "/.config").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (m_path + "/.cache").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_path + "/.runtime").constData(), 1);
    // Only the runtime folder is made here; the other XDG folders are left to whoever first uses
    // them.
    QDir().mkpath(QString::fromLocal8Bit(m_path + "/.runtime"));
    // No session bus: a window's notifications would reach the user's desktop.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::setenv("LC_ALL", "C", 1);
    ::setenv("LANG", "C", 1);
}

PrivateHome::~PrivateHome() {
    QDir(QString::fromLocal8Bit(m_path)).removeRecursively();
}

QString PrivateHome::Path() {
    return g_home;
}

}  // namespace kalvex::test
