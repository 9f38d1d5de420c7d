#pragma once

#include "Codec.h"
#include "Level.h"

#include "platform/Folder.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace kalvex::wire {

// The near end of a connection to an agent, over a descriptor to read and one to write (the
// pipes of ssh, or a socket pair). Requests go out at once and many are on their way; their
// answers are handed to each request's handler as they come, in the order asked, whenever the
// client reads: in Pump, in WaitUntil, and while it sends.
//
// When the connection is lost, every request still waiting is answered with ECONNRESET (or
// EPIPE), and so is every later one; LostText says what happened. The descriptors stay the
// caller's to close; the client makes them non-blocking.
class Client {
public:
    // How many bytes of the listing ahead may be on their way or waiting to be taken.
    static constexpr qint64 kAheadCredit = qint64(4) << 20;

    // `transportText` tells what the transport said when the connection ends (ssh's errors).
    Client(int readFd, int writeFd, std::function<QString()> transportText,
           qint64 aheadCredit = kAheadCredit);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() = default;

    struct RootInfo {
        int error = 0;  // of opening the root
        QByteArray realPath;
        bool fileSystemTop = false;
        FolderInfo info;
    };
    // Greets the agent, naming the root (absolute, or "~/..." for the far user's home), and
    // waits for its greeting. False, with a text in `error`, when the two cannot talk.
    bool Greet(const QByteArray& root, RootInfo& info, QString& error);

    // Called with each frame of an answer; the last is an Answer, whose payload starts with
    // an errno.
    using Handler = std::function<void(const Frame& frame)>;
    // Sends a request that is answered; returns its id.
    quint32 Ask(Op op, QByteArrayView payload, Handler handler);
    // The same under an id taken before, for the last request of something it started.
    void AskAs(quint32 id, Op op, QByteArrayView payload, Handler handler);
    // Sends a frame that is not answered: more of the request `id`.
    void Tell(quint32 id, Op op, QByteArrayView payload);
    // The id that the next request takes, for a frame that starts something without an answer.
    quint32 NewId() { return m_nextId++; }
    // Asks and waits for the answer, which it returns; `more` takes the frames before it.
    Frame Call(Op op, QByteArrayView payload, const Handler& more = {});
    Frame CallAs(quint32 id, Op op, QByteArrayView payload, const Handler& more = {});

    // Reads and hands on what has come, waiting up to `timeoutMs` for something (-1: until
    // something comes).
    void Pump(int timeoutMs);
    // Waits until `done` holds or the connection is lost, asking `stopRequested` every
    // 100 ms; false when it turned true first.
    bool WaitUntil(const std::function<bool()>& done,
                   const platform::StopRequest& stopRequested = {});
    // True while some request waits for its answer.
    bool Busy() const { return !m_pending.empty(); }

    // Starts the listing ahead of the whole tree, or of the tree of the folder `from`, taken
    // level by level with TakeLevel.
    void ListAhead(const QByteArray& from = {});
    // The level at `path` ('/' between the names, "" for the root): from the listing ahead
    // when it holds it; once that has ended, from a listing ahead of the tree of `path`;
    // listed now when asked out of the order of the walk. The levels ahead of it in the order
    // of the walk that were never taken are dropped.
    Level TakeLevel(const QByteArray& path);

    // Asked while the client waits: once it turns true, a blocking call gives up and the
    // connection with it (ECANCELED).
    void SetStopRequest(platform::StopRequest stop) { m_stop = std::move(stop); }

    int LostError() const { return m_lost; }  // 0 while connected
    QString LostText() const { return m_lostText; }
    // The times the client waited for the answer of a request asked since it last waited:
    // the round trips that cost time. Waiting for more of what is on its way, as the listing
    // ahead, costs none.
    int RoundTrips() const { return m_roundTrips; }
    // The minor version that both ends speak.
    quint16 Minor() const { return m_minor; }

    // The bytes of the listing ahead that came and wait to be taken.
    qint64 AheadBytes() const;

private:
    // How much may wait to be sent before a sender waits for the agent to read.
    static constexpr qsizetype kOutLimit = qsizetype(4) << 20;

    void WriteSome();
    void Dispatch();
    void Lose(int error);
    void FailPending();
    Level ListNow(const QByteArray& path);

    const int m_read;
    const int m_write;
    const std::function<QString()> m_transportText;
    const qint64 m_aheadCredit;
    QByteArray m_in;
    qsizetype m_inTaken = 0;  // the bytes of m_in already handed on as frames
    QByteArray m_out;
    quint32 m_nextId = 1;
    std::map<quint32, Handler> m_pending;
    bool m_greeted = false;
    int m_lost = 0;
    platform::StopRequest m_stop;
    QString m_lostText;
    int m_roundTrips = 0;
    bool m_askedSinceWait = false;
    quint16 m_minor = kMinor;

    struct Ahead {
        quint32 id = 0;
        bool running = false;
        std::deque<std::pair<Level, qint64>> levels;  // with the bytes each took
    } m_ahead;
};

// True when the walk of a tree meets the folder `a` before the folder `b`: a folder comes
// before what it holds, its sub-folders in the order of names.
bool WalkBefore(const QByteArray& a, const QByteArray& b);

}  // namespace kalvex::wire
