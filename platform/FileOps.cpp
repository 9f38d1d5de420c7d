#include "FileOps.h"

#include "CopyAttributes.h"
#include "FileData.h"
#include "FileIo.h"
#include "FileSystemAbilities.h"
#include "MoveNoReplace.h"
#include "TempName.h"
#include "Trash.h"
#include "WorkerPool.h"

#include <QByteArrayList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvex::platform {

namespace {

// Copies never carry set-user-ID, set-group-ID or sticky bits.
constexpr unsigned kCopiedPermissions = 0777;

bool SameVersion(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && before.st_ino == after.st_ino;
}

// Writes a regular file's content, times and attributes to the new name `target` (which
// must not exist) in the folder `to`.
Result WriteFileCopy(const Folder& from, const QByteArray& name, int to, const QByteArray& target) {
    // O_NONBLOCK: a name swapped for a pipe since it was listed must not hang the run.
    Descriptor in(::openat(from.Descriptor(), name.constData(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.IsOpen()) {
        return Result::FromErrno();
    }
    struct stat before;
    if (::fstat(in.Get(), &before) != 0) {
        return Result::FromErrno();
    }
    if (!S_ISREG(before.st_mode)) {
        return Result::Failure(EINVAL);  // O_NONBLOCK means nothing for the regular file left
    }
    Descriptor out(::openat(to, target.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.IsOpen()) {
        return Result::FromErrno();
    }
    Result result = CopyFileData(in.Get(), out.Get(), before);
    struct stat after;
    if (result && ::fstat(in.Get(), &after) != 0) {
        result = Result::FromErrno();
    }
    if (result && !SameVersion(before, after)) {
        result = Result::Failure(EAGAIN);
    }
    if (result) {
        KeepAttributes(in.Get(), out.Get(), before.st_mode & kCopiedPermissions);
    }
    // The time is required: a copy without it would be copied again by the next run.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (result && ::futimens(out.Get(), times) != 0) {
        result = Result::FromErrno();
    }
    if (!out.Close() && result) {
        result = Result::FromErrno();
    }
    if (!result) {
        ::unlinkat(to, target.constData(), 0);
    }
    return result;
}

Result WriteLinkCopy(const Folder& from, const QByteArray& name, const EntryStatus& status, int to,
                     const QByteArray& target) {
    QByteArray content(status.size + 1, Qt::Uninitialized);
    const ssize_t length =
        ::readlinkat(from.Descriptor(), name.constData(), content.data(), content.size());
    if (length < 0) {
        return Result::FromErrno();
    }
    if (length >= content.size()) {
        return Result::Failure(EAGAIN);  // the link changed since its status was read
    }
    content.truncate(length);
    if (::symlinkat(content.constData(), to, target.constData()) != 0) {
        return Result::FromErrno();
    }
    KeepLinkOwner(from.Descriptor(), name, to, target);
    const struct timespec times[2] = {status.modified, status.modified};
    if (::utimensat(to, target.constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        const Result failed = Result::FromErrno();
        ::unlinkat(to, target.constData(), 0);
        return failed;
    }
    return Result::Ok();
}

// Renames `temp` to `name` within `folder` unless `name` exists.
Result RenameNoReplace(const Folder& folder, const QByteArray& temp, const QByteArray& name,
                       Moving what) {
    return MoveNoReplace(folder.Descriptor(), temp, folder.Descriptor(), name, what);
}

// The status of a file or link that can be copied; a failure otherwise.
Result CopyableSource(const Folder& from, const QByteArray& name, EntryStatus& status) {
    status = from.Status(name);
    if (status.kind == EntryKind::Unknown) {
        return Result::Failure(status.error);
    }
    if (status.kind != EntryKind::File && status.kind != EntryKind::Link) {
        return Result::Failure(status.kind == EntryKind::Missing ? ENOENT : EINVAL);
    }
    return Result::Ok();
}

bool RemoveTree(const Folder& parent, const QByteArray& name);

bool RemoveContent(const Folder& folder) {
    std::vector<DirEntry> entries;
    if (!folder.List(entries)) {
        return false;
    }
    bool ok = true;
    for (const DirEntry& entry : entries) {
        if (entry.status.kind == EntryKind::Folder) {
            ok = RemoveTree(folder, entry.name) && ok;
        } else {
            ok = ::unlinkat(folder.Descriptor(), entry.name.constData(), 0) == 0 && ok;
        }
    }
    return ok;
}

// Removes a temporary folder tree that this program built itself.
bool RemoveTree(const Folder& parent, const QByteArray& name) {
    const Folder folder = parent.OpenChild(name);
    if (folder.IsOpen()) {
        RemoveContent(folder);
    }
    return ::unlinkat(parent.Descriptor(), name.constData(), AT_REMOVEDIR) == 0;
}

// One folder of a tree being copied, shared by the tasks that fill it. Its times and
// permission bits are set when the last of them is done, as writing its entries changes them.
struct LevelCopy {
    LevelCopy(Folder from, Folder to, QByteArrayList at, const std::timespec& time, unsigned mode)
        : source(std::move(from)),
          target(std::move(to)),
          path(std::move(at)),
          modified(time),
          permissions(mode) {}

    const Folder source;
    const Folder target;
    const QByteArrayList path;  // the names of the folders down to it from the copied folder
    const std::timespec modified;
    const unsigned permissions;
    std::atomic<std::size_t> unfinished = 1;  // the task that lists the folder, and its parts
};

// Copies a tree into a folder that is not visible under its real name yet, so its entries are
// written in any order, several at a time: each folder is a task, and so is each run of files
// in a large one. Errors are kept, the first one counts.
class TreeCopy {
public:
    TreeCopy(const CopyFilter& filter, const CopySkip& skip,
             const std::optional<FolderId>& excluded, const StopRequest& stopRequested,
             WorkerPool& pool)
        : m_filter(filter),
          m_skip(skip),
          m_excluded(excluded),
          m_stopRequested(stopRequested),
          m_pool(pool) {}

    void CopyLevel(const std::shared_ptr<LevelCopy>& level);
    int Error() const { return m_error.load(); }
    // True once a stop was requested; asked before each file, and from then on no file is
    // copied.
    bool Stopped();
    // True when the stop cut the copy short.
    bool CutShort() const { return m_stopped.load(std::memory_order_relaxed); }
    // The paths of the entries left out, '/' between the components, in the order of names.
    std::vector<QByteArray> LeftOut();

private:
    // Enough files for a task to be worth handing over.
    static constexpr std::size_t kFilesPerTask = 32;

    void CopySubFolder(const LevelCopy& level, const DirEntry& entry);
    void CopyFiles(const LevelCopy& level, const std::vector<DirEntry>& files, std::size_t begin,
                   std::size_t end);
    void PartDone(LevelCopy& level);
    void Note(int error);
    void LeaveOut(const LevelCopy& level, const QByteArray& name);

    const CopyFilter& m_filter;
    const CopySkip& m_skip;
    const std::optional<FolderId>& m_excluded;
    const StopRequest& m_stopRequested;
    WorkerPool& m_pool;
    std::atomic<int> m_error = 0;
    std::atomic<bool> m_stopped = false;
    std::mutex m_leftOutLock;
    std::vector<QByteArrayList> m_leftOut;  // guarded by m_leftOutLock
};

bool TreeCopy::Stopped() {
    if (!m_stopped.load(std::memory_order_relaxed) && m_stopRequested()) {
        m_stopped = true;
    }
    return m_stopped.load(std::memory_order_relaxed);
}

void TreeCopy::Note(int error) {
    if (error != 0) {
        int none = 0;
        m_error.compare_exchange_strong(none, error);
    }
}

void TreeCopy::LeaveOut(const LevelCopy& level, const QByteArray& name) {
    QByteArrayList path = level.path;
    path.append(name);
    const std::lock_guard<std::mutex> guard(m_leftOutLock);
    m_leftOut.push_back(std::move(path));
}

std::vector<QByteArray> TreeCopy::LeftOut() {
    const std::lock_guard<std::mutex> guard(m_leftOutLock);
    // Component by component: a folder's entries come right after it, as a walk meets them.
    std::sort(m_leftOut.begin(), m_leftOut.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](const QByteArray& x, const QByteArray& y) { return CompareNames(x, y) < 0; });
    });
    std::vector<QByteArray> paths;
    paths.reserve(m_leftOut.size());
    for (const QByteArrayList& path : m_leftOut) {
        paths.push_back(path.join('/'));
    }
    return paths;
}

void TreeCopy::CopyLevel(const std::shared_ptr<LevelCopy>& level) {
    std::vector<DirEntry> entries;
    if (CutShort()) {
        PartDone(*level);
        return;
    }
    if (const Result listed = level->source.List(entries); !listed) {
        Note(listed.Error());
        PartDone(*level);
        return;
    }
    auto files = std::make_shared<std::vector<DirEntry>>();
    for (DirEntry& entry : entries) {
        if (CutShort()) {
            break;
        }
        if (IsTempName(entry.name) || (m_skip && m_skip(level->path, entry.name, entry.status))) {
            continue;  // the program's own, or kept out by the user
        }
        if (!m_filter(entry.name, entry.status)) {
            LeaveOut(*level, entry.name);
            continue;
        }
        switch (entry.status.kind) {
            case EntryKind::File:
            case EntryKind::Link:
                files->push_back(std::move(entry));
                break;
            case EntryKind::Folder:
                CopySubFolder(*level, entry);
                break;
            case EntryKind::Special:
                LeaveOut(*level, entry.name);
                break;
            default:  // missing since it was listed, or unreadable
                Note(entry.status.error != 0 ? entry.status.error : ENOENT);
                break;
        }
    }
    const std::size_t count = files->size();
    const std::size_t lastBegin = count == 0 ? 0 : (count - 1) / kFilesPerTask * kFilesPerTask;
    for (std::size_t begin = 0; begin < lastBegin; begin += kFilesPerTask) {
        ++level->unfinished;
        const WorkerPool::Task part = [this, level, files, begin] {
            CopyFiles(*level, *files, begin, begin + kFilesPerTask);
            PartDone(*level);
        };
        if (!m_pool.TryAdd(part)) {
            part();
        }
    }
    CopyFiles(*level, *files, lastBegin, count);
    PartDone(*level);
}

void TreeCopy::CopySubFolder(const LevelCopy& level, const DirEntry& entry) {
    Folder source = level.source.OpenChild(entry.name);
    if (!source.IsOpen()) {
        Note(source.Error());
        return;
    }
    if (m_excluded && source.Id() == m_excluded) {
        LeaveOut(level, entry.name);
        return;
    }
    if (::mkdirat(level.target.Descriptor(), entry.name.constData(), 0700) != 0) {
        Note(errno);
        return;
    }
    Folder target = level.target.OpenChild(entry.name);
    if (!target.IsOpen()) {
        Note(target.Error());
        return;
    }
    QByteArrayList path = level.path;
    path.append(entry.name);
    const auto child =
        std::make_shared<LevelCopy>(std::move(source), std::move(target), std::move(path),
                                    entry.status.modified, entry.status.permissions);
    const WorkerPool::Task task = [this, child] { CopyLevel(child); };
    if (!m_pool.TryAdd(task)) {
        task();
    }
}

void TreeCopy::CopyFiles(const LevelCopy& level, const std::vector<DirEntry>& files,
                         std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end && !Stopped(); ++i) {
        const Result copied = WriteEntryCopy(level.source, files[i].name, files[i].status,
                                             level.target.Descriptor(), files[i].name);
        // One that changes while it is copied is being written to: the next run copies it.
        if (copied.Error() == EAGAIN) {
            LeaveOut(level, files[i].name);
        } else {
            Note(copied.Error());
        }
    }
}

