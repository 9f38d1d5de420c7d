#include "SshServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvex::test {

namespace {

// Start refuses to go on when this file is not executable, so a machine without openssh-server
// gets a skip message rather than a failed start.
const QString kSshd = QStringLiteral("/usr/sbin/sshd");
// Where sshd, started as root, drops its privileges: the package makes it at boot.
const QByteArray kPrivilegeFolder = "/run/sshd";

// Returns an empty string on exit code 0; otherwise a message with the merged output, or with
// QProcess's error text when the program did not start, crashed or ran past 30 seconds.
QString Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit) {
        return program + QStringLiteral(" did not run: ") + process.errorString();
    }
    if (process.exitCode() != 0) {
        return program + QStringLiteral(" failed: ") +
               QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    return {};
}

// Truncates, writes and leaves the file readable and writable by its owner only; empty content is
// accepted, which the known_hosts_without file relies on.
QString Write(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) < 0 ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
    return {};
}

// An unreadable file reads as empty, so a missing user_key.pub yields an empty authorized_keys
// without an error.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Port 0 asks the kernel to pick a port when used with bind.
sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port that nothing listens on now; sshd may still lose it to another program, so the
// start tries again.
int FreePort() {
    // Binds to port 0 and reads back the kernel's choice with getsockname; the socket is closed
    // before sshd binds, and 0 comes back when the bind or lookup fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// A successful connect means sshd listens; each probe opens a real connection that sshd sees and
// drops.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool accepted =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

}  // namespace

SshServer::SshServer() {
    m_error = Start();
}

