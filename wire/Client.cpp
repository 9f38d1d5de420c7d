/*
 * Runs the near end of the protocol over two non-blocking descriptors. Outgoing frames queue in
 * m_out and WriteSome writes as much as the pipe takes; Pump polls both descriptors, appends what
 * it reads to m_in, and Dispatch splits that into frames, handing each to the handler that
 * m_pending keeps under the frame's id. Greet must run first, because Dispatch leaves bytes alone
 * until the greeting is taken. Once Lose records an error, nothing more is sent and FailPending
 * answers every waiting handler with that errno. The listing ahead streams Level frames under one
 * id, and TakeLevel returns their bytes to the agent as Grant frames.
 */
#include "Client.h"

#include <QByteArrayList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace kalvex::wire {

namespace {

// How often a wait looks at a stop request.
constexpr int kStopLookMs = 100;

// A write that fails with EPIPE instead of raising SIGPIPE, which would end the program: a far
// end that went away is an error of the connection.
ssize_t WriteWithoutSignal(int fd, const char* data, std::size_t size) {
    sigset_t pipe;
    sigset_t old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t written = ::write(fd, data, size);
    // sigtimedwait below sets errno (EAGAIN when nothing is pending), so the write's errno is kept
    // here and put back for the caller.
    const int error = errno;
    // With SIGPIPE blocked, a write to a closed pipe leaves the signal pending for this thread;
    // the zero-timeout wait takes it off, so restoring the old mask does not deliver it.
    if (written < 0 && error == EPIPE) {
        const std::timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return written;
}

// The same shape as the start of a real Answer, an errno first, so a handler reads a failure and
// an answer alike.
Frame FailureAnswer(quint32 id, int error) {
    return {id, Op::Answer, Encoder().U32(static_cast<quint32>(error)).Take()};
}

}  // namespace

bool WalkBefore(const QByteArray& a, const QByteArray& b) {
    // The root "" comes before every other folder; two roots are not before each other.
    if (a.isEmpty() || b.isEmpty()) {
        return a.isEmpty() && !b.isEmpty();
    }
    // Compares name by name. For "a/b" against "a/c", the names "b" and "c" decide; for "a"
    // against "a/b", all shared names match, so the shorter path comes first.
    const QByteArrayList x = a.split('/');
    const QByteArrayList y = b.split('/');
    for (qsizetype i = 0; i < x.size() && i < y.size(); ++i) {
        if (const int order = platform::CompareNames(x[i], y[i]); order != 0) {
            return order < 0;
        }
    }
    return x.size() < y.size();
}

// Non-blocking, so WriteSome and the read loop in Pump stop at EAGAIN instead of hanging on a slow
// far end.
Client::Client(int readFd, int writeFd, std::function<QString()> transportText, qint64 aheadCredit)
    : m_read(readFd),
      m_write(writeFd),
      m_transportText(std::move(transportText)),
      m_aheadCredit(aheadCredit) {
    ::fcntl(m_read, F_SETFL, ::fcntl(m_read, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_write, F_SETFL, ::fcntl(m_write, F_GETFL) | O_NONBLOCK);
}

bool Client::Greet(const QByteArray& root, RootInfo& info, QString& error) {
    Hello mine;
    mine.payload = Encoder().Bytes(root).Take();
    // Only queued: Pump writes it once poll finds the descriptor writable.
    m_out.append(EncodeHello(mine));
    std::optional<Hello> theirs;
    while (!theirs) {
        if (m_stop && m_stop()) {
            error = QStringLiteral("the run was aborted while the far kalvex-sync was reached");
            Lose(ECANCELED);
            return false;
        }
        Pump(kStopLookMs);
        // Lost with nothing buffered: no greeting can still come.
        if (m_lost != 0 && m_in.isEmpty()) {
            error = QStringLiteral("the connection ended before the far kalvex-sync answered");
            if (const QString said = m_transportText ? m_transportText() : QString();
                !said.isEmpty()) {
                error += QStringLiteral(": ") + said;
            }
            return false;
        }
        if (!TakeHello(m_in, theirs, error)) {
            Lose(EPROTO);
            return false;
        }
        // Lost with only part of a greeting buffered: dropping it makes the next pass end in the
        // branch above.
        if (!theirs && m_lost != 0) {
            m_in.clear();
        }
    }
    if (const std::optional<QString> mismatch = VersionMismatch(mine, *theirs)) {
        error = *mismatch;
        Lose(EPROTONOSUPPORT);
        return false;
    }
    // Both ends speak the lower of the two minor versions.
    m_minor = std::min(mine.minor, theirs->minor);
    m_greeted = true;
    Decoder in(theirs->payload);
    info.error = static_cast<int>(in.U32());
    if (info.error == 0) {
        info.realPath = in.Bytes();
        info.fileSystemTop = in.U8() != 0;
        info.info = DecodeFolderInfo(in);
    }
    // Frames that came in the same read as the greeting were skipped while m_greeted was false.
    Dispatch();  // what came right after the greeting
    return true;
}

quint32 Client::Ask(Op op, QByteArrayView payload, Handler handler) {
    const quint32 id = NewId();
    AskAs(id, op, payload, std::move(handler));
    return id;
}

void Client::AskAs(quint32 id, Op op, QByteArrayView payload, Handler handler) {
    // Makes the next WaitUntil count a round trip.
    m_askedSinceWait = true;
    // Registered before the frame is sent, because Tell may read and dispatch the answer before
    // returning.
    m_pending.emplace(id, std::move(handler));
    Tell(id, op, payload);
}

void Client::Tell(quint32 id, Op op, QByteArrayView payload) {
    if (m_lost != 0) {
        return;
    }
    m_out.append(EncodeFrame(id, op, payload));
    WriteSome();
    // Back-pressure: the caller is held while more than kOutLimit bytes wait to be sent.
    while (m_out.size() > kOutLimit && m_lost == 0) {
        // A far side that takes its time holds the sender here: a stop gives the connection
        // up rather than wait.
        if (m_stop && m_stop()) {
            Lose(ECANCELED);
            return;
        }
        Pump(kStopLookMs);
    }
}

Frame Client::Call(Op op, QByteArrayView payload, const Handler& more) {
    return CallAs(NewId(), op, payload, more);
}

Frame Client::CallAs(quint32 id, Op op, QByteArrayView payload, const Handler& more) {
    std::optional<Frame> answer;
    // The handler refers to this call's locals; every way out of the wait removes it from
    // m_pending (answered, or failed by FailPending) before they go out of scope.
    AskAs(id, op, payload, [&answer, &more](const Frame& frame) {
        if (frame.op == Op::Answer) {
            answer = frame;
        } else if (more) {
            more(frame);
        }
    });
    if (!WaitUntil([&answer] { return answer.has_value(); })) {
        // Stopped: the connection is given up, and so is every answer it still owes.
        Lose(ECANCELED);
        FailPending();
    }
    return answer ? std::move(*answer) : FailureAnswer(id, ECANCELED);
}

void Client::WriteSome() {
    while (!m_out.isEmpty() && m_lost == 0) {
        const ssize_t written = WriteWithoutSignal(m_write, m_out.constData(), m_out.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (written < 0) {
            // Every other write error is reported as a reset, so a write loss is always EPIPE or
            // ECONNRESET.
            return Lose(errno == EPIPE ? EPIPE : ECONNRESET);
        }
        m_out.remove(0, written);
    }
}

void Client::Pump(int timeoutMs) {
    if (m_lost != 0) {
        FailPending();
        return;
    }
    pollfd fds[2] = {{m_read, POLLIN, 0}, {m_write, POLLOUT, 0}};
    // Asks for writability only when something waits to be sent; a pipe is nearly always writable,
    // so otherwise poll would return at once and waits would spin.
    const nfds_t count = m_out.isEmpty() ? 1 : 2;
    if (::poll(fds, count, timeoutMs) < 0) {
        return;  // interrupted: the caller looks again
    }
    if (count == 2 && fds[1].revents != 0) {
        WriteSome();
    }
    if (fds[0].revents != 0) {
        // At most 16 reads of 64 KiB, 1 MiB, per call before the frames are dispatched.
        char chunk[1 << 16];
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t got = ::read(m_read, chunk, sizeof chunk);
            if (got > 0) {
                m_in.append(chunk, got);
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // A read of 0 is end of file: the far end closed.
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                Lose(ECONNRESET);
            }
            break;
        }
    }
    // Runs even after a loss, so frames that arrived whole are handed on before what is still
    // waiting is failed.
    Dispatch();
    if (m_lost != 0) {
        FailPending();
    }
}

void Client::Dispatch() {
    if (!m_greeted) {
        return;  // the bytes are the greeting's
    }
    for (;;) {
        std::optional<Frame> frame;
        // TakeFrame moves m_inTaken past each whole frame; m_in is compacted once, when no whole
        // frame remains, instead of once per frame.
        if (!TakeFrame(m_in, m_inTaken, frame)) {
            m_in.clear();
            m_inTaken = 0;
            return Lose(EPROTO);
        }
        if (!frame) {
            m_in.remove(0, std::exchange(m_inTaken, 0));
            return;
        }
        const auto found = m_pending.find(frame->id);
        if (found == m_pending.end()) {
            continue;  // an answer to a request given up
        }
        // Only the Answer ends a request: its handler leaves the map before it runs, while other
        // frames under the same id, such as levels, leave it in place.
        if (frame->op == Op::Answer) {
            const Handler handler = std::move(found->second);
            m_pending.erase(found);
            handler(*frame);
        } else {
            const Handler handler = found->second;  // it may ask more, which moves the map
            handler(*frame);
        }
    }
}

void Client::Lose(int error) {
    // The first error is kept; later ones change neither the errno nor the text.
    if (m_lost != 0) {
        return;
    }
    m_lost = error;
    // Half-sent frames are dropped.
    m_out.clear();
    m_lostText = QStringLiteral("the connection was lost");
    // The far end spoke no protocol of ours, or the user stopped: the transport itself is sound
    // and has nothing to add, and would be waited for in vain.
    if (const QString said = m_transportText && error != EPROTO && error != ECANCELED
                                 ? m_transportText()
                                 : QString();
        !said.isEmpty()) {
        m_lostText += QStringLiteral(": ") + said;
    }
}

void Client::FailPending() {
    // Takes the first entry each time because a handler may ask again; AskAs still registers after
    // a loss, so this same loop fails that entry too.
    while (!m_pending.empty()) {
        const auto first = m_pending.begin();
        const quint32 id = first->first;
        const Handler handler = std::move(first->second);
        m_pending.erase(first);
        handler(FailureAnswer(id, m_lost));
    }
}

bool Client::WaitUntil(const std::function<bool()>& done,
                       const platform::StopRequest& stopRequested) {
    // Takes what has already come without waiting; a round trip is counted only when that was not
    // enough.
    Pump(0);
    if (done()) {
        return true;
    }
    if (std::exchange(m_askedSinceWait, false)) {
        ++m_roundTrips;
    }
    while (!done()) {
        if (m_lost != 0) {
            FailPending();
            if (done()) {
                break;
            }
            // Nothing more can come: what waits on an answer was answered by the failure.
            return true;
        }
        // A stop request passed by the caller replaces the client's own.
        if (const platform::StopRequest& stop = stopRequested ? stopRequested : m_stop;
            stop && stop()) {
            return false;
        }
        Pump(kStopLookMs);
    }
    return true;
}

void Client::ListAhead(const QByteArray& from) {
    m_ahead.levels.clear();
    m_ahead.running = true;
    const quint32 id = NewId();
    // A new id makes the handler of any earlier listing ignore its remaining frames.
    m_ahead.id = id;
    const QByteArray request = Encoder().I64(m_aheadCredit).Bytes(from).Data();
    AskAs(id, Op::ListAhead, request, [this, id](const Frame& frame) {
        if (id != m_ahead.id) {
            return;  // a listing that a later one replaced
        }
        if (frame.op == Op::Level) {
            Decoder in(frame.payload);
            // The payload size is kept with each level so the same amount can be granted back once
            // the level is taken or dropped.
            m_ahead.levels.emplace_back(DecodeLevel(in), frame.payload.size());
        } else if (frame.op == Op::Answer) {
            m_ahead.running = false;
        }
    });
}

qint64 Client::AheadBytes() const {
    qint64 bytes = 0;
    for (const auto& level : m_ahead.levels) {
        bytes += level.second;
    }
    return bytes;
}

Level Client::TakeLevel(const QByteArray& path) {
    for (;;) {
        if (m_lost != 0) {
            Level lost;
            lost.path = path;
            lost.error = m_lost;
            return lost;
        }
        qint64 freed = 0;
        // With levels "", "a", "a/b", "c" queued, TakeLevel("a/b") drops "" and "a", takes "a/b"
        // and grants their three sizes together.
        while (!m_ahead.levels.empty() && WalkBefore(m_ahead.levels.front().first.path, path)) {
            freed += m_ahead.levels.front().second;
            m_ahead.levels.pop_front();
        }
        std::optional<Level> taken;
        if (!m_ahead.levels.empty() && m_ahead.levels.front().first.path == path) {
            freed += m_ahead.levels.front().second;
            taken = std::move(m_ahead.levels.front().first);
            m_ahead.levels.pop_front();
        }
        // No grant once the listing has answered: its id no longer has a request at the agent.
        if (freed > 0 && m_ahead.running) {
            Tell(m_ahead.id, Op::Grant, Encoder().I64(freed).Data());
        }
        if (taken) {
            return std::move(*taken);
        }
        if (!m_ahead.levels.empty()) {
            // The front is past `path` in the walk's order, so the listing ahead will not bring
            // it.
            return ListNow(path);  // asked out of the walk's order
        }
        if (!m_ahead.running) {
            // The tree was listed: a folder met since (one the run copied there, say) has its
            // own tree listed ahead, as the walk goes on into it.
            ListAhead(path);
        }
        // Then the loop looks at the queue again.
        WaitUntil([this] { return !m_ahead.levels.empty() || !m_ahead.running; });
    }
}

Level Client::ListNow(const QByteArray& path) {
    Level level;
    level.path = path;
    const Frame answer = Call(Op::List, Encoder().Bytes(path).Data(), [&level](const Frame& frame) {
        Decoder in(frame.payload);
        // The level frame replaces `level` whole; the path set above stays only when none comes.
        level = DecodeLevel(in);
    });
    // The Answer's errno marks a listing that failed.
    if (const int error = static_cast<int>(Decoder(answer.payload).U32()); error != 0) {
        level.error = error;
    }
    return level;
}

}  // namespace kalvex::wire
