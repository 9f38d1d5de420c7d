#pragma once

#include "ExcludeFilter.h"
#include "FolderLevel.h"
#include "LogFile.h"
#include "Step.h"

#include <QByteArrayView>

namespace kalvex {

// What a pass knows beside the entry when it decides.
struct PassContext {
    bool reversePass = false;  // the second pass: B is the source side
    bool trashAtTop = false;   // a root is the top of its file system, which holds its trash
    const LogList& prevLog;
    // When the run that wrote the previous log ended, in nanoseconds; 0 where it is not known.
    std::int64_t lastRunEnded = 0;
    // The profile's exclude patterns as the level meets them; none where it has none.
    const ExcludeFilter::Level* excludes = nullptr;
};

// The entry as `step` leaves it once carried out: what each side then holds.
void Apply(const Step& step, LevelEntry& entry);
// The entry as the other pass sees it: source and target sides exchanged.
LevelEntry Reversed(LevelEntry entry);

// Decides what a pass does with one entry of the level `levelPrefix` (empty at the root,
// else the level's relative path and a backslash): a function of the entry as both sides'
// listings show it, the previous log and the pass alone. It makes no file-system call of its
// own; the previous log is asked only when the target side lacks the entry.
Step Decide(const LevelEntry& entry, QByteArrayView levelPrefix, const PassContext& pass);

}  // namespace kalvex
