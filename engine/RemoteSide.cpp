/*
 * Gives the engine a side that lives on a far machine and is reached through an ssh process and a
 * wire client. Folders of that side are RemoteFolder objects named by their path from the root.
 * Each folder gets its entries from a level of a listing that the client sends ahead of the walk,
 * and TakeLevel caches these levels per path. Every action registers a Pending record in the order
 * it was asked, and its answer handler fills in the result. Deliver hands results to the callbacks
 * strictly from the front of that queue, and Settle waits until all of them are answered. Files go
 * out through Put and come in through Get under a temporary name before they are committed; a
 * folder copy builds its whole tree under a temporary name and renames it at the end.
 */
#include "RemoteSide.h"

#include "platform/FileOps.h"
#include "platform/MoveNoReplace.h"
#include "platform/TempName.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvex {

using platform::EntryKind;
using platform::EntryStatus;
using platform::Result;
using platform::Version;
using wire::Decoder;
using wire::Encoder;
using wire::Frame;
using wire::Op;

namespace {

// Every answer payload starts with a four-byte error number, where zero means success. Callers
// that read more of the payload skip these four bytes with mid(4).
int AnswerError(const Frame& frame) {
    return static_cast<int>(Decoder(frame.payload).U32());
}

Result AnswerResult(const Frame& frame) {
    const int error = AnswerError(frame);
    return error == 0 ? Result::Ok() : Result::Failure(error);
}

// A descriptor of its own for a folder of this machine that an action answered later writes
// into: "." is never a link, so the child is the folder itself.
std::shared_ptr<const platform::Folder> Reopened(const platform::Folder& folder) {
    return std::make_shared<const platform::Folder>(folder.OpenChild("."));
}

}  // namespace

// A folder of the far tree, named by its path from the root. What it says of itself and its
// entries comes from its level of the listing, taken when first asked.
class RemoteFolder : public SideFolder {
public:
    // A nonzero error marks a folder that could not be reached. Every query on it then reports
    // that error without asking the far side, and each child opened from it inherits the same
    // error.
    RemoteFolder(RemoteSide& side, QByteArray path, int error)
        : m_side(side), m_path(std::move(path)), m_error(error) {}

    const QByteArray& Path() const { return m_path; }
    bool IsOpen() const override { return m_error == 0; }
    int Error() const override { return m_error; }

    // Never asks the far side: the result is a folder whose error says whether it can be used. An
    // invalid name gives EINVAL. Once this folder's level is at hand, the listed entry decides: a
    // link gives ELOOP, an Unknown entry gives its own error or EIO, and any other kind that is
    // not Folder or Missing gives ENOTDIR.
    std::unique_ptr<SideFolder> OpenChild(const QByteArray& name) const override {
        int error = m_error;
        if (error == 0 && !wire::ValidName(name)) {
            error = EINVAL;
        }
        // Checked against the listing where it is at hand; else the far side says, once the
        // folder is listed, and never follows a link on the way.
        if (error == 0 && m_level) {
            const EntryStatus status = Listed(name);
            switch (status.kind) {
                case EntryKind::Folder:
                    break;
                case EntryKind::Link:
                    error = ELOOP;
                    break;
                case EntryKind::Missing:
                    // Listed before the run wrote it, maybe: its own listing tells.
                    break;
                case EntryKind::Unknown:
                    error = status.error != 0 ? status.error : EIO;
                    break;
                default:
                    error = ENOTDIR;
                    break;
            }
        }
        return std::make_unique<RemoteFolder>(m_side, wire::JoinPath(m_path, name), error);
    }

    // Before the level is taken, the side's InfoOf for this path is tried first, which may avoid
    // taking the level just for an id. If it yields nothing, the level is taken and its id is
    // used, but only when that level has no error.
    std::optional<platform::FolderId> Id() const override {
        if (!m_level && m_error == 0) {
            if (const std::optional<wire::FolderInfo> info = m_side.InfoOf(m_path)) {
                return info->id;
            }
        }
        return Level().error == 0 ? Level().info.id : std::nullopt;
    }

    // Asks the far side now: the entry as it is, not as the walk's listing saw it.
    EntryStatus Status(const QByteArray& name) const override {
        EntryStatus unknown;
        unknown.kind = EntryKind::Unknown;
        unknown.error = m_error;
        if (m_error != 0) {
            return unknown;
        }
        // This goes to the far side every time and never uses the cached level. The answer is the
        // error word followed by the encoded status.
        const wire::Frame answer =
            m_side.m_client.Call(Op::Status, Encoder().Bytes(m_path).Bytes(name).Data());
        if (const int error = AnswerError(answer); error != 0) {
            unknown.error = error;
            return unknown;
        }
        return Decoder(answer.payload.mid(4)).Status();
    }

    // The entry as the walk's listing saw it.
    EntryStatus Listed(const QByteArray& name) const {
        const std::vector<platform::DirEntry>& entries = Level().entries;
        // The binary search assumes the level's entries are sorted by CompareNames. The byte-exact
        // comparison after it makes sure that only the very same name counts as found.
        const auto found = std::lower_bound(entries.begin(), entries.end(), name,
                                            [](const platform::DirEntry& entry, const auto& n) {
                                                return platform::CompareNames(entry.name, n) < 0;
                                            });
        if (found != entries.end() && found->name == name) {
            return found->status;
        }
        // A name that is absent from a listing which failed is not reported as missing: it reads
        // as Unknown with the listing's error.
        if (Level().error != 0) {
            EntryStatus unknown;
            unknown.kind = EntryKind::Unknown;
            unknown.error = Level().error;
            return unknown;
        }
        return {};
    }

