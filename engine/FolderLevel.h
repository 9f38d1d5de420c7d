#pragma once

#include "LetterCase.h"
#include "Side.h"

#include "platform/FileTime.h"
#include "platform/Folder.h"
#include "platform/HelperThread.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace kalvex {

// What one side holds under a name: the kind of entry and, for a file or link, its packed
// last-write time. `listed` is the status the listing read, which an entry must still have
// when it is replaced or trashed.
struct SideState {
    platform::EntryKind kind = platform::EntryKind::Missing;
    platform::PackedTime packed = 0;
    platform::Version listed;
    qint64 size = 0;            // of a file: what a copy of it writes
    std::int64_t modified = 0;  // seconds since the epoch
    // The last change of the entry, in nanoseconds since the epoch: the later of its
    // modification and status change times. For a folder that is to be deleted, the last
    // change of anything it holds, where the run looked.
    std::int64_t changed = 0;

    static SideState Of(const platform::EntryStatus& status);
    // True when the entry changed after `since` (0: nothing is known). A change in the same
    // tick of the file clock counts as before it, as the run's own last writes do.
    bool ChangedSince(std::int64_t since) const { return since != 0 && changed > since; }
};

// One name of a folder level, with what the source and the target side of a pass hold.
struct LevelEntry {
    QByteArray name;        // the source side's name, or the target's where only it has one
    QByteArray targetName;  // the target side's name where it differs in letter case
    SideState source;
    SideState target;
    // Several names of one side that are one name where letter case is ignored: they differ
    // only in ASCII letter case, or the side that folds finds one entry under each. No pairing
    // is sure, so none of them is touched.
    bool clash = false;
    bool copiedWhole = false;  // a folder that the first pass copied with all it holds

    const QByteArray& TargetName() const { return targetName.isEmpty() ? name : targetName; }
};

// A folder level of both sides: every name that either side holds, in the order of names.
// `complete` is false when only the source side's names could be read.
struct FolderLevel {
    std::vector<LevelEntry> entries;
    bool complete = true;
};

// A level as the first pass left it, kept until the second pass comes to it: 16 bytes an
// entry and one buffer of names, as a large tree holds a million of them. Kept are both
// sides' kinds and times, and the versions of side B, the second pass's source, which its
// actions check, for the names that A does not hold. After a first pass without a failure,
// every name that both sides hold is in step, so the second pass acts only on names that one
// side holds: it copies B's to A, where A's version is not needed, or it trashes them.
class KeptLevel {
public:
    // Both sides' versions of an entry that an action must find as they were listed.
    struct Listed {
        std::uint32_t index;  // of the entry in the level
        platform::Version a;
        platform::Version b;
    };

    // The level as the first pass saw it (source A, target B), with the versions `listed`
    // beside it; nothing when a name is too long to be kept here, and the level is read again.
    // Of the entries' change times it keeps whether they are after `since`.
    static std::optional<KeptLevel> Keep(const FolderLevel& level, std::int64_t since,
                                         std::vector<Listed> listed = {});
    // The level as the second pass sees it: source B, target A.
    FolderLevel Restore() const;
    // The level as the first pass sees it, with the versions kept.
    FolderLevel RestoreFirstPass() const;

private:
    enum class Pass { First, Second };
    FolderLevel Restored(Pass pass) const;

    struct Entry {
        std::uint32_t namesEnd;  // where the entry's names end in the buffer
        platform::PackedTime packedA;
        platform::PackedTime packedB;
        std::uint8_t nameSize;        // A's name, or the only one
        std::uint8_t targetNameSize;  // B's, where it differs in letter case; it follows
        std::uint8_t kinds;           // A's kind in the low four bits, B's in the high
        std::uint8_t flags;
    };
    static_assert(sizeof(Entry) == 16);
    static constexpr std::uint8_t kClash = 1;
    static constexpr std::uint8_t kCopiedWhole = 2;
    static constexpr std::uint8_t kChangedA = 4;
    static constexpr std::uint8_t kChangedB = 8;

    std::int64_t m_since = 0;
    QByteArray m_names;
    std::vector<Entry> m_entries;
    std::vector<platform::Version> m_versionsB;  // of the entries that A lacks, in their order
    std::vector<Listed> m_listed;                // in the order of their entries
};

// Reads a level: the names of `source` with their status, and what `target` holds under each
// name and under names of its own. Where a side folds letter case, names that differ in more
// than ASCII letter case pair only where each side that folds finds the one entry under the
// other's spelling. The target side is listed on `helper` meanwhile. Fails when the source
// side cannot be listed. When the target side cannot be listed, each name is looked up there
// alone. Fails with ECANCELED once `stopRequested` turns true while a side is listed.
platform::Result ReadLevel(const SideFolder& source, const SideFolder& target, Folding folding,
                           platform::HelperThread& helper, FolderLevel& level,
                           const platform::StopRequest& stopRequested = {});

}  // namespace kalvex
