/*
 * Runs SshProcess end to end against a private sshd from SshServer. The tests check bytes echoed
 * both ways, normal and forced stops, and the messages Explain builds for a refused login, an
 * unknown host key, a missing far program and a missing ssh. One server is started for the whole
 * suite, and every test is skipped when it could not start. SetUp writes a far script that records
 * that it ran and then echoes its input. It also sets KALVEX_SSH, KALVEX_REMOTE_PROGRAM and the
 * askpass variables through ScopedVariable, which puts the old environment back when the fixture
 * ends.
 */
#include "wire/SshProcess.h"

#include "SshServer.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalvex::wire {
namespace {

using test::SshServer;

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    // Keeps the old value, if there is one, so the destructor can restore it; the optional tells
    // an unset variable apart from one set to an empty string.
    ScopedVariable(const char* name, const QString& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = QByteArray(old);
        }
        ::setenv(name, value.toLocal8Bit().constData(), 1);
    }
    // Restores the value seen at construction, or unsets the variable when it had none then.
    ~ScopedVariable() {
        if (m_old) {
            ::setenv(m_name, m_old->constData(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // Not copyable: two copies would each restore or unset the same variable when they end.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Not copied, so the string must outlive the object; the fixture passes string literals.
    const char* m_name;
    std::optional<QByteArray> m_old;
};

// Up to `size` bytes from `fd`, fewer at its end or when nothing came for `seconds`.
QByteArray ReadUpTo(int fd, qsizetype size, int seconds = 20) {
    QByteArray data;
    // Each round waits at most `seconds` for input, so a stalled peer ends the read with what
    // came: size 5 with 3 bytes and then silence returns those 3 after 20 s.
    while (data.size() < size) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, seconds * 1000) <= 0) {
            break;
        }
        char buffer[65536];
        const ssize_t count =
            ::read(fd, buffer, std::min<qsizetype>(sizeof buffer, size - data.size()));
        // Zero is the end of the stream; any error, EINTR included, also ends the read early.
        if (count <= 0) {
            break;
        }
        data.append(buffer, count);
    }
    return data;
}

// True when `fd` reaches its end within `seconds`, whatever came before.
bool EndsWithin(int fd, int seconds) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The deadline covers the whole wait, not each poll: with seconds 10 and 4 s already
        // spent, the next poll waits 6000 ms.
        const qint64 left = seconds * 1000 - timer.elapsed();
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // Bytes before the end are read and dropped; only a zero-byte read counts as the end.
        if (count == 0) {
            return true;
        }
        // An interrupted read is retried within the same deadline.
        if (count < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Loops over short writes and retries after EINTR; any other error, or a zero write, returns
// false, for example EPIPE once the reader is gone and SIGPIPE is ignored.
bool WriteAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t count = ::write(fd, data.constData() + done, data.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += count;
    }
    return true;
}

