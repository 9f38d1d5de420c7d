#include "Decide.h"

#include "platform/TempName.h"

#include <cstdint>
#include <utility>

namespace kalvex {

using platform::EntryKind;

namespace {

// Packed times within this many units (8 seconds within a minute) count as the same.
constexpr std::int64_t kTolerance = 4;

Step LeftAlone(Step step, Step::Reason reason) {
    step.action = Step::Action::LeaveAlone;
    step.reason = reason;
    return step;
}

// A side that holds something else than the source's kind of entry: neither is touched.
Step::Reason OtherKind(const SideState& target) {
    return target.kind == EntryKind::Unknown ? Step::Reason::Unreadable : Step::Reason::KindsDiffer;
}

}  // namespace

void Apply(const Step& step, LevelEntry& entry) {
    switch (step.action) {
        case Step::Action::CopyFolder:
            entry.copiedWhole = true;
            [[fallthrough]];
        case Step::Action::CopyNew:
            entry.target = entry.source;
            break;
        case Step::Action::Replace:
            // The older side is written: the source side where it is A in the first pass.
            if (step.writesA != step.reversePass) {
                entry.source = entry.target;
            } else {
                entry.target = entry.source;
            }
            break;
        case Step::Action::Trash:
            entry.source = SideState();
            break;
        case Step::Action::Ignore:
        case Step::Action::TrashLeftover:
        case Step::Action::Nothing:
        case Step::Action::LeaveAlone:
            break;
    }
}

LevelEntry Reversed(LevelEntry entry) {
    std::swap(entry.source, entry.target);
    // The new source side's name leads; the other stays beside it where they differ.
    if (!entry.targetName.isEmpty()) {
        std::swap(entry.name, entry.targetName);
    }
    return entry;
}

Step Decide(const LevelEntry& entry, QByteArrayView levelPrefix, const PassContext& pass) {
    Step step;
    step.reversePass = pass.reversePass;
    step.folder = entry.source.kind == EntryKind::Folder;
    if (entry.source.kind == EntryKind::Missing) {
        return step;  // the other side's own name: its pass handles it
    }
    if (platform::IsTempName(entry.name)) {
        step.action = Step::Action::TrashLeftover;
        return step;
    }
    if (levelPrefix.isEmpty() && pass.trashAtTop && platform::IsTopTrashName(entry.name)) {
        return step;
    }
    // The relative path is joined only where it is needed: this runs for every entry of a walk.
    const bool logFile = IsLogFilePath(levelPrefix, entry.name);
    if (pass.excludes != nullptr && !logFile) {
        // Either side's folder counts as one: left out, neither of the two is touched.
        const bool folder = step.folder || entry.target.kind == EntryKind::Folder;
        if (const QString* pattern = pass.excludes->Excludes(entry.name, folder)) {
            step.reason = Step::Reason::Excluded;
            step.pattern = pattern;
            return step;
        }
    }
    if (entry.clash) {
        // No pairing is sure; a log file among them is still no entry of the user's.
        return logFile ? step : LeftAlone(step, Step::Reason::NamesClash);
    }
    if (!step.folder && logFile) {
        return step;
    }
    if (!IsLoggableName(entry.name)) {
        return LeftAlone(step, Step::Reason::NameUnloggable);
    }
    const SideState& source = entry.source;
    const SideState& target = entry.target;
    if (step.folder) {
        step.sourceTime = ReportTime::Folder();
        step.targetTime =
            target.kind == EntryKind::Folder ? ReportTime::Folder() : ReportTime::Missing();
    } else {
        step.sourceTime = ReportTime::Of(source.packed);
        step.targetTime =
            target.kind == source.kind ? ReportTime::Of(target.packed) : ReportTime::Missing();
        if (source.kind == EntryKind::Special) {
            return LeftAlone(step, Step::Reason::NotAFile);
        }
        if (source.kind == EntryKind::Unknown) {
            return LeftAlone(step, Step::Reason::Unreadable);
        }
    }
    if (target.kind == EntryKind::Missing) {
        if (!pass.prevLog.Contains(levelPrefix.toByteArray() + entry.name)) {
            step.action = step.folder ? Step::Action::CopyFolder : Step::Action::CopyNew;
            step.reason = Step::Reason::NotListed;
        } else if (source.ChangedSince(pass.lastRunEnded)) {
            // A change made since the last run outweighs a deletion: it comes back.
            step.action = step.folder ? Step::Action::CopyFolder : Step::Action::CopyNew;
            step.reason = Step::Reason::ChangedHere;
            step.conflict = true;
        } else {
            step.action = Step::Action::Trash;
            step.reason = Step::Reason::DeletedOnOther;
        }
        return step;
    }
    if (target.kind != source.kind) {
        return LeftAlone(step, OtherKind(target));
    }
    if (step.folder) {
        step.action = Step::Action::Nothing;
        step.reason = Step::Reason::FolderOnBoth;
        return step;
    }
    const std::int64_t sourceTime = source.packed;
    const std::int64_t targetTime = target.packed;
    if (targetTime > sourceTime + kTolerance || sourceTime > targetTime + kTolerance) {
        step.action = Step::Action::Replace;
        step.reason = Step::Reason::Newer;
        // The older side is written: the source in the first pass is A.
        const bool sourceOlder = sourceTime < targetTime;
        step.writesA = sourceOlder != pass.reversePass;
        step.conflict =
            source.ChangedSince(pass.lastRunEnded) && target.ChangedSince(pass.lastRunEnded);
        return step;
    }
    step.action = Step::Action::Nothing;
    step.reason = Step::Reason::SameTime;
    return step;
}

}  // namespace kalvex