    Result List(std::vector<platform::DirEntry>& entries,
                const platform::StopRequest& stopRequested) const override {
        // Cleared first, so that every failure leaves the caller with no entries.
        entries.clear();
        if (m_error != 0) {
            return Result::Failure(m_error);
        }
        if (stopRequested && stopRequested()) {
            return Result::Failure(ECANCELED);
        }
        // Only for the root. std::exchange returns false on the first call, which keeps any level
        // taken earlier (for example by CountSubFolders). A second walk drops the cached level, so
        // Level() calls TakeLevel again, and TakeLevel then restarts the listing ahead.
        if (m_path.isEmpty() && std::exchange(m_listed, true)) {
            m_level.reset();  // another walk from the top: the tree is listed anew
        }
        if (Level().error != 0) {
            return Result::Failure(Level().error);
        }
        entries = Level().entries;
        return Result::Ok();
    }

    bool NumbersEachSpelling() const override { return Level().info.numbersEachSpelling; }

    // The level is taken lazily, at most once per folder object, and is shared with the side's
    // cache. A failed folder gets a made-up level that holds only its error, so callers see no
    // entries and a nonzero error instead of a null pointer.
    const wire::Level& Level() const {
        if (!m_level) {
            if (m_error != 0) {
                auto failed = std::make_shared<wire::Level>();
                failed->error = m_error;
                m_level = std::move(failed);
            } else {
                m_level = m_side.TakeLevel(m_path);
            }
        }
        return *m_level;
    }

private:
    RemoteSide& m_side;
    const QByteArray m_path;
    const int m_error;
    // Mutable because the level is taken on first use from const queries.
    mutable std::shared_ptr<const wire::Level> m_level;
    mutable bool m_listed = false;  // a walk listed it
};

namespace {

// Every folder handed to this side's actions must be a RemoteFolder. The cast is not checked.
const QByteArray& PathOf(const SideFolder& folder) {
    return static_cast<const RemoteFolder&>(folder).Path();
}

// A file of the program's own at the far root: the appends go out in large pieces without an
// answer; the commit waits for one.
class RemoteOwnFileWriter : public OwnFileWriter {
public:
    // The id comes from NewId, and OwnOpen is told at once under it. Every later append, drop or
    // commit of this file uses the same id.
    RemoteOwnFileWriter(wire::Client& client, const QByteArray& name)
        : m_client(client), m_id(client.NewId()) {
        m_client.Tell(m_id, Op::OwnOpen, Encoder().Bytes(name).Data());
    }
    // After Commit has been called, the destructor sends nothing, whatever the commit answered.
    // Without a commit the far file is dropped.
    ~RemoteOwnFileWriter() override {
        if (!m_committed) {
            m_client.Tell(m_id, Op::OwnDrop, {});
        }
    }

    // Data is sent only when the buffer reaches kChunkSize. A single large append therefore goes
    // out in one frame that can be larger than a chunk, while small appends gather until the
    // threshold is reached.
    void Append(QByteArrayView data) override {
        m_buffer.append(data);
        if (m_buffer.size() >= wire::kChunkSize) {
            SendBuffer();
        }
    }

    Result Commit() override {
        // The rest of the buffer is sent first, so the commit follows all the data on the same id.
        SendBuffer();
        m_committed = true;
        return AnswerResult(m_client.CallAs(m_id, Op::OwnCommit, {}));
    }

private:
    void SendBuffer() {
        if (!m_buffer.isEmpty()) {
            m_client.Tell(m_id, Op::OwnAppend, Encoder().Bytes(m_buffer).Data());
            m_buffer.clear();
        }
    }

    wire::Client& m_client;
    const quint32 m_id;
    QByteArray m_buffer;
    bool m_committed = false;
};

}  // namespace

RemoteSide::RemoteSide(int readFd, int writeFd, std::function<QString()> transportText,
                       QString directory, QByteArray shownPrefix, QString host,
                       const QByteArray& root, std::unique_ptr<wire::SshProcess> transport,
                       platform::StopRequest stopRequested)
    : m_transport(std::move(transport)),
      m_client(readFd, writeFd, std::move(transportText)),
      m_directory(std::move(directory)),
      m_shownPrefix(std::move(shownPrefix)),
      m_host(std::move(host)) {
    m_client.SetStopRequest(std::move(stopRequested));
    // Greet fills m_root and m_greetError. When it fails, the root's error becomes the error the
    // client lost the connection with, or ECONNRESET if there is none. The root folder is then
    // created failed, and so is every folder below it.
    if (!m_client.Greet(root, m_root, m_greetError)) {
        m_root.error = m_client.LostError() != 0 ? m_client.LostError() : ECONNRESET;
    }
    m_rootFolder = std::make_unique<RemoteFolder>(*this, QByteArray(), m_root.error);
    if (m_root.error == 0) {
        // Only after a successful greeting; a failed root is never listed.
        m_client.ListAhead();  // the walk comes soon; the listing is on its way meanwhile
    }
}

