#pragma once

#include "platform/FileIo.h"
#include "platform/FileOps.h"
#include "platform/Folder.h"
#include "platform/LineFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kalvex {

// A folder of one side, reached from the side's root one name at a time, never through a
// link. What it answers is what the side saw: a far side answers from the listing it sent
// ahead of the walk, without a round trip.
class SideFolder {
public:
    virtual ~SideFolder() = default;

    virtual bool IsOpen() const = 0;
    virtual int Error() const = 0;  // errno of a failed open
    // Opens the sub-folder `name`; fails (ELOOP or ENOTDIR) when it is a link.
    virtual std::unique_ptr<SideFolder> OpenChild(const QByteArray& name) const = 0;
    // Its device and inode on its own machine; none when they cannot be read.
    virtual std::optional<platform::FolderId> Id() const = 0;
    virtual platform::EntryStatus Status(const QByteArray& name) const = 0;
    // As platform::Folder::List: each entry with its status, in the order of names.
    virtual platform::Result List(std::vector<platform::DirEntry>& entries,
                                  const platform::StopRequest& stopRequested) const = 0;
    // True when the file system may number each spelling of a name of its own (see
    // platform::Folder::NumbersEachSpelling).
    virtual bool NumbersEachSpelling() const = 0;
    // The folder as a descriptor of this machine; none for a folder of a far side.
    virtual const platform::Folder* Local() const { return nullptr; }
};

// How an action that may answer later says it is done. It is called once, with what the
// action did: its result and, for a folder copy, the paths it left out (below the copied
// folder, '/' between the components).
using Done = std::function<void(const platform::Result& result)>;
using FolderDone =
    std::function<void(const platform::Result& result, std::vector<QByteArray> leftOut)>;

// An entry that goes between a folder of a side and a folder of this machine: a copy between
// two sides is made by the side that is not local, or by either where both are.
struct Transfer {
    bool inward;               // from `local` into the side's `folder`, else out of it
    const SideFolder& folder;  // the side's
    const QByteArray& name;    // there
    const platform::Folder& local;
    const QByteArray& localName;  // there: the same name, or one of another letter case
    // The version of the entry copied as the walk listed it, where the run knows it: an entry
    // of a far side must still be that one.
    std::optional<platform::Version> fromListed = {};
};

// What a folder copy leaves out: the entries `filter` refuses and those `skip` names, as
// platform::CopyFolder has them, and the folder `excluded` (the other root, shown by a bind
// mount) wherever it shows up.
struct FolderCopy {
    platform::CopyFilter filter;
    platform::CopySkip skip;
    std::optional<platform::FolderId> excluded;
};

// A file of the program's own at a side's root, written piece by piece and put in place of
// its name in one step by Commit (platform::AtomicFileWriter).
class OwnFileWriter {
public:
    virtual ~OwnFileWriter() = default;
    virtual void Append(QByteArrayView data) = 0;
    virtual platform::Result Commit() = 0;
};

// One folder tree of a profile, Directory A or Directory B: everything a run does to it goes
// through its side. The local side is the platform layer; a far side is another machine at
// the end of a connection. Actions carry the version of the entry they must find and answer
// with an errno (EAGAIN: it changed since it was listed).
//
// An action may be answered later than it is asked, so that many are on their way at once:
// its `done` is called in the order the actions were asked, from within a later action or
// Settle of the same side (never from a listing or a status), at the latest when Settle
// returns. The local side answers before the call returns. The arguments of a call live only
// until it returns: a side that answers later keeps what it needs (a copy of a path, a
// descriptor of its own). A side that goes drops the answers it still owes uncalled.
class Side {
public:
    virtual ~Side() = default;

    // The root, as opened; not open when the folder is missing.
    virtual const SideFolder& Root() const = 0;
    // The root's path as shown to the user and written in the log, ending in '/': for a
    // local side with links resolved.
    virtual QByteArray RealPath() const = 0;
    // True when the side is this machine's: then its folders have a Local() descriptor.
    virtual bool IsLocal() const = 0;

    // True when `other` is this root or lies anywhere below it (one machine's sides only).
    virtual bool Contains(const Side& other) const = 0;
    // True when the folder that `directory` names, as a profile row holds it, is this root.
    virtual bool IsAt(const QString& directory) const = 0;
    // Takes an exclusive lock on the root, held while the side is; false only when another
    // run holds one.
    virtual bool TryLock() = 0;
    virtual bool FoldsLetterCase(platform::Folder::Probe probe) = 0;
    virtual bool IsFileSystemTop() const = 0;
    virtual std::optional<platform::SpaceInfo> Space() const = 0;
    // The number of sub-folders of the root, for the progress.
    virtual int CountSubFolders() const = 0;
    // True when some name at the root passes `wanted`.
    virtual bool AnyName(const std::function<bool(QByteArrayView name)>& wanted) const = 0;

    // The program's own files at the root: the log and the stamp (see LineFile::Open, with
    // the same rules of who may have written them).
    virtual platform::Result ReadOwnFile(const QByteArray& name, qint64 maxSize,
                                         platform::LineFile::Writer writer,
                                         platform::LineFile& file) const = 0;
    // The first `size` bytes of the file `name`, fewer when it is shorter.
    virtual bool ReadFileStart(const QByteArray& name, qsizetype size, QByteArray& start) const = 0;
    virtual std::unique_ptr<OwnFileWriter> WriteOwnFile(const QByteArray& name) = 0;
    virtual platform::Result RemoveOwnFile(const QByteArray& name) = 0;

    // The actions. A version replaced, or an entry deleted, goes to the side's trash.
    virtual void CopyNew(const Transfer& transfer, Done done) = 0;
    // Writes over the entry that the receiving end holds as `listed`.
    virtual void Replace(const Transfer& transfer, platform::Version listed, Done done) = 0;
    virtual void CopyFolder(const Transfer& transfer, const FolderCopy& how,
                            const platform::StopRequest& stopRequested, FolderDone done) = 0;
    virtual void Trash(const SideFolder& folder, const QByteArray& name, platform::Version listed,
                       Done done) = 0;
    // Answers whether `folder` lacks the entry `name` now: done when it does, EAGAIN when it
    // holds one, another errno when it cannot tell.
    virtual void Absent(const SideFolder& folder, const QByteArray& name, Done done) = 0;
    // A leftover of an interrupted write of the program's own; one that stays is taken by
    // the next run.
    virtual void TrashLeftover(const SideFolder& folder, const QByteArray& name) = 0;
    // Waits until every action asked is answered; false when `stopRequested` turned true first.
    virtual bool Settle(const platform::StopRequest& stopRequested) = 0;
    // Notes that an action wrote into `folder`, whichever side carried it out.
    virtual void Wrote(const SideFolder& folder) = 0;
    // Why the side can no longer be reached (the connection to its machine was lost), in
    // words that name the machine; empty while it can. A run stops at once then.
    virtual QString Lost() const { return {}; }
    // Puts what was written into the side on the disk; fails when a write failed.
    virtual platform::Result Flush() = 0;
};

}  // namespace kalvex