void TreeCopy::PartDone(LevelCopy& level) {
    if (--level.unfinished != 0) {
        return;
    }
    KeepAttributes(level.source.Descriptor(), level.target.Descriptor(),
                   level.permissions & kCopiedPermissions);
    const struct timespec times[2] = {level.modified, level.modified};
    if (::futimens(level.target.Descriptor(), times) != 0) {
        Note(errno);
    }
}

// True when two looks at an entry saw the same content: the same inode, size and last-write
// time. The change time is left out, as the renames here change it.
bool SameContent(const EntryStatus& a, const EntryStatus& b) {
    return a.kind == b.kind && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// Undoes an exchange that left the old version of `name` under `temp`, when no trash took it:
// the old version goes back under its name, and the new one, as `placed` saw it, is removed.
// A version saved under the name since the exchange, in place or anew, keeps it; the old
// version then stays under the temporary name, and goes to the trash with the leftovers of
// the next run.
void PutBack(const Folder& to, const QByteArray& temp, const QByteArray& name,
             const EntryStatus& placed) {
    const int fd = to.Descriptor();
    if (!SameContent(to.Status(name), placed) ||
        RenameAt2(fd, temp.constData(), fd, name.constData(), RENAME_EXCHANGE) != 0) {
        return;
    }
    // Checked once more: a save may still have come between the look and the exchange.
    if (SameContent(to.Status(temp), placed)) {
        ::unlinkat(fd, temp.constData(), 0);
    }
}

}  // namespace