RemoteSide::~RemoteSide() {
    // A connection given up (lost, or stopped by the user) is not waited for: its ssh may
    // hang. One that is whole ends in order, so that the agent tidies up.
    if (m_transport && m_client.LostError() != 0) {
        m_transport->Kill();
    }
}

// The path is cleared in a copy of the location, so top.Text() gives only the prefix that RealPath
// puts before the far side's real path. The full far.path goes to Greet as the root to open.
std::unique_ptr<RemoteSide> RemoteSide::Connect(const wire::FarLocation& far, QString directory,
                                                bool interactive,
                                                platform::StopRequest stopRequested) {
    auto ssh = std::make_unique<wire::SshProcess>(far, interactive);
    const int readFd = ssh->ReadFd();
    const int writeFd = ssh->WriteFd();
    // Asked once the connection is lost: by then ssh has ended, or ends soon, and says why.
    auto said = [process = ssh.get()] { return process->Explain(process->WaitForEnd(2000)); };
    wire::FarLocation top = far;
    top.path.clear();
    const QString host = far.Display();
    return std::make_unique<RemoteSide>(readFd, writeFd, std::move(said), std::move(directory),
                                        top.Text().toUtf8(), host, far.path, std::move(ssh),
                                        std::move(stopRequested));
}

// The greeting error takes precedence over a lost connection. The result is empty when neither
// happened.
QString RemoteSide::ConnectionError() const {
    if (!m_greetError.isEmpty()) {
        return QStringLiteral("%1: %2").arg(m_host, m_greetError);
    }
    if (m_client.LostError() != 0) {
        return QStringLiteral("%1: %2").arg(m_host, m_client.LostText());
    }
    return {};
}

// Levels are cached per path in m_seen, together with a running count of their entries. Taking the
// root a second time means a new walk: the listing ahead is restarted and the cache is emptied.
std::shared_ptr<const wire::Level> RemoteSide::TakeLevel(const QByteArray& path) {
    if (path.isEmpty()) {
        if (m_rootTaken) {
            m_client.ListAhead();  // another walk from the top
            m_seen.clear();
            m_seenEntries = 0;
        }
        m_rootTaken = true;
    }
    if (const auto seen = m_seen.find(path); seen != m_seen.end()) {
        return seen->second;
    }
    auto level = std::make_shared<const wire::Level>(m_client.TakeLevel(path));
    // The bound is checked before the new level is added, so the cache can pass kSeenEntries by up
    // to one level's entries before it is cleared as a whole.
    if (m_seenEntries > kSeenEntries) {
        m_seen.clear();
        m_seenEntries = 0;
    }
    m_seen.emplace(path, level);
    m_seenEntries += level->entries.size();
    // Infos are kept for every level that was listed without error, and they outlive the clearing
    // of m_seen.
    if (level->error == 0) {
        m_infos.insert_or_assign(path, level->info);
    }
    return level;
}

const SideFolder& RemoteSide::Root() const {
    return *m_rootFolder;
}

// The result always ends in '/'. For example, prefix "P" and real path "/srv/x" give "P/srv/x/",
// while a real path that already ends in '/' gets no second one.
QByteArray RemoteSide::RealPath() const {
    QByteArray path = m_shownPrefix + m_root.realPath;
    if (!path.endsWith('/')) {
        path += '/';
    }
    return path;
}

// Compares identity only: any other side object is never counted as part of this one.
bool RemoteSide::Contains(const Side& other) const {
    return &other == this;
}

// Trailing slashes are removed, but a lone "/" is kept. For example, "/a/b//" and "/a/b" are the
// same folder, and "/" stays "/".
bool RemoteSide::IsAt(const QString& directory) const {
    const auto trimmed = [](QString text) {
        while (text.size() > 1 && text.endsWith(u'/')) {
            text.chop(1);
        }
        return text;
    };
    return trimmed(directory) == trimmed(m_directory);
}

bool RemoteSide::TryLock() {
    const Frame answer = m_client.Call(Op::Lock, {});
    // True only when the error word is zero and the byte after it is nonzero.
    return AnswerError(answer) == 0 && Decoder(answer.payload.mid(4)).U8() != 0;
}

bool RemoteSide::FoldsLetterCase(platform::Folder::Probe probe) {
    const Frame answer = m_client.Call(Op::FoldsCase, Encoder().U8(quint8(probe)).Data());
    return AnswerError(answer) == 0 && Decoder(answer.payload.mid(4)).U8() != 0;
}

std::optional<platform::SpaceInfo> RemoteSide::Space() const {
    const Frame answer = m_client.Call(Op::Space, {});
    Decoder in(answer.payload);
    // A nonzero error word, or a zero byte after it, means no figures. Otherwise device, total and
    // available follow in that order.
    if (in.U32() != 0 || in.U8() == 0) {
        return std::nullopt;
    }
    platform::SpaceInfo space;
    space.device = in.U64();
    space.total = in.I64();
    space.available = in.I64();
    return space;
}

// Counts from the root's level as the listing gives it, without asking again. If the level is
// taken here first, the first walk's List reuses it because the root is not yet marked as listed.
int RemoteSide::CountSubFolders() const {
    const wire::Level& root = m_rootFolder->Level();
    return static_cast<int>(
        std::count_if(root.entries.begin(), root.entries.end(),
                      [](const auto& entry) { return entry.status.kind == EntryKind::Folder; }));
}

