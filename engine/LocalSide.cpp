/*
 * Implements the side of a run that lives on this machine by handing each request straight to the
 * platform layer. LocalFolder passes every folder query to the platform::Folder it owns. LocalSide
 * turns each Side action into one platform call and reports the result through the done callback
 * before the action returns. A transfer's direction comes from transfer.inward: inward reads
 * transfer.local under localName into this side's folder, and outward reads this side's entry into
 * transfer.local. Folders written to are noted in m_written, which Flush passes on to.
 */
#include "LocalSide.h"

#include "platform/FileOps.h"
#include "platform/SafeWrite.h"
#include "platform/TextLines.h"
#include "platform/Trash.h"

#include <QFile>

#include <cerrno>

namespace kalvex {

using platform::Result;

namespace {

// The folder of a side of this machine; a far side's has none, and no local side is asked
// to copy to or from one.
const platform::Folder& LocalOf(const SideFolder& folder) {
    // Q_ASSERT checks only in debug builds, so callers must pass a folder whose Local() is set,
    // which each LocalFolder's is.
    Q_ASSERT(folder.Local());
    return *folder.Local();
}

// Adapts platform::AtomicFileWriter to the OwnFileWriter interface used for logs and stamps;
// Append and Commit pass straight through.
class LocalFileWriter final : public OwnFileWriter {
public:
    LocalFileWriter(const platform::Folder& folder, const QByteArray& name)
        : m_writer(folder, name) {}
    void Append(QByteArrayView data) override { m_writer.Append(data); }
    Result Commit() override { return m_writer.Commit(); }

private:
    platform::AtomicFileWriter m_writer;
};

}  // namespace

// Always returns a LocalFolder, even when the child could not be opened; callers learn of that
// through IsOpen and Error, not through a null pointer.
std::unique_ptr<SideFolder> LocalFolder::OpenChild(const QByteArray& name) const {
    return std::make_unique<LocalFolder>(m_folder.OpenChild(name));
}

platform::EntryStatus LocalFolder::Status(const QByteArray& name) const {
    return m_folder.Status(name);
}

Result LocalFolder::List(std::vector<platform::DirEntry>& entries,
                         const platform::StopRequest& stopRequested) const {
    return m_folder.List(entries, stopRequested);
}

LocalSide::LocalSide(const QByteArray& path) : m_root(platform::Folder::Open(path)) {}

// A far side's root has no platform folder to compare, so only another local side can ever be
// contained in this one.
bool LocalSide::Contains(const Side& other) const {
    return other.IsLocal() && Folder().Contains(LocalOf(other.Root()));
}

bool LocalSide::IsAt(const QString& directory) const {
    // Compared by SameAs rather than by path text, so another spelling of the same folder still
    // matches; a directory that cannot be opened is never this side.
    const platform::Folder folder = platform::Folder::Open(QFile::encodeName(directory) + '/');
    return folder.IsOpen() && folder.SameAs(Folder());
}

bool LocalSide::FoldsLetterCase(platform::Folder::Probe probe) {
    return Folder().FoldsLetterCase(probe);
}

bool LocalSide::AnyName(const std::function<bool(QByteArrayView name)>& wanted) const {
    return Folder().AnyName(wanted);
}

Result LocalSide::ReadOwnFile(const QByteArray& name, qint64 maxSize,
                              platform::LineFile::Writer writer, platform::LineFile& file) const {
    return file.Open(Folder(), name, maxSize, writer);
}

bool LocalSide::ReadFileStart(const QByteArray& name, qsizetype size, QByteArray& start) const {
    // Only success or failure is passed on; the reason for a failure is dropped.
    return static_cast<bool>(platform::ReadFileStartIn(Folder(), name, size, start));
}

std::unique_ptr<OwnFileWriter> LocalSide::WriteOwnFile(const QByteArray& name) {
    return std::make_unique<LocalFileWriter>(Folder(), name);
}

Result LocalSide::RemoveOwnFile(const QByteArray& name) {
    return platform::RemoveOwnFile(Folder(), name);
}

void LocalSide::CopyNew(const Transfer& transfer, Done done) {
    const platform::Folder& mine = LocalOf(transfer.folder);
    // The direction picks which folder is read and which is written; done runs before CopyNew
    // returns.
    done(transfer.inward ? platform::CopyEntry(transfer.local, transfer.localName, mine)
                         : platform::CopyEntry(mine, transfer.name, transfer.local));
}

void LocalSide::Replace(const Transfer& transfer, platform::Version listed, Done done) {
    const platform::Folder& mine = LocalOf(transfer.folder);
    // The listed version goes with the call, the names swapping places with the direction just as
    // in CopyNew.
    done(transfer.inward ? platform::ReplaceEntry(transfer.local, transfer.localName, mine,
                                                  transfer.name, listed)
                         : platform::ReplaceEntry(mine, transfer.name, transfer.local,
                                                  transfer.localName, listed));
}

void LocalSide::CopyFolder(const Transfer& transfer, const FolderCopy& how,
                           const platform::StopRequest& stopRequested, FolderDone done) {
    const platform::Folder& mine = LocalOf(transfer.folder);
    // Collects the entries the copy left out, handed to done with the result; the filter,
    // exclusions and skip rule pass through unchanged, and stopRequested lets the copy end
    // partway.
    std::vector<QByteArray> leftOut;
    const Result copied =
        transfer.inward ? platform::CopyFolder(transfer.local, transfer.localName, mine, how.filter,
                                               how.excluded, stopRequested, leftOut, how.skip)
                        : platform::CopyFolder(mine, transfer.name, transfer.local, how.filter,
                                               how.excluded, stopRequested, leftOut, how.skip);
    done(copied, std::move(leftOut));
}

void LocalSide::Trash(const SideFolder& folder, const QByteArray& name, platform::Version listed,
                      Done done) {
    const platform::Folder& mine = LocalOf(folder);
    // An entry written since it was listed is not the one that was deleted on the other side.
    if (platform::Version::Of(mine.Status(name)) != listed) {
        // EAGAIN marks an entry that changed since it was listed, as distinct from an I/O error;
        // nothing is moved.
        done(Result::Failure(EAGAIN));
        return;
    }
    done(platform::MoveToTrash(mine, name));
}

void LocalSide::Absent(const SideFolder& folder, const QByteArray& name, Done done) {
    const platform::EntryStatus status = folder.Status(name);
    // Succeeds only when the entry is missing; a status that could not be read fails with its own
    // error, or EIO when it gave none, and an entry that exists fails with EAGAIN.
    done(status.kind == platform::EntryKind::Missing ? Result::Ok()
         : status.kind == platform::EntryKind::Unknown
             ? Result::Failure(status.error != 0 ? status.error : EIO)
             : Result::Failure(EAGAIN));
}

void LocalSide::TrashLeftover(const SideFolder& folder, const QByteArray& name) {
    // The result is discarded: a leftover that cannot be trashed is not reported to the caller.
    static_cast<void>(platform::TrashLeftover(LocalOf(folder), name));
}

void LocalSide::Wrote(const SideFolder& folder) {
    m_written.Note(LocalOf(folder));
}

}  // namespace kalvex