Result WriteEntryCopy(const Folder& from, const QByteArray& name, const EntryStatus& status, int to,
                      const QByteArray& target) {
    switch (status.kind) {
        case EntryKind::File:
            return WriteFileCopy(from, name, to, target);
        case EntryKind::Link:
            return WriteLinkCopy(from, name, status, to, target);
        default:
            return Result::Failure(EINVAL);
    }
}

Result CopyEntry(const Folder& from, const QByteArray& name, const Folder& to) {
    EntryStatus status;
    if (const Result copyable = CopyableSource(from, name, status); !copyable) {
        return copyable;
    }
    const QByteArray temp = NewTempName();
    if (const Result written = WriteEntryCopy(from, name, status, to.Descriptor(), temp);
        !written) {
        return written;
    }
    return CommitNew(to, temp, name);
}

Result RemoveTempTree(const Folder& parent, const QByteArray& name) {
    if (!IsTempName(name)) {
        return Result::Failure(EINVAL);
    }
    return RemoveTree(parent, name) ? Result::Ok() : Result::FromErrno();
}

Result CheckReplaceable(const Folder& to, const QByteArray& name, Version listed) {
    const EntryStatus existing = to.Status(name);
    if (Version::Of(existing) != listed) {
        return Result::Failure(EAGAIN);
    }
    // A file without any write permission is read-only, for root too.
    if (existing.kind == EntryKind::File && (existing.permissions & 0222) == 0) {
        return Result::Failure(EACCES);
    }
    if (existing.kind == EntryKind::Folder) {
        return Result::Failure(EISDIR);
    }
    return Result::Ok();
}