bool RemoteSide::AnyName(const std::function<bool(QByteArrayView name)>& wanted) const {
    const wire::Level& root = m_rootFolder->Level();
    return std::any_of(root.entries.begin(), root.entries.end(),
                       [&wanted](const auto& entry) { return wanted(entry.name); });
}

Result RemoteSide::ReadOwnFile(const QByteArray& name, qint64 maxSize,
                               platform::LineFile::Writer writer, platform::LineFile& file) const {
    // Kept in a file of no name, not in memory: a log may hold a million lines.
    platform::Descriptor copy(::memfd_create("kalvex-far-file", MFD_CLOEXEC));
    if (!copy.IsOpen()) {
        return Result::FromErrno();
    }
    int writeError = 0;
    const Frame answer = m_client.Call(
        Op::ReadOwn, Encoder().Bytes(name).I64(maxSize).U8(quint8(writer)).Data(),
        [&copy, &writeError](const Frame& frame) {
            if (frame.op == Op::Data && writeError == 0) {
                writeError = platform::WriteAll(copy.Get(), Decoder(frame.payload).Bytes()).Error();
            }
        });
    // The far side's error takes precedence over a local write error.
    if (const Result read = AnswerResult(answer); !read) {
        return read;
    }
    if (writeError != 0) {
        return Result::Failure(writeError);
    }
    // Ownership of the descriptor passes to `file` only on success; on every failure path `copy`
    // closes it.
    file.TakeFile(std::move(copy));
    return Result::Ok();
}

bool RemoteSide::ReadFileStart(const QByteArray& name, qsizetype size, QByteArray& start) const {
    const Frame answer = m_client.Call(Op::ReadStart, Encoder().Bytes(name).I64(size).Data());
    Decoder in(answer.payload);
    if (in.U32() != 0) {
        return false;
    }
    start = in.Bytes();
    // A truncated or malformed answer reads as failure through in.Ok().
    return in.Ok();
}

std::unique_ptr<OwnFileWriter> RemoteSide::WriteOwnFile(const QByteArray& name) {
    return std::make_unique<RemoteOwnFileWriter>(m_client, name);
}

Result RemoteSide::RemoveOwnFile(const QByteArray& name) {
    return AnswerResult(m_client.Call(Op::OwnRemove, Encoder().Bytes(name).Data()));
}

// Pendings are queued in the order they are asked. Deliver takes them only from the front, so an
// action that is answered early waits for all earlier ones to be answered.
std::shared_ptr<RemoteSide::Pending> RemoteSide::Expect(Done done, FolderDone folderDone) {
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    pending->folderDone = std::move(folderDone);
    m_pending.push_back(pending);
    return pending;
}

void RemoteSide::Deliver() {
    m_client.Pump(0);
    if (m_delivering) {
        return;  // a `done` that asks again: the loop below goes on with the next
    }
    m_delivering = true;
    // The record is moved out and popped before its callback runs. A callback may then expect new
    // actions, which are appended at the back, or call Deliver again, without disturbing this
    // loop.
    while (!m_pending.empty() && m_pending.front()->answered) {
        const std::shared_ptr<Pending> first = std::move(m_pending.front());
        m_pending.pop_front();
        if (first->folderDone) {
            first->folderDone(first->result, std::move(first->leftOut));
        } else if (first->done) {
            first->done(first->result);
        }
    }
    m_delivering = false;
}

void RemoteSide::CopyNew(const Transfer& transfer, Done done) {
    const std::shared_ptr<Pending> pending = Expect(std::move(done));
    Carry(transfer, false, {}, pending);
    Deliver();
}

// The listed version travels with the request so that the entry being replaced is checked against
// what the walk saw.
void RemoteSide::Replace(const Transfer& transfer, Version listed, Done done) {
    const std::shared_ptr<Pending> pending = Expect(std::move(done));
    Carry(transfer, true, listed, pending);
    Deliver();
}

void RemoteSide::Carry(const Transfer& transfer, bool replace, Version listed,
                       const std::shared_ptr<Pending>& pending) {
    // Both directions report through this finish, which only records the result and marks it
    // answered; the callback itself runs later from Deliver.
    const Finish finish = [pending](const Result& result) {
        pending->result = result;
        pending->answered = true;
    };
    if (transfer.inward) {
        return Put(transfer.local, transfer.localName, PathOf(transfer.folder), transfer.name,
                   replace, listed, finish);
    }
    // The far entry must still be the version the walk saw: as the run says, else as the
    // folder's listing has it.
    if (transfer.fromListed) {
        // A default Version means the run saw nothing there, so no check is asked for.
        Get(PathOf(transfer.folder), transfer.name, *transfer.fromListed != Version(),
            *transfer.fromListed, Reopened(transfer.local), transfer.localName, replace, listed,
            finish);
        return;
    }
    const EntryStatus seen =
        static_cast<const RemoteFolder&>(transfer.folder).Listed(transfer.name);
    Get(PathOf(transfer.folder), transfer.name, seen.Exists(), Version::Of(seen),
        Reopened(transfer.local), transfer.localName, replace, listed, finish);
}