// SIGTERM first, so sshd can end itself, then SIGKILL after five seconds without an end.
SshServer::~SshServer() {
    if (m_sshd.state() != QProcess::NotRunning) {
        m_sshd.terminate();
        if (!m_sshd.waitForFinished(5'000)) {
            m_sshd.kill();
            m_sshd.waitForFinished(5'000);
        }
    }
}

QString SshServer::Path(const QString& relative) const {
    return m_dir.filePath(relative);
}

QString SshServer::Start() {
    if (!QFileInfo(kSshd).isExecutable()) {
        return kSshd + QStringLiteral(" is not installed (openssh-server)");
    }
    if (!m_dir.isValid()) {
        return QStringLiteral("no temporary folder: ") + m_dir.errorString();
    }
    // Only an sshd started as root needs the privilege folder; one that already exists is
    // accepted.
    if (::geteuid() == 0 && ::mkdir(kPrivilegeFolder.constData(), 0755) != 0 && errno != EEXIST) {
        return QStringLiteral("cannot make %1").arg(QString::fromLatin1(kPrivilegeFolder));
    }
    // Each key has an empty passphrase so no prompt appears; stranger_key is never authorized,
    // which is what makes the StrangerKey client fail.
    for (const char* key : {"host_key", "user_key", "stranger_key"}) {
        const QString error =
            Run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "kalvex-test",
                                               "-f", Path(QString::fromLatin1(key))});
        if (!error.isEmpty()) {
            return error;
        }
    }
    // Made before sshd starts, since SetEnv points the far commands' HOME at it.
    QDir().mkpath(FarHome());
    QString error = Write(Path("authorized_keys"), Read(Path("user_key.pub")));
    if (!error.isEmpty()) {
        return error;
    }
    // Another program can take the port between FreePort and sshd's bind, so a failed start picks
    // a new port and tries again, three times at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreePort();
        const QString config = QStringLiteral(
                                   "ListenAddress 127.0.0.1:%1\n"
                                   "HostKey %2\n"
                                   "AuthorizedKeysFile %3\n"
                                   "PidFile none\n"
                                   // The temporary folder is not laid out as a home would be.
                                   "StrictModes no\n"
                                   "UsePAM no\n"
                                   "PubkeyAuthentication yes\n"
                                   "PasswordAuthentication no\n"
                                   "KbdInteractiveAuthentication no\n"
                                   "PermitRootLogin prohibit-password\n"
                                   "UseDNS no\n"
                                   "PrintMotd no\n"
                                   "SetEnv HOME=%4\n"
                                   "Subsystem sftp /usr/lib/openssh/sftp-server\n")
                                   .arg(m_port)
                                   .arg(Path("host_key"), Path("authorized_keys"), FarHome());
        // Rewritten on every attempt because the port in ListenAddress changes.
        error = Write(Path("sshd_config"), config.toLocal8Bit());
        if (!error.isEmpty()) {
            return error;
        }
        m_sshd.setProcessChannelMode(QProcess::MergedChannels);
        m_sshd.setStandardOutputFile(Path("sshd.log"));
        // -D keeps sshd in the foreground as the QProcess child, and -e sends its log to standard
        // error, which the merged channels put in sshd.log (truncated on each start).
        m_sshd.start(kSshd, {"-D", "-e", "-f", Path("sshd_config")});
        // Polls every 20 ms for up to ten seconds, stopping early when sshd exits or the port
        // accepts.
        const QDeadlineTimer deadline(10'000);
        while (m_sshd.state() != QProcess::NotRunning && !deadline.hasExpired() &&
               !Accepts(m_port)) {
            QThread::msleep(20);
        }
        // Checked again because the loop also ends on the deadline or on sshd's exit.
        if (m_sshd.state() != QProcess::NotRunning && Accepts(m_port)) {
            break;
        }
        m_sshd.kill();
        m_sshd.waitForFinished(5'000);
        error =
            QStringLiteral("sshd did not start: ") + QString::fromLocal8Bit(Read(Path("sshd.log")));
    }
    // After three failed attempts this is the last attempt's message, taken from that attempt's
    // log.
    if (m_sshd.state() == QProcess::NotRunning) {
        return error;
    }

    const QByteArray hostKey = Read(Path("host_key.pub"));
    // OpenSSH writes hosts on a non-default port as "[host]:port"; the .pub file already ends in a
    // newline.
    error = Write(Path("known_hosts"), "[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + hostKey);
    if (error.isEmpty()) {
        error = Write(Path("known_hosts_without"), QByteArray());
    }
    // Each configuration is written only while no error came before, so the first failure is the
    // one returned.
    for (const Client client : {Client::Trusted, Client::StrangerKey, Client::UnknownHost}) {
        if (error.isEmpty()) {
            error = WriteClientConfig(client);
        }
    }
    return error;
}

// The UnknownHost client reads an empty file, so the host key is unknown to it.
QString SshServer::KnownHosts(Client client) const {
    return Path(client == Client::UnknownHost ? "known_hosts_without" : "known_hosts");
}

// IdentitiesOnly and IdentityAgent none keep ssh from offering any key but the named one, and the
// /dev/null global file keeps system known hosts out.
QString SshServer::WriteClientConfig(Client client) const {
    const QString key = client == Client::StrangerKey ? "stranger_key" : "user_key";
    // Host key checking is left to ssh's own default where the host is unknown: whether it
    // asks or refuses is then the caller's choice (BatchMode).
    const QString checking =
        client == Client::UnknownHost ? QString() : QStringLiteral("StrictHostKeyChecking yes\n");
    const QString config = QStringLiteral(
                               "Host %1\n"
                               "HostName 127.0.0.1\n"
                               "IdentityFile %2\n"
                               "IdentitiesOnly yes\n"
                               "IdentityAgent none\n"
                               "UserKnownHostsFile %3\n"
                               "GlobalKnownHostsFile /dev/null\n"
                               "UpdateHostKeys no\n"
                               "%4")
                               .arg(Host(), Path(key), KnownHosts(client), checking);
    // Named by the enum's integer: Trusted gives ssh_config_0, StrangerKey ssh_config_1,
    // UnknownHost ssh_config_2; SshCommand must build the same name.
    return Write(Path(QStringLiteral("ssh_config_%1").arg(static_cast<int>(client))),
                 config.toLocal8Bit());
}

QString SshServer::SshCommand(Client client) const {
    return QStringLiteral("ssh -F ") +
           Path(QStringLiteral("ssh_config_%1").arg(static_cast<int>(client)));
}

}  // namespace kalvex::test
