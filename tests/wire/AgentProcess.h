#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace kalvex::test {

// kalvex-sync --serve started as a child over a socket pair, as ssh would start it on the
// far machine; its environment (the private home of the tests) is the far user's.
class AgentProcess {
public:
    AgentProcess();
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    int Fd() const { return m_fd; }  // read and write
    // Ends the agent at once, as a lost connection would.
    void Kill();
    // Holds the agent where it is: it answers nothing until it is killed.
    void Pause();
    // What the agent wrote on standard error so far.
    QByteArray ErrorText() const;
    // Closes the connection and waits for the agent's end: its exit status, or -1 for a
    // signal or no end within ten seconds.
    int CloseAndWait();

private:
    int m_fd = -1;
    int m_stderr = -1;
    pid_t m_pid = -1;
    mutable QByteArray m_errorText;
};

}  // namespace kalvex::test