// Sends the head, then the content in chunks as PutData frames, then PutEnd with an error word;
// the far side's Answer frame reaches finish through the Ask handler. Kinds other than file and
// link finish at once without asking anything: Missing gives ENOENT, Unknown gives its own error,
// and any other kind gives EINVAL.
void RemoteSide::Put(const platform::Folder& local, const QByteArray& localName,
                     const QByteArray& farPath, const QByteArray& name, bool replace,
                     Version listed, Finish finish) {
    const EntryStatus status = local.Status(localName);
    wire::EntryHead head{status.kind, status.permissions, status.modified, {}};
    platform::Descriptor file(-1);
    struct stat before {};
    if (status.kind == EntryKind::Link) {
        // The buffer is one byte longer than the listed size, so a target that fills it has grown
        // since the listing. For example, with a listed size of 5 the buffer holds 6 bytes, and a
        // read of 6 gives EAGAIN.
        head.link.resize(status.size + 1);
        const ssize_t length = ::readlinkat(local.Descriptor(), localName.constData(),
                                            head.link.data(), head.link.size());
        if (length < 0 || length >= head.link.size()) {
            return finish(Result::Failure(length < 0 ? errno : EAGAIN));
        }
        head.link.truncate(length);
    } else if (status.kind == EntryKind::File) {
        // O_NONBLOCK: a name swapped for a pipe since it was listed must not hang the run.
        file = platform::Descriptor(::openat(local.Descriptor(), localName.constData(),
                                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.IsOpen() || ::fstat(file.Get(), &before) != 0) {
            return finish(Result::FromErrno());
        }
        if (!S_ISREG(before.st_mode)) {
            return finish(Result::Failure(EINVAL));
        }
    } else {
        return finish(Result::Failure(status.kind == EntryKind::Missing   ? ENOENT
                                      : status.kind == EntryKind::Unknown ? status.error
                                                                          : EINVAL));
    }
    Encoder request;
    request.Bytes(farPath).Bytes(name).U8(replace ? 1 : 0).U64(listed.Stamp());
    wire::EncodeHead(request, head);
    const quint32 id = m_client.Ask(Op::Put, request.Data(), [finish](const Frame& frame) {
        if (frame.op == Op::Answer) {
            finish(AnswerResult(frame));
        }
    });
    // The error number reported in PutEnd. Zero means the whole content was read unchanged.
    int sent = 0;
    if (file.IsOpen()) {
        QByteArray chunk(wire::kChunkSize, Qt::Uninitialized);
        for (;;) {
            const ssize_t got = ::read(file.Get(), chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                sent = got < 0 ? errno : 0;
                break;
            }
            if (m_client.LostError() != 0) {
                break;  // nowhere to go, the rest of the file included
            }
            m_client.Tell(id, Op::PutData,
                          Encoder().Bytes(QByteArrayView(chunk).first(got)).Data());
        }
        struct stat after {};
        if (sent == 0 && ::fstat(file.Get(), &after) != 0) {
            sent = errno;
        }
        // Size, inode and modification time are compared before and after reading; any difference
        // reports EAGAIN. A folder copy treats EAGAIN as an entry to leave out, not as a failure.
        if (sent == 0 && (after.st_size != before.st_size || after.st_ino != before.st_ino ||
                          after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                          after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)) {
            sent = EAGAIN;  // changed while it was read: the next run copies it
        }
    }
    m_client.Tell(id, Op::PutEnd, Encoder().U32(static_cast<quint32>(sent)).Data());
}

void RemoteSide::Get(const QByteArray& farPath, const QByteArray& name, bool check,
                     Version expected, std::shared_ptr<const platform::Folder> local,
                     const QByteArray& localName, bool replace, Version listed, Finish finish) {
    if (!local->IsOpen()) {
        return finish(Result::Failure(local->Error()));
    }
    // A replacement is checked on this machine against the listed version before anything is asked
    // of the far side.
    if (replace) {
        if (const Result replaceable = platform::CheckReplaceable(*local, localName, listed);
            !replaceable) {
            return finish(replaceable);
        }
    }
    struct Receiving {
        wire::EntryHead head;
        QByteArray temp = platform::NewTempName();
        std::optional<platform::EntryWriter> file;
    };
    // Shared with the handler, because the frames arrive after Get has returned.
    auto receiving = std::make_shared<Receiving>();
    const auto handler = [finish, local, receiving, localName, replace,
                          listed](const Frame& frame) {
        Decoder in(frame.payload);
        // A Head frame comes first. Only a file head opens a writer under the temporary name; the
        // Data frames that follow are appended to it, and are dropped when no writer is open.
        if (frame.op == Op::Head) {
            receiving->head = wire::DecodeHead(in);
            if (receiving->head.kind == EntryKind::File) {
                receiving->file.emplace(local->Descriptor(), receiving->temp);
            }
            return;
        }
        if (frame.op == Op::Data) {
            if (receiving->file) {
                receiving->file->Append(in.Bytes());
            }
            return;
        }
        // Any frame other than Head or Data is taken as the final answer. Only when that answer
        // succeeds is the received entry finished and moved from the temporary name to localName,
        // with the listed version checked again for a replacement.
        Result result = AnswerResult(frame);
        if (result) {
            const wire::EntryHead& head = receiving->head;
            if (receiving->file) {
                result = receiving->file->Finish(head.permissions, head.modified);
            } else if (head.kind == EntryKind::Link) {
                result = platform::WriteLink(local->Descriptor(), receiving->temp, head.link,
                                             head.modified);
            }
            if (result) {
                result = replace ? platform::CommitReplacement(*local, receiving->temp, localName,
                                                               listed)
                                 : platform::CommitNew(*local, receiving->temp, localName);
            }
        }
        receiving->file.reset();  // removes what it wrote, unless it was finished
        finish(result);
    };
    Encoder request;
    request.Bytes(farPath).Bytes(name).U8(check ? 1 : 0).U64(expected.Stamp());
    m_client.Ask(Op::Get, request.Data(), handler);
}

// What a folder copy gathers as its entries answer.
struct RemoteSide::FolderCopyState {
    std::vector<QByteArrayList> leftOut;
    int error = 0;
    int waiting = 0;  // entries asked and not answered

    void Note(const Result& result) {
        if (error == 0 && !result) {
            error = result.Error();
        }
    }
    void LeaveOut(QByteArrayList folders, const QByteArray& name) {
        folders.append(name);
        leftOut.push_back(std::move(folders));
    }
    // An entry's answer: one that changed while it was copied is left out, as a local copy
    // has it; the next run copies it.
    static Finish EntryDone(const std::shared_ptr<FolderCopyState>& state, QByteArrayList folders,
                            const QByteArray& name) {
        // Counted when the finish is made, which is before the request is sent. A Put that
        // finishes at once on a local error therefore still balances the count.
        ++state->waiting;
        return [state, folders = std::move(folders), name](const Result& result) {
            --state->waiting;
            if (result.Error() == EAGAIN) {
                state->LeaveOut(folders, name);
            } else {
                state->Note(result);
            }
        };
    }
    // The paths left out, '/' between the components, in the order of names.
    std::vector<QByteArray> LeftOutPaths() {
        // Paths are compared component by component with CompareNames, so "a" comes before "a/b",
        // which comes before "b".
        std::sort(leftOut.begin(), leftOut.end(), [](const auto& a, const auto& b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                [](const QByteArray& x, const QByteArray& y) {
                                                    return platform::CompareNames(x, y) < 0;
                                                });
        });
        std::vector<QByteArray> paths;
        for (const QByteArrayList& path : leftOut) {
            paths.push_back(path.join('/'));
        }
        return paths;
    }
};

