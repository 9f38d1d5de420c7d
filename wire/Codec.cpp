/*
 * Encodes and decodes the wire format: fixed-size little-endian integers, byte strings prefixed
 * with a 32-bit length, and records built from these. Encoder appends fields in order and Decoder
 * reads them back in the same order, failing for good at the first short read and returning zeros
 * from then on. A frame is a 32-bit size covering id, op and payload, then a 32-bit id, a one-byte
 * op and the payload; TakeFrame advances an offset and leaves the buffer as it is. A hello is the
 * magic, major and minor versions, payload size and payload; TakeHello removes what it took from
 * the buffer.
 */
#include "Codec.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>

namespace kalvex::wire {

namespace {

constexpr char kMagic[] = "\x7fKALVEXW";
// Leaves out the terminating NUL that sizeof counts.
constexpr qsizetype kMagicSize = sizeof kMagic - 1;
// The magic, the major and minor versions and the payload's size.
constexpr qsizetype kHelloHead = kMagicSize + 2 + 2 + 4;
// The size, the id and the op.
constexpr qsizetype kFrameHead = 4 + 4 + 1;

template <typename T>
void Put(QByteArray& data, T value) {
    // Little-endian whatever the host's order, so both ends read the same bytes.
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    data.append(bytes, sizeof bytes);
}

// The printable start of bytes that are not a hello, for the message.
QString Shown(QByteArrayView bytes) {
    // At most 80 bytes and only the first line; control bytes become '?' so the message stays
    // printable.
    QByteArray line = bytes.first(qMin<qsizetype>(bytes.size(), 80)).toByteArray();
    if (const qsizetype end = line.indexOf('\n'); end >= 0) {
        line.truncate(end);
    }
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return QString::fromUtf8(line).trimmed();
}

}  // namespace

Encoder& Encoder::U8(quint8 value) {
    m_data.append(static_cast<char>(value));
    return *this;
}

Encoder& Encoder::U32(quint32 value) {
    Put(m_data, value);
    return *this;
}

Encoder& Encoder::U64(quint64 value) {
    Put(m_data, value);
    return *this;
}

Encoder& Encoder::Bytes(QByteArrayView bytes) {
    U32(static_cast<quint32>(bytes.size()));
    m_data.append(bytes);
    return *this;
}

Encoder& Encoder::Time(const std::timespec& time) {
    return I64(time.tv_sec).U32(static_cast<quint32>(time.tv_nsec));
}

// The order of the fields must match Decoder::Status: kind, error, size, modified, changed, inode,
// permissions.
Encoder& Encoder::Status(const platform::EntryStatus& status) {
    U8(static_cast<quint8>(status.kind)).U32(static_cast<quint32>(status.error));
    I64(status.size).Time(status.modified).Time(status.changed);
    return U64(status.inode).U32(status.permissions);
}

bool Decoder::Has(qsizetype size) {
    // Once false, m_ok stays false, so every later read fails and returns zero or empty; a caller
    // can look once after the last field.
    if (m_ok && m_data.size() - m_at >= size) {
        return true;
    }
    m_ok = false;
    return false;
}

quint8 Decoder::U8() {
    return Has(1) ? static_cast<quint8>(m_data[m_at++]) : 0;
}

quint32 Decoder::U32() {
    if (!Has(4)) {
        return 0;
    }
    const auto value = qFromLittleEndian<quint32>(m_data.data() + m_at);
    m_at += 4;
    return value;
}

quint64 Decoder::U64() {
    if (!Has(8)) {
        return 0;
    }
    const auto value = qFromLittleEndian<quint64>(m_data.data() + m_at);
    m_at += 8;
    return value;
}

QByteArray Decoder::Bytes() {
    const quint32 size = U32();
    // A length longer than what remains yields an empty array and marks the decoder failed.
    if (!Has(size)) {
        return {};
    }
    QByteArray bytes = m_data.sliced(m_at, size).toByteArray();
    m_at += size;
    return bytes;
}

std::timespec Decoder::Time() {
    std::timespec time{};
    time.tv_sec = static_cast<std::time_t>(I64());
    time.tv_nsec = static_cast<long>(U32());
    return time;
}

platform::EntryStatus Decoder::Status() {
    platform::EntryStatus status;
    const quint8 kind = U8();
    // A kind past Unknown is read as Unknown.
    status.kind = kind <= static_cast<quint8>(platform::EntryKind::Unknown)
                      ? static_cast<platform::EntryKind>(kind)
                      : platform::EntryKind::Unknown;
    status.error = static_cast<int>(U32());
    status.size = I64();
    status.modified = Time();
    status.changed = Time();
    status.inode = U64();
    status.permissions = U32();
    return status;
}

QByteArray EncodeFrame(quint32 id, Op op, QByteArrayView payload) {
    QByteArray bytes;
    bytes.reserve(kFrameHead + payload.size());
    // The size counts the id and op, 5 bytes, but not itself: a 10-byte payload gives size 15 and
    // a 19-byte frame.
    Put(bytes, static_cast<quint32>(payload.size() + 5));
    Put(bytes, id);
    bytes.append(static_cast<char>(op));
    bytes.append(payload);
    return bytes;
}

platform::Result TakeFrame(const QByteArray& buffer, qsizetype& at, std::optional<Frame>& frame) {
    frame.reset();
    if (buffer.size() - at < kFrameHead) {
        return platform::Result::Ok();
    }
    const char* start = buffer.constData() + at;
    const auto size = qFromLittleEndian<quint32>(start);
    // Below 5 cannot hold the id and op; above kMaxFrame is refused at once instead of buffering
    // toward it.
    if (size < 5 || size > kMaxFrame) {
        return platform::Result::Failure(EPROTO);
    }
    // Not all here yet: no frame and no error, and `at` does not move.
    if (buffer.size() - at < 4 + qsizetype(size)) {
        return platform::Result::Ok();
    }
    frame.emplace();
    frame->id = qFromLittleEndian<quint32>(start + 4);
    frame->op = static_cast<Op>(start[8]);
    frame->payload = buffer.sliced(at + kFrameHead, size - 5);
    at += 4 + size;
    return platform::Result::Ok();
}

QByteArray EncodeHello(const Hello& hello) {
    QByteArray bytes(kMagic, kMagicSize);
    Put(bytes, hello.major);
    Put(bytes, hello.minor);
    Put(bytes, static_cast<quint32>(hello.payload.size()));
    bytes.append(hello.payload);
    return bytes;
}

platform::Result TakeHello(QByteArray& buffer, std::optional<Hello>& hello, QString& error) {
    hello.reset();
    // Compares only the bytes present, so a greeting that arrives in pieces is not refused, while
    // foreign text is caught from its first bytes.
    const qsizetype compared = qMin(buffer.size(), kMagicSize);
    if (std::memcmp(buffer.constData(), kMagic, static_cast<std::size_t>(compared)) != 0) {
        error = QStringLiteral(
                    "the far machine sent text before the agent started (is it printed by a "
                    "login script?): \"%1\"")
                    .arg(Shown(buffer));
        return platform::Result::Failure(EPROTO);
    }
    if (buffer.size() < kHelloHead) {
        return platform::Result::Ok();
    }
    const char* at = buffer.constData() + kMagicSize;
    const auto size = qFromLittleEndian<quint32>(at + 4);
    if (size > kMaxFrame) {
        error = QStringLiteral("the far machine's greeting is broken");
        return platform::Result::Failure(EPROTO);
    }
    if (buffer.size() < kHelloHead + qsizetype(size)) {
        return platform::Result::Ok();
    }
    hello.emplace();
    hello->major = qFromLittleEndian<quint16>(at);
    hello->minor = qFromLittleEndian<quint16>(at + 2);
    hello->payload = buffer.sliced(kHelloHead, size);
    buffer.remove(0, kHelloHead + size);
    return platform::Result::Ok();
}

std::optional<QString> VersionMismatch(const Hello& mine, const Hello& theirs) {
    // Only the major version must match; ends with different minors still talk.
    if (mine.major == theirs.major) {
        return std::nullopt;
    }
    return QStringLiteral(
               "the far machine's kalvex-sync speaks version %1.%2 of the protocol and this one "
               "%3.%4: install the matching kalvex-sync on the far machine")
        .arg(theirs.major)
        .arg(theirs.minor)
        .arg(mine.major)
        .arg(mine.minor);
}

bool ValidName(QByteArrayView name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

platform::Result SplitPath(const QByteArray& path, QByteArrayList& names) {
    names.clear();
    if (path.isEmpty()) {
        return platform::Result::Ok();
    }
    // An empty name, as in "a//b" or a trailing '/', fails ValidName and gives EINVAL with `names`
    // emptied.
    names = path.split('/');
    for (const QByteArray& name : names) {
        if (!ValidName(name)) {
            names.clear();
            return platform::Result::Failure(EINVAL);
        }
    }
    return platform::Result::Ok();
}

QByteArray JoinPath(const QByteArray& path, const QByteArray& name) {
    // The root "" joined with a name is the name alone.
    return path.isEmpty() ? name : path + '/' + name;
}

}  // namespace kalvex::wire
