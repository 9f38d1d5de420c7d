/*
 * The far side of the sync protocol: Serve runs an Agent on two descriptors, which greets the
 * client and opens the root it names. It then answers framed requests until the input ends or a
 * request is malformed. Run takes frames through ReadFrame and dispatches them in Handle. Between
 * requests it sends levels of a listing ahead while that listing has credit. Output is batched by
 * Send and written by Flush, which ReadFrame calls before it blocks. Folders are reached by
 * relative path through FolderAt's cache. A lost client unwinds as Lost, bad input as Broken.
 */
#include "Agent.h"

#include "Codec.h"
#include "Level.h"

#include "platform/FileOps.h"
#include "platform/LineFile.h"
#include "platform/MoveNoReplace.h"
#include "platform/SafeWrite.h"
#include "platform/TempName.h"
#include "platform/TextLines.h"
#include "platform/Trash.h"

#include <QByteArrayList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvex::wire {

namespace {

using platform::EntryKind;
using platform::EntryStatus;
using platform::Folder;
using platform::Result;
using platform::Version;

// Thrown when the client is gone: the stack unwinds, and what was being written goes with it.
struct Lost {};
// Thrown when the client sent what no client sends.
struct Broken {
    // The reason Serve prints to stderr before it returns 1.
    QString what;
};

// Folders kept open for the requests that follow; the walk of a run goes down and back up.
constexpr std::size_t kCachedFolders = 256;

// Replaces a leading ~ with $HOME, or with / when HOME is unset: `~/docs` with HOME=/home/u gives
// /home/u/docs, while `~user` and other paths come back unchanged.
QByteArray ExpandHome(const QByteArray& root) {
    if (root != "~" && !root.startsWith("~/")) {
        return root;
    }
    const char* home = std::getenv("HOME");
    return QByteArray(home != nullptr ? home : "/") + root.mid(1);
}

class Agent {
public:
    Agent(int in, int out) : m_in(in), m_out(out) {}
    // Removes the temporary trees of copies never ended, including when Run leaves by an
    // exception.
    ~Agent() { DropCopies(); }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    void Run();

private:
    // The walk of a listing ahead, a folder level after the other, depth first.
    struct Step {
        // Set when the walk opened this folder itself; null when the step is m_root.
        std::unique_ptr<Folder> owned;
        // Either owned.get() or m_root.
        const Folder* folder;
        QByteArray path;
        // The names of this level's entries that are folders, visited in order; `next` is the
        // index of the next one to visit.
        QByteArrayList subFolders;
        qsizetype next = 0;
    };
    struct Ahead {
        quint32 id = 0;
        // Bytes of encoded levels the client still allows. Each sent level subtracts its size and
        // Grant adds more, so one large level can leave it negative.
        qint64 credit = 0;
        // False until the first level, which opens `from` itself.
        bool started = false;
        QByteArray from;  // the folder whose tree is listed: the root where empty
        std::vector<Step> stack;
    };

    Frame ReadFrame();
    bool InputWaiting();
    void Send(quint32 id, Op op, QByteArrayView payload);
    // Writes out what Send kept.
    void Flush();
    void Answer(quint32 id, int error, Encoder extra = {});
    void Answer(quint32 id, const Result& result) { Answer(id, result.Error()); }

    void Greet();
    // The folder at a relative path, or null with the errno in `error`.
    const Folder* FolderAt(const QByteArray& path, int& error);
    void Forget(const QByteArray& path);
    void NoteWrite(const Folder& folder);

    void Handle(const Frame& frame);
    void List(quint32 id, Decoder& in);
    void Status(quint32 id, Decoder& in);
    void SendNextLevel();
    QByteArray LevelOf(const QByteArray& path, const Folder* folder, int error,
                       QByteArrayList* subFolders);
    void Put(quint32 id, Decoder& in);
    void Get(quint32 id, Decoder& in);
    void Trash(quint32 id, Decoder& in);
    void ReadOwn(quint32 id, Decoder& in);
    void Flush(quint32 id);
    void PutFolder(quint32 id, Decoder& in);
    void MakeFolder(quint32 id, Decoder& in);
    void PutFolderEnd(quint32 id, Decoder& in);
    void DropCopies();