namespace {

// True when the folder copy takes `entry` of the folder at `folders`; the entry is named in
// `state`'s leftOut when the copy leaves it out in a way the user hears of.
template <typename State>
bool Taken(const FolderCopy& how, const QByteArrayList& folders, const platform::DirEntry& entry,
           State& state) {
    // The order of the checks sets how an entry is dropped. Temporary names and entries the user
    // skips are dropped silently. Filtered and special entries are reported as left out. Entries
    // that no longer exist count as errors.
    if (platform::IsTempName(entry.name) ||
        (how.skip && how.skip(folders, entry.name, entry.status))) {
        return false;  // the program's own, or kept out by the user
    }
    if ((how.filter && !how.filter(entry.name, entry.status)) ||
        entry.status.kind == EntryKind::Special) {
        state.LeaveOut(folders, entry.name);
        return false;
    }
    if (!entry.status.Exists()) {  // gone since it was listed, or unreadable
        state.Note(Result::Failure(entry.status.error != 0 ? entry.status.error : ENOENT));
        return false;
    }
    return true;
}

wire::EntryHead FolderHead(const EntryStatus& status) {
    return {EntryKind::Folder, status.permissions, status.modified, {}};
}

}  // namespace

// The pending carries only the folder callback, which receives the left-out paths along with the
// result.
void RemoteSide::CopyFolder(const Transfer& transfer, const FolderCopy& how,
                            const platform::StopRequest& stopRequested, FolderDone done) {
    const std::shared_ptr<Pending> pending = Expect({}, std::move(done));
    if (transfer.inward) {
        CopyFolderIn(transfer, how, stopRequested, pending);
    } else {
        CopyFolderOut(transfer, how, stopRequested, pending);
    }
    Deliver();
}