// Creates the parent folders, writes the script and leaves it executable by its owner only; a
// failed ASSERT_TRUE returns from this helper and marks the test failed.
void WriteScript(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class SshProcessTest : public testing::Test {
protected:
    // Runs once before any test, so every test shares the same sshd.
    static void SetUpTestSuite() {
        // As kalvex-sync does: a write to an ssh that ended fails, it does not end the program.
        std::signal(SIGPIPE, SIG_IGN);
        s_server = std::make_unique<SshServer>();
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        // A server that failed to start leaves its reason in Error(), and then each test is
        // skipped instead of failing.
        if (!s_server->Error().isEmpty()) {
            GTEST_SKIP() << "no sshd of our own: " << s_server->Error().toStdString();
        }
        // A name with a blank and a quote, in the far home: the far shell must get it as one
        // word and still expand the "~".
        WriteScript(s_server->FarHome() + "/bin/far echo's",
                    "#!/bin/sh\n"
                    ": > \"$HOME/ran\"\n"
                    "[ \"$#\" = 1 ] && [ \"$1\" = --serve ] || { echo \"arguments: $*\" >&2; "
                    "exit 3; }\n"
                    "exec cat\n");
        // Removed before each test, so FarProgramRan sees only a run from the current test.
        QFile::remove(s_server->FarHome() + "/ran");
        // An ssh that may ask a question asks this program, which says yes to everything.
        WriteScript(s_server->Path("askpass"), "#!/bin/sh\necho yes\n");
        // With SSH_ASKPASS_REQUIRE set to force, ssh uses the askpass program even when there is
        // no terminal.
        m_askpass.emplace("SSH_ASKPASS", s_server->Path("askpass"));
        m_askpassRequired.emplace("SSH_ASKPASS_REQUIRE", QStringLiteral("force"));
        // The default far program, named with a leading ~ that the far shell has to expand; tests
        // can replace it through UseProgram.
        UseProgram(QStringLiteral("~/bin/far echo's"));
        UseClient(SshServer::Client::Trusted);
    }

    // Resetting first lets the earlier ScopedVariable put its saved value back before the new one
    // saves, so the value restored at the end is the one from before the fixture.
    void UseClient(SshServer::Client client) {
        m_ssh.reset();
        m_ssh.emplace("KALVEX_SSH", s_server->SshCommand(client));
    }
    void UseProgram(const QString& program) {
        m_program.reset();
        m_program.emplace("KALVEX_REMOTE_PROGRAM", program);
    }

    // The far end is this process's effective user, at the test server's host and port.
    static FarLocation Far() {
        const passwd* user = ::getpwuid(::geteuid());
        return {QString::fromLocal8Bit(user->pw_name), SshServer::Host(), s_server->Port(), "/"};
    }

    // The far script creates `ran` as its first step, before it checks its arguments, so this
    // holds even when the arguments were wrong.
    static bool FarProgramRan() { return QFile::exists(s_server->FarHome() + "/ran"); }

    // Sends a line and expects it back: the connection stands.
    static void Echo(SshProcess& ssh) {
        ASSERT_TRUE(WriteAll(ssh.WriteFd(), "ping\n"));
        // Reads exactly five bytes, so nothing of the echo is left behind for later reads.
        ASSERT_EQ(ReadUpTo(ssh.ReadFd(), 5), QByteArray("ping\n"))
            << (ssh.ErrorText()).toStdString();
    }

    // Shared by all tests; it is null before SetUpTestSuite and after TearDownTestSuite.
    static inline std::unique_ptr<SshServer> s_server;
    // Each optional holds one ScopedVariable, so destroying the fixture restores the environment.
    std::optional<ScopedVariable> m_askpass;
    std::optional<ScopedVariable> m_askpassRequired;
    std::optional<ScopedVariable> m_ssh;
    std::optional<ScopedVariable> m_program;
};

TEST_F(SshProcessTest, BytesGoBothWaysAndStopEndsInOrder) {
    SshProcess ssh(Far(), false);
    // 3 << 20 is 3145728 bytes, filled with a pattern that changes with position, so misplaced
    // bytes fail the comparison.
    QByteArray sent(3 << 20, '\0');
    for (qsizetype i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    // Both ways at once: the far echo holds only what the pipes hold.
    std::thread writer([&] { WriteAll(ssh.WriteFd(), sent); });
    // Reading on this thread while the writer runs keeps both directions draining; writing
    // everything first could block once the pipes and the far cat were full.
    const QByteArray received = ReadUpTo(ssh.ReadFd(), sent.size());
    // A short read means the stream ended or stalled; killing ssh makes the writer's pending write
    // fail, so join can return.
    if (received.size() < sent.size()) {
        ssh.Kill();  // frees the writer
    }
    writer.join();
    ASSERT_EQ(received.size(), sent.size()) << (ssh.ErrorText()).toStdString();
    EXPECT_TRUE(received == sent);

    QElapsedTimer timer;
    timer.start();
    // Expects status 0 because the far cat ended on its own once its input ended.
    EXPECT_EQ(ssh.Stop(), 0) << (ssh.ErrorText()).toStdString();
    // The far program saw the end of its input: no waiting, no signal.
    EXPECT_LT(timer.elapsed(), 1500);
    // A second Stop returns the same status, and both descriptors stay at -1.
    EXPECT_EQ(ssh.Stop(), 0);
    EXPECT_EQ(ssh.ReadFd(), -1);
    EXPECT_EQ(ssh.WriteFd(), -1);
}

TEST_F(SshProcessTest, RefusedLoginQuotesSsh) {
    // The server does not accept this key, so ssh fails by itself and the far script never runs.
    UseClient(SshServer::Client::StrangerKey);
    SshProcess ssh(Far(), false);
    // The read side ends when ssh gives up; the 20 s limit keeps a hung ssh from hanging the test.
    EXPECT_TRUE(EndsWithin(ssh.ReadFd(), 20));
    const int status = ssh.Stop();
    // 255 is the status ssh uses for its own errors, as distinct from the far program's status.
    EXPECT_EQ(status, 255);
    EXPECT_TRUE(ssh.ErrorText().contains("Permission denied")) << (ssh.ErrorText()).toStdString();
    // Explain must name the far location and quote ssh's own stderr line.
    const QString message = ssh.Explain(status);
    EXPECT_TRUE(message.contains(Far().Display())) << message.toStdString();
    EXPECT_TRUE(message.contains("Permission denied (publickey")) << message.toStdString();
    EXPECT_FALSE(FarProgramRan());
}

TEST_F(SshProcessTest, UnknownHostKeyIsNeverAccepted) {
    UseClient(SshServer::Client::UnknownHost);
    SshProcess ssh(Far(), false);
    EXPECT_TRUE(EndsWithin(ssh.ReadFd(), 20));
    const int status = ssh.Stop();
    EXPECT_EQ(status, 255);
    EXPECT_TRUE(ssh.Explain(status).contains("Host key verification failed"))
        << (ssh.Explain(status)).toStdString();
    EXPECT_FALSE(FarProgramRan());
    // The known-hosts file for this client must still be empty, meaning the unknown key was not
    // added.
    QFile knownHosts(s_server->KnownHosts(SshServer::Client::UnknownHost));
    ASSERT_TRUE(knownHosts.open(QIODevice::ReadOnly));
    EXPECT_EQ(knownHosts.readAll(), QByteArray());
}

TEST_F(SshProcessTest, MissingFarProgramIsExplained) {
    // 127 is the shell's status for a command it cannot find, passed on by ssh.
    UseProgram(QStringLiteral("no-such-program"));
    SshProcess ssh(Far(), false);
    EXPECT_TRUE(EndsWithin(ssh.ReadFd(), 20));
    const int status = ssh.Stop();
    EXPECT_EQ(status, 127);
    const QString message = ssh.Explain(status);
    EXPECT_TRUE(message.contains("no-such-program")) << message.toStdString();
    // The far shell's own words.
    EXPECT_TRUE(message.contains("command not found")) << message.toStdString();
    EXPECT_TRUE(message.contains("KALVEX_REMOTE_PROGRAM")) << message.toStdString();
}

TEST_F(SshProcessTest, MissingSshIsExplained) {
    m_ssh.reset();
    // Points KALVEX_SSH at a file that does not exist, so starting fails before any process
    // exists.
    m_ssh.emplace("KALVEX_SSH", s_server->Path("no-ssh-here") + " -F /dev/null");
    SshProcess ssh(Far(), false);
    // With no process, both descriptors are -1 and Stop returns -1 instead of an exit status.
    EXPECT_EQ(ssh.ReadFd(), -1);
    EXPECT_EQ(ssh.WriteFd(), -1);
    EXPECT_FALSE(ssh.Running());
    const int status = ssh.Stop();
    EXPECT_EQ(status, -1);
    const QString message = ssh.Explain(status);
    EXPECT_TRUE(message.contains("No such file")) << message.toStdString();
    EXPECT_TRUE(message.contains("KALVEX_SSH")) << message.toStdString();
}

TEST_F(SshProcessTest, KilledSshEndsTheReadersData) {
    SshProcess ssh(Far(), false);
    Echo(ssh);
    // The reader waits for bytes that never come; ssh ends under it.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ssh.Kill();
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(EndsWithin(ssh.ReadFd(), 10));
    // The end must come well inside EndsWithin's own 10 s limit.
    EXPECT_LT(timer.elapsed(), 5000);
    killer.join();
    const int status = ssh.Stop();
    // A killed ssh is reported as 128 plus the signal number, which is 137 for SIGKILL.
    EXPECT_EQ(status, 128 + SIGKILL);
    EXPECT_TRUE(ssh.Explain(status).contains("cut")) << (ssh.Explain(status)).toStdString();
}

TEST_F(SshProcessTest, StopEndsAStoppedSsh) {
    SshProcess ssh(Far(), false);
    Echo(ssh);
    const pid_t pid = ssh.Pid();
    // SIGSTOP cannot be caught, so Stop must still end and reap an ssh that is not running.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    QElapsedTimer timer;
    timer.start();
    const int status = ssh.Stop();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_NE(status, 0);  // ssh says 255 when SIGTERM ends it
    // Reaped: no zombie is left behind.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(SshProcessTest, TerminalInterruptsReachOnlyUs) {
    SshProcess ssh(Far(), false);
    Echo(ssh);
    // ssh leads its own process group, so a terminal interrupt sent to our group does not reach
    // it.
    EXPECT_EQ(::getpgid(ssh.Pid()), ssh.Pid());
}

}  // namespace
}  // namespace kalvex::wire