    const int m_in;
    const int m_out;
    // 64 KiB: Send writes out the pending frames once this much is waiting.
    static constexpr qsizetype kOutBatch = qsizetype(1) << 16;
    QByteArray m_pendingOut;  // frames not written yet
    // Input read but not yet all handed out; the bytes before m_taken have already been taken as
    // frames.
    QByteArray m_buffer;
    qsizetype m_taken = 0;  // the bytes of m_buffer already taken as frames
    // The root named in the greeting; it stays closed on failure, with the errno kept in
    // m_rootError.
    Folder m_root;
    int m_rootError = 0;  // of opening the root
    // Folders open below the root, keyed by relative path; cleared when it reaches kCachedFolders.
    std::map<QByteArray, Folder> m_folders;
    std::map<std::uint64_t, platform::Descriptor> m_written;  // a folder of each file system
    // Own-file writers keyed by request id, kept from OwnOpen until OwnCommit or OwnDrop.
    std::map<quint32, std::unique_ptr<platform::AtomicFileWriter>> m_writers;
    // At most one walk at a time; a new ListAhead replaces the current one.
    std::optional<Ahead> m_ahead;

    // A folder copied in, built under a temporary name until its end; removed when the
    // connection ends first.
    struct FolderCopyIn {
        QByteArray parent;  // its folder's path
        QByteArray temp;
        std::vector<std::pair<QByteArray, EntryHead>> folders;  // the copy's, parents first
        // The first failure while building the copy; once it is set, later items are skipped.
        int error = 0;
    };
    // Copies in progress, keyed by the id of their PutFolder request.
    std::map<quint32, FolderCopyIn> m_copies;
};

// Returns the next whole frame from m_buffer, and reads from m_in only when no whole frame is
// buffered. TakeFrame moves m_taken past each frame it takes. The used bytes are removed only when
// no whole frame is left.
Frame Agent::ReadFrame() {
    for (;;) {
        std::optional<Frame> frame;
        if (!TakeFrame(m_buffer, m_taken, frame)) {
            // The stream cannot be read past this frame, so the agent ends with Broken.
            throw Broken{QStringLiteral("a frame too large")};
        }
        if (frame) {
            return std::move(*frame);
        }
        m_buffer.remove(0, std::exchange(m_taken, 0));
        // What waits to go out goes before the agent waits itself: an answer may be what the
        // other end waits for.
        Flush();
        char chunk[1 << 16];
        const ssize_t got = ::read(m_in, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the client closed; any error other than EINTR is treated the same way, and
        // Serve returns 0.
        if (got <= 0) {
            throw Lost{};
        }
        m_buffer.append(chunk, got);
    }
}

// True when a whole frame is already buffered or input is ready now; the poll does not wait. It
// works on a copy of m_taken, so the buffered frame stays for ReadFrame.
bool Agent::InputWaiting() {
    std::optional<Frame> frame;
    qsizetype at = m_taken;
    if (TakeFrame(m_buffer, at, frame) && frame) {
        return true;
    }
    pollfd in{m_in, POLLIN, 0};
    // A closed input also counts as ready, so ReadFrame gets to see the end.
    return ::poll(&in, 1, 0) > 0;
}

void Agent::Send(quint32 id, Op op, QByteArrayView payload) {
    // Frames go out together, a pipe write and an ssh packet for many levels or answers.
    m_pendingOut += EncodeFrame(id, op, payload);
    // Smaller batches wait for this size or for the Flush that ReadFrame does before it blocks.
    if (m_pendingOut.size() >= kOutBatch) {
        Flush();
    }
}

void Agent::Flush() {
    if (m_pendingOut.isEmpty()) {
        return;
    }
    // The buffer is emptied before the write, so a Lost thrown by the write leaves nothing queued.
    const QByteArray out = std::exchange(m_pendingOut, QByteArray());
    if (!platform::WriteAll(m_out, out)) {
        throw Lost{};
    }
}

// The payload is the error as a u32, with 0 meaning success, followed by the bytes of `extra`.
void Agent::Answer(quint32 id, int error, Encoder extra) {
    Encoder answer;
    answer.U32(static_cast<quint32>(error));
    QByteArray payload = answer.Take();
    payload.append(extra.Data());
    Send(id, Op::Answer, payload);
}

// Reads until TakeHello has a whole hello, and bytes after it stay in m_buffer as the first
// frames. On a version mismatch it sends EPROTONOSUPPORT and ends with Broken. Otherwise it opens
// the root and replies with the errno and, when the root opened, its real path, whether it is a
// file system's top, and its folder info.
void Agent::Greet() {
    QByteArray buffer;
    std::optional<Hello> theirs;
    QString error;
    while (!theirs) {
        char chunk[4096];
        const ssize_t got = ::read(m_in, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw Lost{};
        }
        buffer.append(chunk, got);
        // False means a malformed hello; true with `theirs` still empty means more bytes are
        // needed.
        if (!TakeHello(buffer, theirs, error)) {
            throw Broken{error};
        }
    }
    m_buffer = buffer;
    Hello mine;
    if (const std::optional<QString> mismatch = VersionMismatch(mine, *theirs)) {
        mine.payload = Encoder().U32(EPROTONOSUPPORT).Take();
        static_cast<void>(platform::WriteAll(m_out, EncodeHello(mine)));  // it ends anyway
        throw Broken{*mismatch};
    }
    // A relative root would depend on where the far login starts.
    const QByteArray root = ExpandHome(Decoder(theirs->payload).Bytes());
    m_root = root.startsWith('/') ? Folder::Open(root) : Folder();
    // A root still relative after ~ expansion, such as `docs`, is refused with EINVAL.
    m_rootError = root.startsWith('/') ? m_root.Error() : EINVAL;
    Encoder answer;
    answer.U32(static_cast<quint32>(m_rootError));
    if (m_root.IsOpen()) {
        answer.Bytes(m_root.RealPath()).U8(m_root.IsFileSystemTop() ? 1 : 0);
        EncodeFolderInfo(answer, FolderInfoOf(m_root));
    }
    mine.payload = answer.Take();
    if (!platform::WriteAll(m_out, EncodeHello(mine))) {
        throw Lost{};
    }
}

// Walks `path` one name at a time from m_root, opening each folder missing from the cache from its
// parent and caching it under the path so far: `a/b` looks up `a`, then `a/b`. When the cache is
// full it is cleared. If the parent came from the cache it is closed by then, so the walk starts
// over from the root with an empty cache.
const Folder* Agent::FolderAt(const QByteArray& path, int& error) {
    QByteArrayList names;
    if (const Result split = SplitPath(path, names); !split) {
        error = split.Error();
        return nullptr;
    }
    if (!m_root.IsOpen()) {
        error = m_rootError;
        return nullptr;
    }
    const Folder* folder = &m_root;
    QByteArray at;
    for (const QByteArray& name : names) {
        at = JoinPath(at, name);
        auto found = m_folders.find(at);
        if (found == m_folders.end()) {
            Folder child = folder->OpenChild(name);
            if (!child.IsOpen()) {
                error = child.Error();
                return nullptr;
            }
            if (m_folders.size() >= kCachedFolders) {
                m_folders.clear();  // the folders on the way are open in `folder` alone now
                if (folder != &m_root) {
                    return FolderAt(path, error);
                }
            }
            found = m_folders.emplace(at, std::move(child)).first;
        }
        folder = &found->second;
    }
    return folder;
}

// Erases cached entries in map order, starting at `path` and stopping at the first entry that is
// neither `path` nor begins with `path/`.
void Agent::Forget(const QByteArray& path) {
    const QByteArray below = path + '/';
    for (auto it = m_folders.lower_bound(path); it != m_folders.end();) {
        if (it->first != path && !it->first.startsWith(below)) {
            break;
        }
        it = m_folders.erase(it);
    }
}

// Keeps one descriptor per device written to, keyed by st_dev; a later folder on the same device,
// or a failed fstat, adds nothing.
void Agent::NoteWrite(const Folder& folder) {
    struct stat st;
    if (::fstat(folder.Descriptor(), &st) != 0 || m_written.count(st.st_dev) != 0) {
        return;
    }
    // A duplicate descriptor, so it stays open after the cached Folder is cleared or forgotten.
    m_written.emplace(st.st_dev,
                      platform::Descriptor(::fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0)));
}

// Between requests the walk ahead sends one level per round, and only while it has credit and no
// request is waiting, so requests are not held behind a long listing. The loop leaves only by an
// exception.
void Agent::Run() {
    Greet();
    for (;;) {
        if (m_ahead && m_ahead->credit > 0 && !InputWaiting()) {
            SendNextLevel();
            continue;
        }
        Handle(ReadFrame());
    }
}

// Dispatches one request by its op. Each case answers under the frame's id, except ListAhead,
// Grant, OwnOpen, OwnAppend, OwnDrop and PutFolderItem, which send nothing here.
void Agent::Handle(const Frame& frame) {
    Decoder in(frame.payload);
    const quint32 id = frame.id;
    int error = 0;
    switch (frame.op) {
        case Op::List:
            return List(id, in);
        case Op::Status:
            return Status(id, in);
        case Op::ListAhead:
            if (m_ahead) {
                Answer(m_ahead->id, ECANCELED);  // a new walk: the old listing is of no use
            }
            m_ahead = Ahead{};
            m_ahead->id = id;
            // Credit counts bytes of encoded levels; the walk starts on the next round of Run that
            // finds no input waiting.
            m_ahead->credit = in.I64();
            m_ahead->from = in.Bytes();  // a sub-folder's tree; none from older clients
            return;
        case Op::Grant:
            // A grant for a walk that is no longer current is dropped.
            if (m_ahead && m_ahead->id == id) {
                m_ahead->credit += in.I64();
            }
            return;
        case Op::Put:
            return Put(id, in);
        case Op::Get:
            return Get(id, in);
        case Op::Trash:
            return Trash(id, in);
        case Op::TrashLeftover: {
            const QByteArray path = in.Bytes();
            const QByteArray name = in.Bytes();
            const Folder* folder = FolderAt(path, error);
            if (folder == nullptr || !ValidName(name)) {
                return Answer(id, folder == nullptr ? error : EINVAL);
            }
            return Answer(id, platform::TrashLeftover(*folder, name));
        }
        case Op::Lock:
            // Answers 1 only when the root is open and its lock was taken.
            return Answer(id, 0, Encoder().U8(m_root.IsOpen() && m_root.TryLock() ? 1 : 0));
        case Op::FoldsCase: {
            const auto probe = static_cast<Folder::Probe>(in.U8());
            return Answer(id, 0, Encoder().U8(m_root.IsOpen() && m_root.FoldsLetterCase(probe)));
        }
        case Op::Space: {
            Encoder answer;
            const std::optional<platform::SpaceInfo> space =
                m_root.IsOpen() ? m_root.Space() : std::nullopt;
            answer.U8(space ? 1 : 0);
            if (space) {
                answer.U64(space->device).I64(space->total).I64(space->available);
            }
            return Answer(id, 0, answer);
        }
        case Op::CountSubFolders:
            // Answers 0 when the root is not open.
            return Answer(id, 0,
                          Encoder().U32(m_root.IsOpen() ? quint32(m_root.CountSubFolders()) : 0));
        case Op::ReadOwn:
            return ReadOwn(id, in);
        case Op::ReadStart: {
            const QByteArray name = in.Bytes();
            // The start of a file is a line or two: a size beyond that is a broken request.
            const qint64 size = qBound<qint64>(0, in.I64(), kChunkSize);
            // The clamp turns a negative size into 0 and caps anything larger at kChunkSize.
            QByteArray start;
            const Result read = ValidName(name) && m_root.IsOpen()
                                    ? platform::ReadFileStartIn(m_root, name, size, start)
                                    : Result::Failure(EINVAL);
            return Answer(id, read.Error(), Encoder().Bytes(start));
        }
        case Op::OwnOpen: {
            const QByteArray name = in.Bytes();
            if (ValidName(name) && m_root.IsOpen()) {
                // Replaces any writer under the same id. An invalid name or a closed root opens
                // nothing, and the later OwnCommit for that id then answers EBADF.
                m_writers[id] = std::make_unique<platform::AtomicFileWriter>(m_root, name);
                NoteWrite(m_root);
            }
            return;
        }
        case Op::OwnAppend:
            // Appends for an unknown id are ignored.
            if (const auto writer = m_writers.find(id); writer != m_writers.end()) {
                writer->second->Append(in.Bytes());
            }
            return;
        case Op::OwnCommit: {
            const auto writer = m_writers.find(id);
            const Result committed =
                writer == m_writers.end() ? Result::Failure(EBADF) : writer->second->Commit();
            // The writer is erased whether or not the commit succeeded.
            if (writer != m_writers.end()) {
                m_writers.erase(writer);
            }
            return Answer(id, committed);
        }
        case Op::OwnDrop:
            // Drops the writer without calling Commit; an unknown id is ignored.
            m_writers.erase(id);
            return;
        case Op::OwnRemove: {
            const QByteArray name = in.Bytes();
            return Answer(id, ValidName(name) && m_root.IsOpen()
                                  ? platform::RemoveOwnFile(m_root, name)
                                  : Result::Failure(EINVAL));
        }
        case Op::Flush:
            return Flush(id);
        case Op::PutFolder:
            return PutFolder(id, in);
        case Op::PutFolderItem:
            return MakeFolder(id, in);
        case Op::PutFolderEnd:
            return PutFolderEnd(id, in);
        default:
            // An op the agent does not know ends the connection with Broken.
            throw Broken{QStringLiteral("an unknown request (%1)").arg(int(frame.op))};
    }
}

// Encodes one level: the folder's info and entries, or only `error` when `folder` is null, in
// which case an error from List replaces `error`. When `subFolders` is given, it collects the
// names of entries that are folders, for the walk to visit.
QByteArray Agent::LevelOf(const QByteArray& path, const Folder* folder, int error,
                          QByteArrayList* subFolders) {
    Level level;
    level.path = path;
    if (folder != nullptr) {
        level.info = FolderInfoOf(*folder);
        error = folder->List(level.entries).Error();
    }
    level.error = error;
    if (subFolders != nullptr) {
        for (const platform::DirEntry& entry : level.entries) {
            if (entry.status.kind == EntryKind::Folder) {
                subFolders->append(entry.name);
            }
        }
    }
    Encoder out;
    EncodeLevel(out, level);
    return out.Take();
}

// Sends the level and then a zero answer even when the level carries an error; the error travels
// inside the level.
void Agent::List(quint32 id, Decoder& in) {
    const QByteArray path = in.Bytes();
    int error = 0;
    const Folder* folder = FolderAt(path, error);
    const QByteArray level = LevelOf(path, folder, error, nullptr);
    Send(id, Op::Level, level);
    Answer(id, 0);
}

void Agent::Status(quint32 id, Decoder& in) {
    const QByteArray path = in.Bytes();
    const QByteArray name = in.Bytes();
    int error = 0;
    const Folder* folder = FolderAt(path, error);
    if (folder == nullptr || !ValidName(name)) {
        return Answer(id, folder == nullptr ? error : EINVAL);
    }
    Answer(id, 0, Encoder().Status(folder->Status(name)));
}

// Builds and sends one level per call, depth first. The first call lists `from`, and later calls
// drop finished steps and list the next sub-folder of the top step. With a root holding a/ and b/,
// the order is root, a, everything under a, then b. When nothing is left, the walk ends with a
// zero answer under its id.
void Agent::SendNextLevel() {
    Ahead& ahead = *m_ahead;
    QByteArray level;
    if (!ahead.started) {
        ahead.started = true;
        Step first{nullptr, &m_root, ahead.from, {}};
        int error = m_rootError;
        QByteArrayList names;
        if (const Result split = SplitPath(ahead.from, names); !split) {
            error = split.Error();
        } else if (m_root.IsOpen()) {
            // Opened one name at a time, of its own: the walk keeps it open while it lasts.
            for (const QByteArray& name : names) {
                // The old owned folder is freed only after its child is open, since OpenChild is
                // called on it.
                first.owned = std::make_unique<Folder>(first.folder->OpenChild(name));
                first.folder = first.owned.get();
                if (!first.folder->IsOpen()) {
                    error = first.folder->Error();
                    break;
                }
            }
        }
        // A step that failed still sends a level carrying its error, but it is not pushed, so
        // nothing below it is walked.
        const bool open = error == 0 && first.folder->IsOpen();
        level = LevelOf(first.path, open ? first.folder : nullptr, error, &first.subFolders);
        if (open) {
            ahead.stack.push_back(std::move(first));
        }
    }
    // `level` stays null until one level is built, and the loop also ends when the stack is empty.
    while (level.isNull() && !ahead.stack.empty()) {
        Step& top = ahead.stack.back();
        // All sub-folders are done, so the step and the folder it owns go.
        if (top.next == top.subFolders.size()) {
            ahead.stack.pop_back();
            continue;
        }
        // `next` is advanced here because push_back below can move the stack and leave `top`
        // dangling.
        const QByteArray& name = top.subFolders[top.next++];
        Step child{std::make_unique<Folder>(top.folder->OpenChild(name)),
                   nullptr,
                   JoinPath(top.path, name),
                   {}};
        child.folder = child.owned.get();
        const bool open = child.folder->IsOpen();
        level = LevelOf(child.path, open ? child.folder : nullptr, child.folder->Error(),
                        &child.subFolders);
        if (open) {
            ahead.stack.push_back(std::move(child));
        }
    }
    if (level.isNull()) {
        // The id is copied first because `ahead` refers into m_ahead, which reset destroys.
        const quint32 id = ahead.id;
        m_ahead.reset();
        return Answer(id, 0);
    }
    // With 1000 credit, a 1200-byte level leaves -200, and the walk pauses until a Grant.
    ahead.credit -= level.size();
    Send(ahead.id, Op::Level, level);
}

// Checks the target, then always reads the PutData frames up to PutEnd and writes their bytes only
// when a file writer was opened. A file is written to a temporary name and finished with its
// permissions and time, while a link is written only after the data is read. The temporary entry
// then goes through CommitReplacement with `listed`, or through CommitNew.
void Agent::Put(quint32 id, Decoder& in) {
    const QByteArray path = in.Bytes();
    const QByteArray name = in.Bytes();
    const bool replace = in.U8() != 0;
    const Version listed = Version::FromStamp(in.U64());
    const EntryHead head = DecodeHead(in);
    int error = 0;
    const Folder* folder = FolderAt(path, error);
    Result result = folder == nullptr  ? Result::Failure(error)
                    : !ValidName(name) ? Result::Failure(EINVAL)
                    : replace          ? platform::CheckReplaceable(*folder, name, listed)
                                       : Result::Ok();
    const QByteArray temp = platform::NewTempName();
    std::optional<platform::EntryWriter> file;
    // Only files and links can be put; any other kind fails with EINVAL.
    if (result && head.kind == EntryKind::File) {
        file.emplace(folder->Descriptor(), temp);
    } else if (result && head.kind != EntryKind::Link) {
        result = Result::Failure(EINVAL);
    }
    // The content follows; it is taken even when it has nowhere to go.
    for (;;) {
        const Frame more = ReadFrame();
        // Any other frame in between breaks the protocol, since a put's frames must arrive in a
        // row.
        if (more.id != id || (more.op != Op::PutData && more.op != Op::PutEnd)) {
            throw Broken{QStringLiteral("a put cut short")};
        }
        Decoder data(more.payload);
        if (more.op == Op::PutEnd) {
            // A nonzero code sent with PutEnd fails the put unless it had already failed; the
            // first error is kept.
            if (const int sent = static_cast<int>(data.U32()); sent != 0 && result) {
                result = Result::Failure(sent);
            }
            break;
        }
        if (file) {
            file->Append(data.Bytes());
        }
    }
    if (file) {
        const Result finished = file->Finish(head.permissions, head.modified);
        // Finish's result counts only when everything before it succeeded.
        result = result ? finished : result;
        file.reset();
    } else if (result) {
        result = platform::WriteLink(folder->Descriptor(), temp, head.link, head.modified);
    }
    if (result) {
        // Noted before the commit, so Flush(id) syncs this device.
        NoteWrite(*folder);
        result = replace ? platform::CommitReplacement(*folder, temp, name, listed)
                         : platform::CommitNew(*folder, temp, name);
    }
    Answer(id, result);
}

// With `check`, a version other than `expected` answers EAGAIN before anything is sent. A link
// sends a Head frame; a regular file sends a Head frame, then Data frames of up to kChunkSize,
// then an answer. A file whose size, inode or time changed during the read gets EAGAIN after its
// data.
void Agent::Get(quint32 id, Decoder& in) {
    const QByteArray path = in.Bytes();
    const QByteArray name = in.Bytes();
    const bool check = in.U8() != 0;
    const Version expected = Version::FromStamp(in.U64());
    int error = 0;
    const Folder* folder = FolderAt(path, error);
    if (folder == nullptr || !ValidName(name)) {
        return Answer(id, folder == nullptr ? error : EINVAL);
    }
    const EntryStatus status = folder->Status(name);
    if (check && Version::Of(status) != expected) {
        return Answer(id, EAGAIN);
    }
    EntryHead head{status.kind, status.permissions, status.modified, {}};
    if (status.kind == EntryKind::Link) {
        // One byte beyond the listed size: with size 10 the buffer holds 11, and a result of 11
        // means the link grew, which answers EAGAIN.
        head.link.resize(status.size + 1);
        const ssize_t length = ::readlinkat(folder->Descriptor(), name.constData(),
                                            head.link.data(), head.link.size());
        if (length < 0 || length >= head.link.size()) {
            return Answer(id, length < 0 ? errno : EAGAIN);
        }
        head.link.truncate(length);
        Encoder out;
        EncodeHead(out, head);
        Send(id, Op::Head, out.Data());
        return Answer(id, 0);
    }
    if (status.kind != EntryKind::File) {
        return Answer(id, status.kind == EntryKind::Missing ? ENOENT : EINVAL);
    }
    // O_NONBLOCK: a name swapped for a pipe since it was listed must not hang the agent.
    const platform::Descriptor file(::openat(folder->Descriptor(), name.constData(),
                                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat before;
    if (!file.IsOpen() || ::fstat(file.Get(), &before) != 0) {
        return Answer(id, errno);
    }
    // A name that now refers to something other than a regular file is refused.
    if (!S_ISREG(before.st_mode)) {
        return Answer(id, EINVAL);
    }
    Encoder out;
    EncodeHead(out, head);
    Send(id, Op::Head, out.Data());
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Answer(id, errno);
        }
        if (got == 0) {
            break;
        }
        Send(id, Op::Data, Encoder().Bytes(QByteArrayView(chunk).first(got)).Data());
    }
    struct stat after;
    if (::fstat(file.Get(), &after) != 0) {
        return Answer(id, errno);
    }
    // The data was already sent, so a change shows only in the final answer.
    const bool same = before.st_size == after.st_size && before.st_ino == after.st_ino &&
                      before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                      before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
    Answer(id, same ? 0 : EAGAIN);
}

// Trashes `name` only when its version still matches `listed`, and otherwise answers EAGAIN.
// Cached folders at that path are forgotten before the move.
void Agent::Trash(quint32 id, Decoder& in) {
    const QByteArray path = in.Bytes();
    const QByteArray name = in.Bytes();
    const Version listed = Version::FromStamp(in.U64());
    int error = 0;
    const Folder* folder = FolderAt(path, error);
    if (folder == nullptr || !ValidName(name)) {
        return Answer(id, folder == nullptr ? error : EINVAL);
    }
    if (Version::Of(folder->Status(name)) != listed) {
        return Answer(id, EAGAIN);
    }
    Forget(JoinPath(path, name));
    NoteWrite(*folder);
    Answer(id, platform::MoveToTrash(*folder, name));
}

// Sends a file of the root in Data frames of at most kChunkSize, stopping at the first empty
// chunk, then a zero answer; the size limit and the writer kind come from the request.
void Agent::ReadOwn(quint32 id, Decoder& in) {
    const QByteArray name = in.Bytes();
    const qint64 maxSize = in.I64();
    const auto writer = static_cast<platform::LineFile::Writer>(in.U8());
    platform::LineFile file;
    if (!ValidName(name) || !m_root.IsOpen()) {
        return Answer(id, ValidName(name) ? m_rootError : EINVAL);
    }
    if (const Result opened = file.Open(m_root, name, maxSize, writer); !opened) {
        return Answer(id, opened);
    }
    for (qint64 offset = 0;;) {
        const QByteArray chunk = file.Read(offset, kChunkSize);
        if (chunk.isEmpty()) {
            break;
        }
        offset += chunk.size();
        Send(id, Op::Data, Encoder().Bytes(chunk).Data());
    }
    Answer(id, 0);
}

// Syncs each file system written to, once per device; the answer carries the first errno, but
// every device is still synced.
void Agent::Flush(quint32 id) {
    int error = 0;
    for (const auto& [device, folder] : m_written) {
        if (::syncfs(folder.Get()) != 0 && error == 0) {
            error = errno;
        }
    }
    Answer(id, error);
}

// Creates the copy's top folder under the temporary name `temp`, which IsTempName must accept,
// inside `parent`. The copy is recorded even when creation fails, so later items for this id are
// skipped.
void Agent::PutFolder(quint32 id, Decoder& in) {
    FolderCopyIn copy;
    copy.parent = in.Bytes();
    copy.temp = in.Bytes();
    const EntryHead head = DecodeHead(in);
    int error = 0;
    const Folder* folder = FolderAt(copy.parent, error);
    if (folder != nullptr && !platform::IsTempName(copy.temp)) {
        folder = nullptr;
        error = EINVAL;
    }
    // Created with mode 0700 while it is built; the recorded permissions are applied at the end.
    if (folder != nullptr && ::mkdirat(folder->Descriptor(), copy.temp.constData(), 0700) != 0) {
        folder = nullptr;
        error = errno;
    }
    if (folder != nullptr) {
        NoteWrite(*folder);
        // The head is kept for PutFolderEnd, which sets the permissions and time last.
        copy.folders.emplace_back(JoinPath(copy.parent, copy.temp), head);
    }
    copy.error = error;
    m_copies.emplace(id, std::move(copy));
    Answer(id, error);
}

// Creates one sub-folder of a copy in progress and sends no answer. The path must be the copy's
// top or lie under it. The first failure is kept in the copy, and every later item is skipped.
void Agent::MakeFolder(quint32 id, Decoder& in) {
    const QByteArray path = in.Bytes();
    const QByteArray name = in.Bytes();
    const EntryHead head = DecodeHead(in);
    const auto copy = m_copies.find(id);
    if (copy == m_copies.end() || copy->second.error != 0) {
        return;
    }
    const QByteArray top = JoinPath(copy->second.parent, copy->second.temp);
    int error = 0;
    const Folder* folder =
        path == top || path.startsWith(top + '/') ? FolderAt(path, error) : nullptr;
    if (folder == nullptr || !ValidName(name)) {
        // A folder outside the copy, an invalid name, or a failure with no errno gives EINVAL; a
        // folder that failed to open gives its errno.
        copy->second.error = folder == nullptr && error != 0 ? error : EINVAL;
    } else if (::mkdirat(folder->Descriptor(), name.constData(), 0700) != 0) {
        copy->second.error = errno;
    } else {
        copy->second.folders.emplace_back(JoinPath(path, name), head);
    }
}

// Ends the copy named by `copyId`, answering under its own id. When cancelled or given an invalid
// name, it removes the temporary tree. Otherwise it sets permissions and times and moves the top
// to `name`. After a successful move, the answer is 0, with the copy's first error as the extra
// value.
void Agent::PutFolderEnd(quint32 id, Decoder& in) {
    const quint32 copyId = in.U32();
    const QByteArray name = in.Bytes();
    const bool cancelled = in.U8() != 0;
    const auto found = m_copies.find(copyId);
    if (found == m_copies.end()) {
        return Answer(id, EINVAL);
    }
    // Moved out and erased first, so the copy leaves m_copies whatever the outcome.
    FolderCopyIn copy = std::move(found->second);
    m_copies.erase(found);
    int error = copy.error;
    // `error` starts as the copy's own; FolderAt overwrites it only when the parent fails to open.
    const Folder* parent = FolderAt(copy.parent, error);
    if (parent == nullptr) {
        return Answer(id, error);
    }
    const QByteArray top = JoinPath(copy.parent, copy.temp);
    if (cancelled || !ValidName(name)) {
        // Cached folders inside the temporary tree are dropped before it is removed.
        Forget(top);
        static_cast<void>(platform::RemoveTempTree(*parent, copy.temp));  // all that can go
        return Answer(id, cancelled ? ECANCELED : EINVAL);
    }
    // Each folder's time and permissions once what it holds is written, the deepest first.
    for (auto it = copy.folders.rbegin(); it != copy.folders.rend(); ++it) {
        int opened = 0;
        if (const Folder* folder = FolderAt(it->first, opened)) {
            // Both the access time and the modification time are set to the recorded modification
            // time.
            const struct timespec times[2] = {it->second.modified, it->second.modified};
            // Only the 0777 permission bits are applied, never setuid, setgid or sticky.
            if (::fchmod(folder->Descriptor(), it->second.permissions & 0777) != 0 ||
                ::futimens(folder->Descriptor(), times) != 0) {
                error = error != 0 ? error : errno;
            }
        }
    }
    // Forgotten before the rename, since cached paths under the temporary name stop existing after
    // it.
    Forget(top);
    const Result renamed = platform::MoveNoReplace(
        parent->Descriptor(), copy.temp, parent->Descriptor(), name, platform::Moving::Entry);
    // When the move fails, the temporary tree is removed and the move's error is answered.
    if (!renamed) {
        static_cast<void>(platform::RemoveTempTree(*parent, copy.temp));  // all that can go
        return Answer(id, renamed);
    }
    // In place: what failed inside is told apart from a copy that is not kept.
    Answer(id, 0, Encoder().U32(static_cast<quint32>(error)));
}

// Removes the temporary tree of each copy never ended; a copy whose parent cannot be opened is
// left in place.
void Agent::DropCopies() {
    for (const auto& [id, copy] : m_copies) {
        int error = 0;
        if (const Folder* parent = FolderAt(copy.parent, error)) {
            static_cast<void>(platform::RemoveTempTree(*parent, copy.temp));  // all that can go
        }
    }
    m_copies.clear();
}

}  // namespace

// Runs one agent on `in` and `out`. It returns 0 when the client went away, and 1, with the reason
// on stderr, after a broken request or a version mismatch.
int Serve(int in, int out) {
    Agent agent(in, out);
    try {
        agent.Run();
    } catch (const Lost&) {
        return 0;
    } catch (const Broken& broken) {
        std::fprintf(stderr, "kalvex-sync: %s\n", qPrintable(broken.what));
        return 1;
    }
    return 0;
}

}  // namespace kalvex::wire