Result CommitNew(const Folder& to, const QByteArray& temp, const QByteArray& name) {
    const Result renamed = RenameNoReplace(to, temp, name, Moving::NewFile);
    if (!renamed) {
        ::unlinkat(to.Descriptor(), temp.constData(), 0);
    }
    return renamed;
}

Result CommitReplacement(const Folder& to, const QByteArray& temp, const QByteArray& name,
                         Version listed) {
    const int fd = to.Descriptor();
    // Checked again once the copy is written, right before the commit: the target may have
    // been saved while the copy was written.
    const EntryStatus existing = to.Status(name);
    if (Version::Of(existing) != listed) {
        ::unlinkat(fd, temp.constData(), 0);
        return Result::Failure(EAGAIN);
    }
    if (!Lacks(KnownLacks(fd), Ability::ExchangeRename)) {
        // The new version as written: finding a trash for the old one may take a while (a
        // copy into the home trash), and the new one may be edited meanwhile.
        const EntryStatus placed = to.Status(temp);
        if (RenameAt2(fd, temp.constData(), fd, name.constData(), RENAME_EXCHANGE) == 0) {
            // The old version now stands under the temporary name.
            const Result trashed = MoveToTrashAs(to, temp, name);
            if (!trashed) {
                PutBack(to, temp, name, placed);
            }
            return trashed;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            const Result failed = Result::FromErrno();
            ::unlinkat(fd, temp.constData(), 0);
            return failed;
        }
        NoteLack(fd, Ability::ExchangeRename);
    }
    // No exchange here: the trash takes a copy of the old version before the new one
    // replaces it, so the name never goes missing and both versions exist at every moment.
    // A hard link would be cheaper, but it changes the entry's status, checked once more below.
    if (const Result kept = CopyToTrash(to, name, existing); !kept) {
        ::unlinkat(fd, temp.constData(), 0);
        return kept;
    }
    if (Version::Of(to.Status(name)) != listed) {
        ::unlinkat(fd, temp.constData(), 0);
        return Result::Failure(EAGAIN);
    }
    if (::renameat(fd, temp.constData(), fd, name.constData()) != 0) {
        const Result failed = Result::FromErrno();
        ::unlinkat(fd, temp.constData(), 0);
        return failed;
    }
    return Result::Ok();
}

