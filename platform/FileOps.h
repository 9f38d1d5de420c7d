#pragma once

#include "FileIo.h"
#include "Folder.h"

#include <QByteArray>
#include <QByteArrayList>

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
