#pragma once

#include "FileIo.h"
#include "Folder.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

#include <ctime>
#include <functional>
#include <optional>
#include <vector>

namespace kalvex::platform {

// Copies the regular file or link `name` of `from` into `to` under the same name, with its
// time, holes and attributes (see KeepAttributes; a link as a link). The copy is written under a
// temporary name and renamed into place, so the target holds either its old or its new
// content at every moment. A file that changes while it is copied is not committed (EAGAIN).
// On a failure nothing is left behind.

// For a name that `to` does not hold: fails (EEXIST) when it exists by the time of the commit.
Result CopyEntry(const Folder& from, const QByteArray& name, const Folder& to);

// For the entry `name` that `to` holds as `listed` says, which takes the content of
// `fromName` (the same name, or one that differs in letter case): the version replaced goes
// to the trash, and the name stands at every moment, under the old version or the new one.
// Fails, and leaves both alone, when that entry is no longer the version listed (EAGAIN), is
// a folder (EISDIR) or a file without any write permission (EACCES, read-only for root too).
// Where no trash can take the old version (see MoveToTrash), nothing is replaced: the old
// version stays under its name and the call fails with the trash's error.
Result ReplaceEntry(const Folder& from, const QByteArray& fromName, const Folder& to,
                    const QByteArray& name, Version listed);

// Writes a copy of the regular file or link `name` of `from`, whose status is `status`, as the
// new entry `target` of the open folder `to`: its content, time, holes and attributes, a link
// as a link. Fails when `target` exists (EEXIST) or the file changes while it is copied
// (EAGAIN); on a failure nothing is left behind.
Result WriteEntryCopy(const Folder& from, const QByteArray& name, const EntryStatus& status, int to,
                      const QByteArray& target);

// The parts of ReplaceEntry, for an entry written some other way (from another machine):
// CheckReplaceable fails as ReplaceEntry does before it writes, CommitReplacement checks the
// version once more and puts the entry written under `temp` in place of `name`, the old
// version to the trash. CommitNew renames `temp` to `name` unless that exists (EEXIST). A
// commit that fails removes `temp`.
Result CheckReplaceable(const Folder& to, const QByteArray& name, Version listed);
Result CommitReplacement(const Folder& to, const QByteArray& temp, const QByteArray& name,
                         Version listed);
Result CommitNew(const Folder& to, const QByteArray& temp, const QByteArray& name);

// A regular file written from its content as it comes, as the new entry `target` (a temporary
// name) of the open folder `folder`; Finish gives it its permission bits and time. A writer
// that goes unfinished, or whose writes failed, removes its file. The first failure is kept
// and reported by Finish.
class EntryWriter {
public:
    EntryWriter(int folder, QByteArray target);
    ~EntryWriter();
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    void Append(QByteArrayView data);
    Result Finish(unsigned permissions, const std::timespec& modified);

private:
    static constexpr int kNotMade = -1;  // m_error once nothing of the file is left to remove

    const int m_folder;
    const QByteArray m_target;
    Descriptor m_file;
    int m_error;
};

// Removes a folder tree that the program built itself under the temporary name `name` of
// `parent` (see IsTempName), for a folder copy that did not come to its end. Fails (EINVAL)
// for a name that is not a temporary name.
Result RemoveTempTree(const Folder& parent, const QByteArray& name);

// Writes the link `target` of the open folder `folder` that leads to `content`, with its time.
Result WriteLink(int folder, const QByteArray& target, const QByteArray& content,
                 const std::timespec& modified);

// Tells a folder copy which entries to take; those it refuses are left out.
using CopyFilter = std::function<bool(const QByteArray& name, const EntryStatus& status)>;
// Tells a folder copy which entries the user keeps out of it, named by the folders between
// the copied folder and the entry: those are passed over without a word.
using CopySkip = std::function<bool(const QByteArrayList& folders, const QByteArray& name,
                                    const EntryStatus& status)>;

// Copies the folder `name` of `from` with its whole content into `to` under the same name,
// keeping times, holes and attributes (KeepAttributes). The copy is made under a temporary name and
// renamed into place at the end, so the folder appears whole or not at all; it fails when the
// name exists by then. Fails when the folder could not be made or something in it could not
// be copied; the part that could be copied is kept. When `stopRequested` turns true, no
// further entry is copied, the part built so far is removed, and the call fails with
// ECANCELED.
// Left out are the entries the filter refuses, devices, pipes, sockets, files that change
// while they are copied, and the folder `excluded` wherever it shows up (a bind mount can show
// the target's own folder inside the source; the folder `name` itself fails with ELOOP). Each
// is named in `leftOut` by its path below the copied folder, '/' between the components, in
// the order of names; nothing is named there when nothing of the copy is kept. The program's
// own temporary entries are left out without a word, and so are those that `skip` names.
Result CopyFolder(const Folder& from, const QByteArray& name, const Folder& to,
                  const CopyFilter& filter, const std::optional<FolderId>& excluded,
                  const StopRequest& stopRequested, std::vector<QByteArray>& leftOut,
                  const CopySkip& skip = {});

}  // namespace kalvex::platform
