#pragma once

#include "EngineState.h"

#include "platform/FileTime.h"

#include <QString>

#include <cstdint>

namespace kalvex {

// What a pass does with one entry, and why. The deciding code makes steps without touching a
// disk; the run carries them out, and the rows of the log list are made from them.
struct Step {
    enum class Action : std::uint8_t {
        Ignore,         // no entry of the user's (a log file, a trash folder), or the other side's
                        // own name, which its pass handles: not touched, reported or listed
        TrashLeftover,  // a temporary file of an interrupted copy: to the trash, unreported
        Nothing,        // both sides in step: no row
        CopyNew,        // missing on the target side and not listed: copied there
        CopyFolder,     // a folder missing on the target side and not listed: copied whole
        Replace,        // one side newer: copied over the other
        Trash,          // missing on the target side but listed: deleted there since the last run
        LeaveAlone,     // neither side is touched, and the entry is reported as not copied
    };
    enum class Reason : std::uint8_t {
        SameTime,        // both times within 8 seconds
        FolderOnBoth,    // walked into
        NotListed,       // not in the previous log: new
        DeletedOnOther,  // in the previous log: deleted on the other side
        ChangedHere,     // deleted on the other side, but changed here since the last run
        Newer,           // one side newer
        KindsDiffer,     // a file on one side, a folder or link on the other
        NamesClash,      // names of one side that are one name ignoring letter case
        NameUnloggable,  // a name that a log line cannot hold
        NotAFile,        // a pipe, socket or device
        Unreadable,      // a status that cannot be read
        Excluded,        // a pattern of the profile leaves it out
    };

    Action action = Action::Ignore;
    Reason reason = Reason::SameTime;
    bool folder = false;
    bool reversePass = false;  // the second pass: B is the source side
    bool writesA = false;      // Replace: the copy goes to A
    // Both sides changed since the last run (the newer wins, the older goes to the trash), or
    // one side deleted what the other changed (it is copied back): the user must hear of it.
    bool conflict = false;
    const QString* pattern = nullptr;  // Excluded: the pattern that leaves the entry out
    ReportTime sourceTime;
    ReportTime targetTime;

    // The action mark of the row, read with A on the left and B on the right.
    QString Mark() const;
    // The image of the row: 0 folder, 1 file, 2 deleted folder, 3 deleted file.
    int ImageIndex() const;
    // Why the step was chosen, in words: "not in the previous log", "A newer by 3 min", ...
    QString ReasonText() const;
    // What a conflict means for the user's versions; empty for a step without one.
    QString ConflictText() const;
    bool HasRow() const {
        return action == Action::CopyNew || action == Action::CopyFolder ||
               action == Action::Replace || action == Action::Trash;
    }
};

}  // namespace kalvex