// The far copy is built under a temporary name inside the target folder. Sub-folders are announced
// as PutFolderItem frames on the PutFolder id, and files go out as separate Puts into the
// temporary tree. PutFolderEnd then names the final entry and says whether the copy stopped. This
// function does not wait: the result arrives with the last answer.
void RemoteSide::CopyFolderIn(const Transfer& transfer, const FolderCopy& how,
                              const platform::StopRequest& stopRequested,
                              const std::shared_ptr<Pending>& pending) {
    const auto fail = [&pending](int error) {
        pending->result = Result::Failure(error);
        pending->answered = true;
    };
    const platform::Folder source = transfer.local.OpenChild(transfer.localName);
    if (!source.IsOpen()) {
        return fail(source.Error());
    }
    // A source whose id equals how.excluded fails as a whole with ELOOP.
    if (how.excluded && source.Id() == how.excluded) {
        return fail(ELOOP);
    }
    auto state = std::make_shared<FolderCopyState>();
    const QByteArray temp = platform::NewTempName();
    Encoder begin;
    begin.Bytes(PathOf(transfer.folder)).Bytes(temp);
    wire::EncodeHead(begin, FolderHead(transfer.local.Status(transfer.localName)));
    const quint32 copy = m_client.Ask(Op::PutFolder, begin.Data(), [state](const Frame& frame) {
        state->Note(AnswerResult(frame));
    });
    bool stopped = false;
    // Each level of the source in the order of the walk, its sub-folders made before what
    // they hold is sent.
    std::function<void(const platform::Folder&, const QByteArray&, const QByteArrayList&)> send =
        [&](const platform::Folder& from, const QByteArray& farPath,
            const QByteArrayList& folders) {
            std::vector<platform::DirEntry> entries;
            if (const Result listed = from.List(entries, stopRequested); !listed) {
                // A listing cancelled by the stop request marks the whole copy as stopped, so no
                // later entries are sent.
                stopped = stopped || listed.Error() == ECANCELED;
                return state->Note(listed);
            }
            for (const platform::DirEntry& entry : entries) {
                if (stopped || (stopRequested && stopRequested())) {
                    stopped = true;
                    return;
                }
                if (!Taken(how, folders, entry, *state)) {
                    continue;
                }
                if (entry.status.kind != EntryKind::Folder) {
                    Put(from, entry.name, farPath, entry.name, false, {},
                        FolderCopyState::EntryDone(state, folders, entry.name));
                    continue;
                }
                const platform::Folder child = from.OpenChild(entry.name);
                if (!child.IsOpen()) {
                    state->Note(Result::Failure(child.Error()));
                    continue;
                }
                if (how.excluded && child.Id() == how.excluded) {
                    state->LeaveOut(folders, entry.name);
                    continue;
                }
                Encoder item;
                item.Bytes(farPath).Bytes(entry.name);
                wire::EncodeHead(item, FolderHead(entry.status));
                // The sub-folder is announced before recursing, so it comes ahead of every Put for
                // the entries inside it.
                m_client.Tell(copy, Op::PutFolderItem, item.Data());
                QByteArrayList below = folders;
                below.append(entry.name);
                send(child, wire::JoinPath(farPath, entry.name), below);
            }
        };
    send(source, wire::JoinPath(PathOf(transfer.folder), temp), {});
    Encoder end;
    end.U32(copy).Bytes(transfer.name).U8(stopped ? 1 : 0);
    m_client.Ask(Op::PutFolderEnd, end.Data(), [pending, state](const Frame& frame) {
        Decoder in(frame.payload);
        // The first word says whether the far side kept the copy. A nonzero value fails the whole
        // copy and drops the left-out paths.
        const int committed = static_cast<int>(in.U32());
        if (committed != 0) {
            pending->result = Result::Failure(committed);  // nothing of it is kept
        } else {
            // The rest of the payload is wrapped as an answer so AnswerResult can read its error
            // word. For example, a payload of words 0 then 13 notes error 13.
            state->Note(AnswerResult(Frame{0, Op::Answer, frame.payload.mid(4)}));
            pending->result = state->error == 0 ? Result::Ok() : Result::Failure(state->error);
            pending->leftOut = state->LeftOutPaths();
        }
        pending->answered = true;
    });
}

