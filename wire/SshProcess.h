#pragma once

#include "wire/FarLocation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace kalvex::wire {

// The user's own ssh, started to run "kalvex-sync --serve" on the far machine, with its
// standard input and output as two pipes for the protocol.
//
// The command is `ssh` from PATH, or the command line in KALVEX_SSH split on blanks
// ("ssh -F /path/config"); the far program is KALVEX_REMOTE_PROGRAM (one path; "~/..." is in
// the far home), else "kalvex-sync". Host keys are checked as the user's ssh configuration
// says: nothing here accepts an unknown or changed key.
//
// Writing to WriteFd() after ssh ended raises SIGPIPE: programs using this ignore SIGPIPE.
class SshProcess {
public:
    // Starts ssh at once. `interactive`: a person at this process's terminal can answer ssh's
    // questions (a passphrase); else ssh runs with BatchMode and in a process group of its
    // own, so that the terminal's Ctrl-C reaches only us and we end ssh in order. When ssh
    // cannot start, the fds are -1 and Explain(Stop()) says why.
    SshProcess(const FarLocation& far, bool interactive);
    // Stops ssh as Stop() does.
    ~SshProcess();
    SshProcess(const SshProcess&) = delete;
    SshProcess& operator=(const SshProcess&) = delete;

    // The arguments that start ssh for `far`, the program first.
    static QStringList Command(const FarLocation& far, bool interactive);

    int ReadFd() const { return m_readFd; }    // the far program's output; -1 once stopped
    int WriteFd() const { return m_writeFd; }  // the far program's input; -1 once stopped
    pid_t Pid() const { return m_pid; }        // ssh's process, 0 when it did not start

    // True while ssh has not ended.
    bool Running();
    // Ends ssh now, from any thread: a reader of ReadFd() then sees the end of the data.
    // Stop() still follows on the owner's thread.
    void Kill();
    // Waits up to `milliseconds` for ssh to end by itself, our ends left open, and reaps it:
    // its exit status as Stop() gives it, -1 while it still runs.
    int WaitForEnd(int milliseconds);
    // Closes our ends (the far program sees the end of its input and ends), waits up to 2 s,
    // then sends SIGTERM, then SIGKILL, and reaps ssh. Returns ssh's exit status, 128 + the
    // signal when a signal ended it, -1 when it never started. Again: the same value.
    int Stop();

    // What ssh and the far shell wrote to standard error, the last 8 KiB.
    QString ErrorText() const;
    // The message for the user when the connection could not be made or was lost, for the
    // status Stop() returned: names the machine and quotes what ssh said.
    QString Explain(int exitStatus) const;

private:
    void Start(const QStringList& command, bool interactive);
    void DrainErrors();
    // Reaps ssh when it ended; true once it has. Holds m_mutex.
    bool ReapLocked(bool block);

    const FarLocation m_far;
    const QString m_program;  // the far program, for messages
    QString m_startError;     // why ssh could not start
    int m_readFd = -1;
    int m_writeFd = -1;
    int m_errorFd = -1;        // ssh's standard error, read by m_drain
    int m_wakeFds[2]{-1, -1};  // tells m_drain to read what is left and end
    mutable std::mutex m_mutex;
    pid_t m_pid = 0;
    bool m_reaped = false;
    int m_status = -1;
    bool m_signalled = false;    // a signal ended ssh
    QByteArray m_errors;         // guarded by m_mutex
    bool m_errorsEnded = false;  // m_drain has read all it will; guarded by m_mutex
    std::condition_variable m_errorsDone;
    std::thread m_drain;  // last: it starts once the members above are ready
};

}  // namespace kalvex::wire
