#pragma once

#include "platform/FileIo.h"
#include "platform/Folder.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <ctime>
#include <optional>

namespace kalvex::wire {

// The version of the protocol: peers of one major speak the lower of their minors; peers of
// two majors cannot talk.
inline constexpr quint16 kMajor = 1;
inline constexpr quint16 kMinor = 0;

// How much of a file goes in one frame.
inline constexpr qsizetype kChunkSize = qsizetype(256) << 10;
// A frame larger than this is taken for a broken stream.
inline constexpr quint32 kMaxFrame = quint32(256) << 20;

// What a frame carries. Every request is answered in the order asked, by frames that carry
// its id: Answer ends the answer (an errno first), the others come before it.
enum class Op : quint8 {
    // Asked by the client.
    List = 1,         // path -> Answer: folder, entries
    Status,           // path, name -> Answer: status
    ListAhead,        // credit -> Level... then Answer
    Grant,            // (the listing's id) bytes: more credit, not answered
    Put,              // path, name, new or replace, version, kind, mode, time, link
    PutData,          // (the put's id) bytes, not answered
    PutEnd,           // (the put's id) errno of the sender -> Answer
    Get,              // path, name, version -> Head, Data..., Answer
    Trash,            // path, name, version -> Answer
    TrashLeftover,    // path, name -> Answer
    Lock,             // -> Answer: held
    FoldsCase,        // probe -> Answer: folds
    Space,            // -> Answer: space
    CountSubFolders,  // -> Answer: count
    ReadOwn,          // name, max size, writer -> Data..., Answer
    ReadStart,        // name, size -> Answer: bytes
    OwnOpen,          // name: starts a writer named by this id, not answered
    OwnAppend,        // (the writer's id) bytes, not answered
    OwnCommit,        // (the writer's id) -> Answer
    OwnDrop,          // (the writer's id): the writer goes uncommitted, not answered
    OwnRemove,        // name -> Answer
    Flush,            // -> Answer
    PutFolder,        // path, temporary name, head -> Answer; its entries follow
    PutFolderItem,    // (the copy's id) path, name, head: a sub-folder, not answered
    PutFolderEnd,     // copy id, name, cancelled -> Answer: errno of an entry
    // Sent by the agent.
    Answer = 100,
    Level,  // path, errno, folder id, numbers each spelling, entries
    Head,   // kind, mode, time, link of an entry being sent
    Data,   // bytes of its content
};

// Builds the payload of a frame.
class Encoder {
public:
    Encoder& U8(quint8 value);
    Encoder& U32(quint32 value);
    Encoder& U64(quint64 value);
    Encoder& I64(qint64 value) { return U64(static_cast<quint64>(value)); }
    Encoder& Bytes(QByteArrayView bytes);
    Encoder& Time(const std::timespec& time);
    Encoder& Status(const platform::EntryStatus& status);
    const QByteArray& Data() const { return m_data; }
    QByteArray Take() { return std::move(m_data); }

private:
    QByteArray m_data;
};

// Takes a payload apart. Reading past its end gives zeros and makes it not Ok.
class Decoder {
public:
    explicit Decoder(QByteArrayView data) : m_data(data) {}
    quint8 U8();
    quint32 U32();
    quint64 U64();
    qint64 I64() { return static_cast<qint64>(U64()); }
    QByteArray Bytes();
    std::timespec Time();
    platform::EntryStatus Status();
    bool Ok() const { return m_ok; }

private:
    bool Has(qsizetype size);

    QByteArrayView m_data;
    qsizetype m_at = 0;
    bool m_ok = true;
};

struct Frame {
    quint32 id = 0;
    Op op = Op::Answer;
    QByteArray payload;
};

// The bytes of a frame: its size, id, op and payload.
QByteArray EncodeFrame(quint32 id, Op op, QByteArrayView payload);
// Takes the whole frame at `at` of `buffer` and moves `at` past it; none while the buffer
// holds less. Fails (EPROTO) on a frame too large to be one. The caller drops what it took
// now and then, not after each frame: answers come by the thousand.
platform::Result TakeFrame(const QByteArray& buffer, qsizetype& at, std::optional<Frame>& frame);

// The first message each way: a magic, the version and a payload (the root asked for; the
// agent's answer to it).
struct Hello {
    quint16 major = kMajor;
    quint16 minor = kMinor;
    QByteArray payload;
};
QByteArray EncodeHello(const Hello& hello);
// Reads a hello off the start of `buffer`. Gives nothing while more is needed; fails (EPROTO)
// with a text in `error` as soon as the bytes cannot start one (a banner of a login shell).
platform::Result TakeHello(QByteArray& buffer, std::optional<Hello>& hello, QString& error);
// The text for a peer of another major version, or none when the two can talk.
std::optional<QString> VersionMismatch(const Hello& mine, const Hello& theirs);

// True for a name of one entry: not empty, not "." or "..", without '/' or NUL.
bool ValidName(QByteArrayView name);
// Splits a relative path into its names; fails (EINVAL) for an empty name, ".", "..", or one
// holding a NUL. The root is the empty path.
platform::Result SplitPath(const QByteArray& path, QByteArrayList& names);
// The path of `name` in the folder at `path`.
QByteArray JoinPath(const QByteArray& path, const QByteArray& name);

}  // namespace kalvex::wire