// The local tree is built under a temporary name made with mode 0700, from levels taken from the
// listing ahead, with one Get per file. The function then waits for every answer, sets the times
// and permissions of each folder, and renames the tree into place without replacing anything
// there. On a stop or a lost connection, the temporary tree is removed instead.
void RemoteSide::CopyFolderOut(const Transfer& transfer, const FolderCopy& how,
                               const platform::StopRequest& stopRequested,
                               const std::shared_ptr<Pending>& pending) {
    const auto fail = [&pending](const Result& result) {
        pending->result = result;
        pending->answered = true;
    };
    const std::shared_ptr<const platform::Folder> local = Reopened(transfer.local);
    if (!local->IsOpen()) {
        return fail(Result::Failure(local->Error()));
    }
    const QByteArray farTop = wire::JoinPath(PathOf(transfer.folder), transfer.name);
    // The name is checked before any level is taken or anything is made on this machine.
    if (!wire::ValidName(transfer.name)) {
        return fail(Result::Failure(EINVAL));
    }
    // Its levels follow its folder's in the listing ahead, as the walk would take them.
    const std::shared_ptr<const wire::Level> top = TakeLevel(farTop);
    if (top->error != 0) {
        return fail(Result::Failure(top->error));
    }
    const QByteArray temp = platform::NewTempName();
    if (::mkdirat(local->Descriptor(), temp.constData(), 0700) != 0) {
        return fail(Result::FromErrno());
    }
    struct Made {
        std::shared_ptr<const platform::Folder> folder;
        EntryStatus status;
    };
    // The folder's own times and permissions as they are now: its level may be long gone.
    std::vector<Made> made{{std::make_shared<const platform::Folder>(local->OpenChild(temp)),
                            transfer.folder.Status(transfer.name)}};
    const auto state = std::make_shared<FolderCopyState>();
    bool stopped = false;
    std::function<void(const wire::Level&, std::shared_ptr<const platform::Folder>,
                       const QByteArrayList&)>
        receive = [&](const wire::Level& level, std::shared_ptr<const platform::Folder> into,
                      const QByteArrayList& folders) {
            if (level.error != 0) {
                return state->Note(Result::Failure(level.error));
            }
            for (const platform::DirEntry& entry : level.entries) {
                if (stopped || (stopRequested && stopRequested())) {
                    stopped = true;
                    return;
                }
                if (!Taken(how, folders, entry, *state)) {
                    continue;
                }
                if (entry.status.kind != EntryKind::Folder) {
                    // Each file is fetched with a check against the version its level listed, so
                    // an entry that changed in the meantime can come back as EAGAIN and be left
                    // out.
                    Get(level.path, entry.name, true, Version::Of(entry.status), into, entry.name,
                        false, {}, FolderCopyState::EntryDone(state, folders, entry.name));
                    continue;
                }
                // Made with 0700 so the program can write into it; the folder's real permissions
                // are applied only after its contents are written.
                if (::mkdirat(into->Descriptor(), entry.name.constData(), 0700) != 0) {
                    state->Note(Result::FromErrno());
                    continue;
                }
                auto child = std::make_shared<const platform::Folder>(into->OpenChild(entry.name));
                if (!child->IsOpen()) {
                    state->Note(Result::Failure(child->Error()));
                    continue;
                }
                made.push_back({child, entry.status});
                QByteArrayList below = folders;
                below.append(entry.name);
                receive(*TakeLevel(wire::JoinPath(level.path, entry.name)), child, below);
            }
        };
    if (made.front().folder->IsOpen()) {
        receive(*top, made.front().folder, {});
    } else {
        state->Note(Result::Failure(made.front().folder->Error()));
    }
    // A wait that does not finish counts as a stop, just like a stop seen during the walk.
    stopped =
        !m_client.WaitUntil([&state] { return state->waiting == 0; }, stopRequested) || stopped;
    if (stopped || m_client.LostError() != 0) {
        // Still the program's own, under its temporary name: nothing of it is kept.
        static_cast<void>(platform::RemoveTempTree(*local, temp));  // all that can go
        return fail(Result::Failure(stopped ? ECANCELED : m_client.LostError()));
    }
    // Each folder's time and permissions once what it holds is written, the deepest first.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        // Both the access and the modification time are set to the listed modification time.
        const struct timespec times[2] = {it->status.modified, it->status.modified};
        // Only the 0777 bits are applied.
        if (::fchmod(it->folder->Descriptor(), it->status.permissions & 0777) != 0 ||
            ::futimens(it->folder->Descriptor(), times) != 0) {
            state->Note(Result::FromErrno());
        }
    }
    // MoveNoReplace keeps any entry that already has the final name. On failure, the temporary
    // tree is removed.
    if (const Result renamed =
            platform::MoveNoReplace(local->Descriptor(), temp, local->Descriptor(),
                                    transfer.localName, platform::Moving::Entry);
        !renamed) {
        static_cast<void>(platform::RemoveTempTree(*local, temp));  // all that can go
        return fail(renamed);
    }
    pending->result = state->error == 0 ? Result::Ok() : Result::Failure(state->error);
    pending->leftOut = state->LeftOutPaths();
    pending->answered = true;
}

void RemoteSide::Trash(const SideFolder& folder, const QByteArray& name, Version listed,
                       Done done) {
    const std::shared_ptr<Pending> pending = Expect(std::move(done));
    // The listed stamp goes with the request so the entry can be checked against what the walk
    // saw. The pending is marked answered only by an Answer frame.
    m_client.Ask(Op::Trash, Encoder().Bytes(PathOf(folder)).Bytes(name).U64(listed.Stamp()).Data(),
                 [pending](const Frame& frame) {
                     if (frame.op == Op::Answer) {
                         pending->result = AnswerResult(frame);
                         pending->answered = true;
                     }
                 });
    Deliver();
}

void RemoteSide::Absent(const SideFolder& folder, const QByteArray& name, Done done) {
    const std::shared_ptr<Pending> pending = Expect(std::move(done));
    m_client.Ask(Op::Status, Encoder().Bytes(PathOf(folder)).Bytes(name).Data(),
                 [pending](const Frame& frame) {
                     if (frame.op != Op::Answer) {
                         return;
                     }
                     if (const int error = AnswerError(frame); error != 0) {
                         pending->result = Result::Failure(error);
                     } else {
                         const EntryStatus status = Decoder(frame.payload.mid(4)).Status();
                         // Succeeds only when the far side reports the entry as missing. An entry
                         // that is still there gives EAGAIN, and a failed query gives its own
                         // error.
                         pending->result = status.kind == EntryKind::Missing
                                               ? Result::Ok()
                                               : Result::Failure(EAGAIN);
                     }
                     pending->answered = true;
                 });
    Deliver();
}

void RemoteSide::TrashLeftover(const SideFolder& folder, const QByteArray& name) {
    // One that stays is taken by the next run: its answer tells nothing to act on.
    m_client.Ask(Op::TrashLeftover, Encoder().Bytes(PathOf(folder)).Bytes(name).Data(),
                 [](const Frame&) {});
    Deliver();
}

// Waits until every queued pending is answered, or until a stop. Whatever has been answered is
// delivered in either case, and the result says whether all of them were.
bool RemoteSide::Settle(const platform::StopRequest& stopRequested) {
    const bool settled = m_client.WaitUntil(
        [this] {
            return std::all_of(m_pending.begin(), m_pending.end(),
                               [](const auto& pending) { return pending->answered; });
        },
        stopRequested);
    Deliver();
    return settled;
}

void RemoteSide::Wrote(const SideFolder& folder) {
    static_cast<void>(folder);  // the agent keeps track of what it wrote itself
}

// A single blocking call, and its error word is the result.
Result RemoteSide::Flush() {
    return AnswerResult(m_client.Call(Op::Flush, {}));
}

}  // namespace kalvex