Result ReplaceEntry(const Folder& from, const QByteArray& fromName, const Folder& to,
                    const QByteArray& name, Version listed) {
    EntryStatus status;
    if (const Result copyable = CopyableSource(from, fromName, status); !copyable) {
        return copyable;
    }
    if (const Result replaceable = CheckReplaceable(to, name, listed); !replaceable) {
        return replaceable;
    }
    const QByteArray temp = NewTempName();
    if (const Result written = WriteEntryCopy(from, fromName, status, to.Descriptor(), temp);
        !written) {
        return written;
    }
    return CommitReplacement(to, temp, name, listed);
}

EntryWriter::EntryWriter(int folder, QByteArray target)
    : m_folder(folder),
      m_target(std::move(target)),
      m_file(::openat(folder, m_target.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)),
      m_error(m_file.IsOpen() ? 0 : errno) {}

EntryWriter::~EntryWriter() {
    if (m_file.IsOpen() || (m_error != 0 && m_error != kNotMade)) {
        m_file = Descriptor(-1);
        ::unlinkat(m_folder, m_target.constData(), 0);
    }
}

void EntryWriter::Append(QByteArrayView data) {
    if (m_error == 0) {
        m_error = WriteAll(m_file.Get(), data).Error();
    }
}

Result EntryWriter::Finish(unsigned permissions, const std::timespec& modified) {
    if (m_error == 0 && ::fchmod(m_file.Get(), permissions & kCopiedPermissions) != 0) {
        m_error = errno;
    }
    // The time is required: a copy without it would be copied again by the next run.
    const struct timespec times[2] = {modified, modified};
    if (m_error == 0 && ::futimens(m_file.Get(), times) != 0) {
        m_error = errno;
    }
    if (m_file.IsOpen() && !m_file.Close() && m_error == 0) {
        m_error = errno;
    }
    if (m_error != 0) {
        const int error = std::exchange(m_error, kNotMade);
        ::unlinkat(m_folder, m_target.constData(), 0);
        return Result::Failure(error);
    }
    return Result::Ok();
}

Result WriteLink(int folder, const QByteArray& target, const QByteArray& content,
                 const std::timespec& modified) {
    if (::symlinkat(content.constData(), folder, target.constData()) != 0) {
        return Result::FromErrno();
    }
    const struct timespec times[2] = {modified, modified};
    if (::utimensat(folder, target.constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        const Result failed = Result::FromErrno();
        ::unlinkat(folder, target.constData(), 0);
        return failed;
    }
    return Result::Ok();
}

Result CopyFolder(const Folder& from, const QByteArray& name, const Folder& to,
                  const CopyFilter& filter, const std::optional<FolderId>& excluded,
                  const StopRequest& stopRequested, std::vector<QByteArray>& leftOut,
                  const CopySkip& skip) {
    leftOut.clear();
    Folder source = from.OpenChild(name);
    if (!source.IsOpen()) {
        return Result::Failure(source.Error());
    }
    struct stat st;
    if (::fstat(source.Descriptor(), &st) != 0) {
        return Result::FromErrno();
    }
    if (excluded && *excluded == FolderId{st.st_dev, st.st_ino}) {
        return Result::Failure(ELOOP);
    }
    const QByteArray temp = NewTempName();
    if (::mkdirat(to.Descriptor(), temp.constData(), 0700) != 0) {
        return Result::FromErrno();
    }
    Folder target = to.OpenChild(temp);
    if (!target.IsOpen()) {
        ::unlinkat(to.Descriptor(), temp.constData(), AT_REMOVEDIR);
        return Result::Failure(target.Error());
    }
    WorkerPool pool(WorkerPool::DefaultHelpers());
    TreeCopy copy(filter, skip, excluded, stopRequested, pool);
    const auto root = std::make_shared<LevelCopy>(std::move(source), std::move(target),
                                                  QByteArrayList(), st.st_mtim, st.st_mode);
    pool.Run([&copy, &root] { copy.CopyLevel(root); });
    if (copy.CutShort()) {
        // Still the program's own, under its temporary name: nothing of it is kept.
        RemoveTree(to, temp);
        return Result::Failure(ECANCELED);
    }
    if (const Result renamed = RenameNoReplace(to, temp, name, Moving::Entry); !renamed) {
        RemoveTree(to, temp);
        return renamed;
    }
    leftOut = copy.LeftOut();
    return copy.Error() == 0 ? Result::Ok() : Result::Failure(copy.Error());
}

}  // namespace kalvex::platform
