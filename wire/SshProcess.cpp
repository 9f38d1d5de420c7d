#include "SshProcess.h"

#include "platform/FileIo.h"

#include <QFile>
#include <QScopeGuard>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kalvex::wire {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr qsizetype kErrorLimit = 8 * 1024;
constexpr int kQuotedLines = 3;

QString FarProgram() {
    const QString program = qEnvironmentVariable("KALVEX_REMOTE_PROGRAM");
    return program.isEmpty() ? QStringLiteral("kalvex-sync") : program;
}

// One word for the far POSIX shell. A leading "~/" stays outside the quotes so that the
// shell expands it to the far home.
QString ShellWord(const QString& word) {
    if (word.startsWith(u"~/")) {
        return QStringLiteral("~/") + (word.size() > 2 ? ShellWord(word.mid(2)) : QString());
    }
    bool plain = !word.isEmpty();
    for (const QChar c : word) {
        plain = plain && c.unicode() < 128 &&
                (c.isLetterOrNumber() || QStringLiteral("_./:@%+,=-").contains(c));
    }
    if (plain) {
        return word;
    }
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A pipe whose ends are close-on-exec and above 2, so that dup2 onto the child's standard
// fds always makes a new fd, one the child keeps across exec.
bool MakePipe(std::array<int, 2>& fds) {
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return false;
    }
    for (int& fd : fds) {
        if (fd <= STDERR_FILENO) {
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            ::close(fd);
            fd = moved;
        }
    }
    if (fds[0] < 0 || fds[1] < 0) {
        CloseFd(fds[0]);
        CloseFd(fds[1]);
        return false;
    }
    return true;
}

// The last lines of `text`, for a message: ssh's reason comes last, after any banner.
QString LastLines(const QString& text) {
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines) {
        line = line.trimmed();
    }
    lines.removeAll(QString());
    if (lines.size() > kQuotedLines) {
        lines = lines.mid(lines.size() - kQuotedLines);
    }
    return lines.join(u' ');
}

}  // namespace

SshProcess::SshProcess(const FarLocation& far, bool interactive)
    : m_far(far), m_program(FarProgram()) {
    Start(Command(far, interactive), interactive);
}

SshProcess::~SshProcess() {
    Stop();
}

QStringList SshProcess::Command(const FarLocation& far, bool interactive) {
    const QString custom = qEnvironmentVariable("KALVEX_SSH").simplified();
    QStringList command =
        custom.isEmpty() ? QStringList{QStringLiteral("ssh")} : custom.split(u' ');
    if (!interactive) {
        command << QStringLiteral("-o") << QStringLiteral("BatchMode=yes");
    }
    // The protocol is binary: no terminal, no escape character. Nothing of ours goes to the
    // far machine but the protocol (no agent, no X11), and the user's own port forwardings
    // would make a second connection fail where ExitOnForwardFailure is set.
    command << QStringLiteral("-T") << QStringLiteral("-e") << QStringLiteral("none")
            << QStringLiteral("-a") << QStringLiteral("-x") << QStringLiteral("-o")
            << QStringLiteral("ClearAllForwardings=yes");
    if (far.port != 0) {
        command << QStringLiteral("-p") << QString::number(far.port);
    }
    if (!far.user.isEmpty()) {
        command << QStringLiteral("-l") << far.user;
    }
    // After "--" ssh reads the host as the host and the rest as the far command, even when
    // they start with '-'.
    command << QStringLiteral("--") << far.host
            << ShellWord(FarProgram()) + QStringLiteral(" --serve");
    return command;
}

void SshProcess::Start(const QStringList& command, bool interactive) {
    std::array<int, 2> input{-1, -1};
    std::array<int, 2> output{-1, -1};
    std::array<int, 2> errors{-1, -1};
    std::array<int, 2> wake{-1, -1};
    if (!MakePipe(input) || !MakePipe(output) || !MakePipe(errors) || !MakePipe(wake)) {
        m_startError = QString::fromLocal8Bit(std::strerror(errno));
        for (auto* pipe : {&input, &output, &errors, &wake}) {
            CloseFd((*pipe)[0]);
            CloseFd((*pipe)[1]);
        }
        return;
    }

    std::vector<QByteArray> words;
    for (const QString& word : command) {
        words.push_back(QFile::encodeName(word));
    }
    std::vector<char*> argv;
    for (QByteArray& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // ssh starts with every signal at its default and none blocked, whatever this program
    // ignores (SIGPIPE) or blocks in its threads.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (!interactive) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    const int failure = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    if (failure != 0) {
        m_startError = QString::fromLocal8Bit(std::strerror(failure));
        ::close(input[1]);
        ::close(output[0]);
        ::close(errors[0]);
        ::close(wake[0]);
        ::close(wake[1]);
        return;
    }
    m_pid = pid;
    m_writeFd = input[1];
    m_readFd = output[0];
    m_errorFd = errors[0];
    m_wakeFds[0] = wake[0];
    m_wakeFds[1] = wake[1];
    ::fcntl(m_errorFd, F_SETFL, O_NONBLOCK);
    m_drain = std::thread([this] { DrainErrors(); });
}

void SshProcess::DrainErrors() {
    const auto done = qScopeGuard([this] {
        {
            const std::lock_guard lock(m_mutex);
            m_errorsEnded = true;
        }
        m_errorsDone.notify_all();
    });
    // Reads until the end of ssh's standard error, or until Stop() has reaped ssh: a process
    // that ssh started (a ProxyCommand) may keep the pipe open after ssh ended.
    bool woken = false;
    bool ended = false;
    while (!ended) {
        std::array<pollfd, 2> fds{pollfd{m_errorFd, POLLIN, 0}, pollfd{m_wakeFds[0], POLLIN, 0}};
        if (!woken && ::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        woken = woken || fds[1].revents != 0;
        std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t count = ::read(m_errorFd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                ended = count == 0 || errno != EAGAIN || woken;
                break;
            }
            const std::lock_guard lock(m_mutex);
            m_errors.append(buffer.data(), count);
            if (m_errors.size() > kErrorLimit) {
                m_errors.remove(0, m_errors.size() - kErrorLimit);
                // Drops the cut line, whose beginning is gone.
                m_errors.remove(0, m_errors.indexOf('\n') + 1);
            }
        }
    }
}

