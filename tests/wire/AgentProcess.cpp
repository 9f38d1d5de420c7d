/*
 * Forks and execs kalvex-sync --serve, with its standard input and output on one end of a socket
 * pair and its standard error on a pipe. The parent keeps the other ends; when socketpair or pipe2
 * fails, m_pid and m_fd stay -1.
 */
#include "AgentProcess.h"

#include <QDeadlineTimer>
#include <QThread>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalvex::test {

AgentProcess::AgentProcess() {
    int pair[2];
    int errors[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
        ::pipe2(errors, O_CLOEXEC) != 0) {
        return;
    }
    m_pid = ::fork();
    // In the child, dup2 copies lack close-on-exec, so the three standard descriptors survive exec
    // while the originals close; exit code 127 marks a failed exec.
    if (m_pid == 0) {
        ::dup2(pair[1], STDIN_FILENO);
        ::dup2(pair[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        ::execl(KALVEX_SYNC_PATH, KALVEX_SYNC_PATH, "--serve", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pair[1]);
    ::close(errors[1]);
    m_fd = pair[0];
    m_stderr = errors[0];
    ::fcntl(m_stderr, F_SETFL, O_NONBLOCK);
}

AgentProcess::~AgentProcess() {
    CloseAndWait();
    if (m_stderr >= 0) {
        ::close(m_stderr);
    }
}

void AgentProcess::Kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
    }
}

void AgentProcess::Pause() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGSTOP);
    }
}

// Appends every readable chunk to the cached text until the pipe is empty or closed, so earlier
// output is kept across calls.
QByteArray AgentProcess::ErrorText() const {
    char chunk[4096];
    ssize_t got = 0;
    while (m_stderr >= 0 && (got = ::read(m_stderr, chunk, sizeof chunk)) > 0) {
        m_errorText.append(chunk, got);
    }
    return m_errorText;
}

// Closing the socket gives the agent end of input; waitpid is then polled every 5 ms, and after
// ten seconds (as with a paused agent) it is killed and -1 returned.
int AgentProcess::CloseAndWait() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pid <= 0) {
        return -1;
    }
    const QDeadlineTimer deadline(10000);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        QThread::msleep(5);
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kalvex::test
