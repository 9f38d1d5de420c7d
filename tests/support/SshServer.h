#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace kalvex::test {

// An sshd of the test's own on 127.0.0.1, on a free port, with a host key, a user key and an
// authorized_keys made for it in a temporary folder; stopped at the end. Clients reach it
// through configuration files of their own (ssh -F), never the user's ~/.ssh. The far
// commands run with HOME at FarHome() (SetEnv in its sshd_config). When sshd cannot start,
// Error() says why, for GTEST_SKIP().
class SshServer {
public:
    // The client configurations: each names the machine Host(), without a port.
    enum class Client {
        Trusted,      // the authorized key, the host key known, strict checking
        StrangerKey,  // a key that sshd does not accept
        UnknownHost,  // the host key missing from its known hosts; ssh's own checking
    };

    SshServer();
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    QString Error() const { return m_error; }  // empty while sshd runs
    int Port() const { return m_port; }
    static QString Host() { return QStringLiteral("far"); }
    QString FarHome() const { return Path(QStringLiteral("far-home")); }
    // The command for KALVEX_SSH: "ssh -F <configuration>".
    QString SshCommand(Client client = Client::Trusted) const;
    // The known hosts file of a client.
    QString KnownHosts(Client client) const;
    QString Path(const QString& relative) const;

private:
    QString Start();
    QString WriteClientConfig(Client client) const;

    QTemporaryDir m_dir;
    QProcess m_sshd;
    int m_port = 0;
    QString m_error;
};

}  // namespace kalvex::test