bool SshProcess::ReapLocked(bool block) {
    if (m_pid == 0 || m_reaped) {
        return true;
    }
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
        return false;
    }
    m_reaped = true;
    if (result < 0) {
        m_status = -1;  // someone else reaped it: the status is lost
    } else if (WIFSIGNALED(status)) {
        m_signalled = true;
        m_status = 128 + WTERMSIG(status);
    } else {
        m_status = WEXITSTATUS(status);
    }
    return true;
}

int SshProcess::WaitForEnd(int milliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (ReapLocked(false)) {
                // What ssh said last is read to its end before it is told, as far as nothing
                // that ssh started holds the pipe open.
                m_errorsDone.wait_for(lock, std::chrono::milliseconds(500),
                                      [this] { return m_errorsEnded; });
                return m_status;
            }
        }
        if (Clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool SshProcess::Running() {
    const std::lock_guard lock(m_mutex);
    return !ReapLocked(false);
}

void SshProcess::Kill() {
    const std::lock_guard lock(m_mutex);
    // Until it is reaped, the process id is still ssh's, never a newer process's.
    if (m_pid != 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
    }
}

int SshProcess::Stop() {
    CloseFd(m_writeFd);
    // Waits for ssh to end, reading away what the far program still says, so that ssh is
    // never held on a full pipe. A descriptor of the process itself wakes the wait the moment
    // ssh ends, where the kernel has them; else it looks again every 10 ms.
    const platform::Descriptor process(
        m_pid != 0 ? static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)) : -1);
    const auto waitUntil = [this, &process](Clock::time_point deadline) {
        for (;;) {
            {
                const std::lock_guard lock(m_mutex);
                if (ReapLocked(false)) {
                    return true;
                }
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            std::array<pollfd, 2> fds{pollfd{m_readFd, POLLIN, 0},
                                      pollfd{process.Get(), POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), 10) > 0 && fds[0].revents != 0) {
                std::array<char, 4096> scratch;
                const ssize_t count = ::read(m_readFd, scratch.data(), scratch.size());
                if (count == 0 || (count < 0 && errno != EINTR)) {
                    CloseFd(m_readFd);  // poll skips a negative fd
                }
            }
        }
    };
    if (!waitUntil(Clock::now() + 2s)) {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_reaped) {
                ::kill(m_pid, SIGTERM);
                ::kill(m_pid, SIGCONT);  // a stopped ssh handles SIGTERM only once it goes on
            }
        }
        if (!waitUntil(Clock::now() + 1s)) {
            const std::lock_guard lock(m_mutex);
            if (!m_reaped) {
                ::kill(m_pid, SIGKILL);
            }
            ReapLocked(true);
        }
    }
    CloseFd(m_readFd);
    if (m_drain.joinable()) {
        const char wake = 0;
        while (::write(m_wakeFds[1], &wake, 1) < 0 && errno == EINTR) {
        }
        m_drain.join();
    }
    CloseFd(m_errorFd);
    CloseFd(m_wakeFds[0]);
    CloseFd(m_wakeFds[1]);
    const std::lock_guard lock(m_mutex);
    return m_status;
}

QString SshProcess::ErrorText() const {
    const std::lock_guard lock(m_mutex);
    return QString::fromLocal8Bit(m_errors).trimmed();
}

QString SshProcess::Explain(int exitStatus) const {
    const QString machine = m_far.Display();
    if (!m_startError.isEmpty()) {
        return QStringLiteral(
                   "Cannot start ssh to reach %1: %2. Install the OpenSSH client, or "
                   "set KALVEX_SSH to the ssh command.")
            .arg(machine, m_startError);
    }
    const QString said = LastLines(ErrorText());
    const QString quote = said.isEmpty() ? QString() : QStringLiteral(": “%1”").arg(said);
    bool signalled = false;
    {
        const std::lock_guard lock(m_mutex);
        signalled = m_signalled && m_reaped && exitStatus == m_status;
    }
    if (signalled) {
        return QStringLiteral("The connection to %1 was cut: ssh ended on signal %2%3.")
            .arg(machine)
            .arg(exitStatus - 128)
            .arg(quote);
    }
    switch (exitStatus) {
        case 255:
            return QStringLiteral("ssh could not reach %1 or lost the connection%2.")
                .arg(machine, quote.isEmpty() ? QStringLiteral(" without saying why") : quote);
        case 127:
            return QStringLiteral(
                       "%1 has no program “%2”%3. Install kalvex-sync there, or set "
                       "KALVEX_REMOTE_PROGRAM to its path on %1.")
                .arg(machine, m_program, quote);
        case 126:
            return QStringLiteral("The program “%2” on %1 cannot be run%3.")
                .arg(machine, m_program, quote);
        case 0:
            return QStringLiteral("%1 closed the connection%2.").arg(machine, quote);
        case -1:
            return QStringLiteral("The connection to %1 was lost%2.").arg(machine, quote);
        default:
            return QStringLiteral("The program “%2” on %1 ended with status %3%4.")
                .arg(machine, m_program)
                .arg(exitStatus)
                .arg(quote);
    }
}

}  // namespace kalvex::wire
