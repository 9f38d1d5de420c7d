#include "ProfileRun.h"

#include "Decide.h"
#include "PairStamp.h"

#include "platform/FileOps.h"
#include "platform/SafeWrite.h"
#include "platform/TempName.h"
#include "platform/Trash.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <utility>

namespace kalvex {

using platform::EntryKind;
using platform::EntryStatus;
using platform::Folder;

namespace {

QString Display(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// Why an action failed, as the user can act on it.
QString CauseOf(const platform::Result& failed) {
    switch (failed.Error()) {
        case EAGAIN:
            return QStringLiteral("It changed after the run had listed it.");
        case ECANCELED:
            return QStringLiteral("The run was aborted.");
        default:
            return qt_error_string(failed.Error()) + u'.';
    }
}

// The entries that a folder copy takes: never a name that a log file could not list.
bool TakenByFolderCopy(const QByteArray& name, const EntryStatus&) {
    return IsLoggableName(name);
}

// True when the open folder is the one `id` names.
bool IsFolder(const Folder& folder, const std::optional<platform::FolderId>& id) {
    return id && folder.Id() == id;
}

const QString kOtherRoot = QStringLiteral("It is the other folder of the profile, mounted here.");

}  // namespace

QString ReportTime::Text(const platform::TimeTextFormat& format) const {
    switch (kind) {
        case Kind::Missing:
            return QStringLiteral("-");
        case Kind::Folder:
            return QStringLiteral("*");
        case Kind::Packed:
            break;
    }
    return format.Text(packed);
}

ProfileRun::ProfileRun(SyncFrontend& frontend, RunMode mode, StopRequest stopRequested)
    : m_frontend(frontend),
      m_preview(mode == RunMode::Preview),
      m_stopRequested(std::move(stopRequested)),
      m_explain(frontend.ExplainsRows()) {}

bool ProfileRun::Run(const Profile& profile) {
    // The row as it was read once: the list may be edited while the run goes on, and a row
    // read twice could pair one row's name with another's folders.
    m_state.ProfileName = profile.Name;
    if (profile.MayBeCut) {
        ShowError(QStringLiteral("The profile \"%1\" was not run: its name or a folder in the "
                                 "project file is 2047 bytes or longer and may have been cut.")
                      .arg(profile.Name));
        return false;
    }
    EngineState& s = m_state;
    s.RootA = QFile::encodeName(profile.DirA) + '/';
    s.RootB = QFile::encodeName(profile.DirB) + '/';

    // An empty folder path would name the root of the file system: it counts as missing.
    const Folder rootA = profile.DirA.isEmpty() ? Folder() : Folder::Open(s.RootA);
    if (!rootA.IsOpen()) {
        ShowError(QStringLiteral("Couldn't find the parent folder:") + Display(s.RootA));
        return false;
    }
    const Folder rootB = profile.DirB.isEmpty() ? Folder() : Folder::Open(s.RootB);
    if (!rootB.IsOpen()) {
        ShowError(QStringLiteral("Couldn't find the parent folder:") + Display(s.RootB));
        return false;
    }

    // A root inside the other would be copied into itself, one level deeper on every run.
    if (rootA.Contains(rootB) || rootB.Contains(rootA)) {
        ShowError(QStringLiteral("Directory A and Directory B must be two separate folders, "
                                 "neither inside the other.\nDirectory A: %1\nDirectory B: %2")
                      .arg(Display(s.RootA), Display(s.RootB)));
        return false;
    }

    // One run per folder pair: a second run would copy and delete under the first. A preview
    // changes nothing, so it may look at folders that a run holds.
    const bool lockedA = m_preview || rootA.TryLock();
    if (!lockedA || (!m_preview && !rootB.TryLock())) {
        ShowError(QStringLiteral("Another run is synchronizing this folder:") +
                  Display(lockedA ? s.RootB : s.RootA));
        return false;
    }

    BeginProfile(rootA, rootB);

    s.PrevLog.Clear();
    s.NewLog.Clear();
    // Held descriptors of written file systems share the roots' locks: a run that ends
    // early lets go of them too.
    const auto release = qScopeGuard([this, &s] {
        s.PrevLog.Clear();
        s.NewLog.Clear();
        m_written = platform::WrittenFileSystems();
    });
    // A log speaks only for the pair it was written for: one of another Directory B, or of
    // another profile over the same Directory A, says nothing of what was deleted here.
    const LogLocation log(m_frontend.ProjectFileName(), rootB.RealPath(),
                          SharesDirectoryA(profile, rootA));
    // Where either side treats names that differ only in letter case as one name, so does
    // the run, in both passes and in the log; a side that does so is asked about the names
    // that differ in more than ASCII letters. A preview writes nothing to find out.
    const Folder::Probe probe = m_preview ? Folder::Probe::ReadOnly : Folder::Probe::MayWrite;
    m_folding = {rootA.FoldsLetterCase(probe), rootB.FoldsLetterCase(probe)};
    // A root at the top of a file system (a stick, a disk) holds that file system's trash,
    // which is no entry of the user's.
    m_trashAtTop = rootA.IsFileSystemTop() || rootB.IsFileSystemTop();
    if (!TakePreviousLog(rootA, rootB, log)) {
        return false;
    }

    m_unchangedLevels.clear();
    m_plannedLevels.clear();
    const auto forgetLevels = qScopeGuard([this] {
        m_unchangedLevels.clear();
        m_plannedLevels.clear();
    });
    s.SourceRoot = s.RootA;
    s.TargetRoot = s.RootB;
    s.ReversePass = false;
    m_sourceRootId = rootA.Id();
    m_targetRootId = rootB.Id();
    // The first pass is listed and decided for the whole tree before anything is touched;
    // what could not be planned is read again when the pass comes to it. What the plan would
    // do is weighed before it is carried out.
    QString warning;
    if (!PlanFolder(QByteArray(), rootA, rootB) || !CheckPlan(rootA, rootB, warning) ||
        !ReconcileFolder(QByteArray(), rootA, rootB)) {
        return false;
    }
    s.TargetRoot = s.RootA;
    s.SourceRoot = s.RootB;
    s.ReversePass = true;
    std::swap(m_sourceRootId, m_targetRootId);
    const QByteArray stampId = PairStamp::NewId();
    if (!m_preview) {
        s.NewLog.Begin(rootA, log.name,
                       {log.partnerLine, stampId, LetterCaseField(m_folding.Case())});
    }
    if (!ReconcileFolder(QByteArray(), rootB, rootA)) {
        return false;
    }
    if (m_preview) {
        if (!warning.isEmpty()) {
            m_frontend.ShowWarning(warning);
        }
        return true;
    }
    WriteNewLog(rootA, rootB, log, stampId);
    return true;
}

bool ProfileRun::TakePreviousLog(const Folder& rootA, const Folder& rootB, const LogLocation& log) {
    EngineState& s = m_state;
    if (!s.PrevLog.Load(rootA, rootB, log, m_folding.Case())) {
        // Without a log nothing is deleted; a preview shows just that, without asking.
        const EngineMessage question{
            QStringLiteral("Couldn't find the previous log file.\nTherefore, no files or "
                           "folders will be deleted.\n\nDo you want to continue?"),
            QStringLiteral("Confirmation"),
            MessageKind::Question,
            Answer::Yes,
            MessageTopic::MissingLog,
            {},
            QStringLiteral("Profile: %1\nDirectory A: %2\nDirectory B: %3")
                .arg(s.ProfileName, Display(s.RootA), Display(s.RootB))};
        return m_preview || m_frontend.ShowMessage(question) != Answer::No;
    }
    return true;
}

bool ProfileRun::CheckPlan(const Folder& rootA, const Folder& rootB, QString& previewWarning) {
    const EngineState& s = m_state;
    // An unplugged drive or an empty mount point looks like everything was deleted there.
    const std::optional<EmptySide> side = FindEmptySide(rootA, rootB);
    if (!side) {
        return true;
    }
    if (m_preview) {
        previewWarning = QStringLiteral(
                             "Warning: the folder %1 is empty, but the previous run left %2 "
                             "entries in it. A run would ask first; the rows show what Yes "
                             "would do: delete them from %3.")
                             .arg(side->empty)
                             .arg(s.PrevLog.Count())
                             .arg(side->other);
        return true;
    }
    const EngineMessage question{
        QStringLiteral("The folder %1 is empty, but the previous run left %2 entries in it.\n"
                       "If you go on, everything listed in the log file will be deleted from "
                       "the other folder, %3.\n\nDo you want to continue?")
            .arg(side->empty)
            .arg(s.PrevLog.Count())
            .arg(side->other),
        QStringLiteral("Confirmation"),
        MessageKind::Question,
        Answer::No,
        MessageTopic::EmptySide,
        {},
        QStringLiteral("Profile: %1\nDirectory A: %2\nDirectory B: %3")
            .arg(s.ProfileName, Display(s.RootA), Display(s.RootB))};
    return m_frontend.ShowMessage(question) == Answer::Yes;
}

bool ProfileRun::SharesDirectoryA(const Profile& profile, const Folder& rootA) {
    const int count = m_frontend.ProfileCount();
    bool ownRowSeen = false;  // the running profile's own row, wherever it stands now
    for (int index = 0; index < count; ++index) {
        const std::optional<Profile> row = m_frontend.ProfileAt(index);
        if (!row || row->DirA.isEmpty()) {
            continue;
        }
        if (!ownRowSeen && *row == profile) {
            ownRowSeen = true;
            continue;
        }
        const Folder folder = Folder::Open(QFile::encodeName(row->DirA) + '/');
        if (folder.IsOpen() && folder.SameAs(rootA)) {
            return true;
        }
    }
    return false;
}

std::optional<ProfileRun::EmptySide> ProfileRun::FindEmptySide(const Folder& rootA,
                                                               const Folder& rootB) const {
    const EngineState& s = m_state;
    if (s.PrevLog.Count() == 0) {
        return std::nullopt;
    }
    // The log file, leftovers of safe writes and the trash of a stick are no user's entries.
    const bool trashAtTop = m_trashAtTop;
    const auto userEntry = [trashAtTop](QByteArrayView name) {
        return !IsLogFilePath(name) && !platform::IsTempName(name) &&
               !(trashAtTop && platform::IsTopTrashName(name));
    };
    const bool aHolds = rootA.AnyName(userEntry);
    const bool bHolds = rootB.AnyName(userEntry);
    if (aHolds == bHolds) {
        return std::nullopt;
    }
    return EmptySide{Display(aHolds ? s.RootB : s.RootA), Display(aHolds ? s.RootA : s.RootB)};
}

void ProfileRun::WriteNewLog(const Folder& rootA, const Folder& rootB, const LogLocation& log,
                             const QByteArray& stampId) {
    // B's stamp first: a log whose id B lacks counts as none, so a run that ends between the
    // two costs a question, never a deletion. The id of the log taken over goes: that log,
    // restored from a backup say, no longer speaks for B.
    PairStamp stamp;
    stamp.Load(rootB, log.stampName);
    if (stamp.Write(rootB, log.stampName, m_state.PrevLog.Header().stampId, stampId)) {
        m_written.Note(rootB);
    }
    // What the log lists is on the disk before the log says so.
    if (!m_written.Flush() || !m_state.NewLog.Commit()) {
        // The old log no longer describes the folders: a later run must ask rather than
        // delete by it. A log that cannot be written is otherwise not reported.
        m_state.NewLog.Clear();
        static_cast<void>(platform::RemoveOwnFile(rootA, log.name));
    }
    // Only one log may speak for the pair: an older one under its other name would, once
    // the profiles over this Directory A change, tell of deletions long past.
    if (IsLogFor(rootA, log.otherName, log.partnerLine)) {
        // One that stays is found again, and removed, by the next run.
        static_cast<void>(platform::RemoveOwnFile(rootA, log.otherName));
    }
}

bool ProfileRun::ReconcileFolder(const QByteArray& levelPrefix, const Folder& source,
                                 const Folder& target) {
    // Abort is looked at before each level as well as before each file, and while a large
    // level is listed: a tree of folders alone holds no file to look at it before.
    if (Terminated()) {
        return false;
    }
    EngineState& s = m_state;
    // The first pass takes the level it planned; the second takes a level that the first
    // pass read from there, as the first pass's actions left it. Neither reads both sides
    // again.
    FolderLevel level;
    const auto kept = s.ReversePass ? m_unchangedLevels.find(levelPrefix) : m_unchangedLevels.end();
    std::optional<FolderLevel> planned =
        s.ReversePass ? std::nullopt : TakePlannedLevel(levelPrefix, source, target);
    if (kept != m_unchangedLevels.end()) {
        level = kept->second.Restore();
        m_unchangedLevels.erase(kept);
    } else if (planned) {
        level = std::move(*planned);
    } else if (const platform::Result read = ReadLevel(
                   source, target,
                   s.ReversePass ? Folding{m_folding.target, m_folding.source} : m_folding,
                   m_lister, level, m_stopRequested);
               !read) {
        if (read.Error() == ECANCELED) {
            return false;
        }
        // What cannot be listed is not missing: nothing below it is touched on either side.
        s.EntryName = levelPrefix.isEmpty() ? s.SourceRoot : levelPrefix.chopped(1);
        ReportFailedCopy(CauseOf(read));
        return true;
    }

    bool uncertain = false;
    const PassContext pass{s.ReversePass, m_trashAtTop, s.PrevLog};
    for (LevelEntry& entry : level.entries) {
        const Step step = Decide(entry, levelPrefix, pass);
        if (step.action == Step::Action::Ignore) {
            continue;
        }
        if (step.action == Step::Action::TrashLeftover) {
            // Left behind by a run that ended in the middle of a copy.
            if (!m_preview) {
                // Not the user's entry, so nothing to report: one that stays is taken by the
                // next run.
                static_cast<void>(platform::TrashLeftover(source, entry.name));
            }
            continue;
        }
        if (step.folder) {
            if (!ReconcileSubFolder(levelPrefix, step, entry, source, target, uncertain)) {
                return false;
            }
            continue;
        }
        if (Terminated()) {
            return false;
        }
        ReconcileFile(levelPrefix, step, entry, source, target, uncertain);
    }
    if (!s.ReversePass && !uncertain && level.complete) {
        if (std::optional<KeptLevel> kept = KeptLevel::Keep(level)) {
            m_unchangedLevels.emplace(levelPrefix, std::move(*kept));
        }
    }
    return true;
}

bool ProfileRun::PlanFolder(const QByteArray& levelPrefix, const Folder& source,
                            const Folder& target) {
    if (Terminated()) {
        return false;
    }
    FolderLevel level;
    if (const platform::Result read =
            ReadLevel(source, target, m_folding, m_lister, level, m_stopRequested);
        !read) {
        return read.Error() != ECANCELED;
    }
    const PassContext pass{false, m_trashAtTop, m_state.PrevLog};
    std::vector<KeptLevel::Listed> listed;
    for (std::size_t index = 0; index < level.entries.size(); ++index) {
        const LevelEntry& entry = level.entries[index];
        const Step step = Decide(entry, levelPrefix, pass);
        if (step.action == Step::Action::Replace || step.action == Step::Action::Trash) {
            listed.push_back(
                {static_cast<std::uint32_t>(index), entry.source.listed, entry.target.listed});
        }
        if (!step.folder || step.action != Step::Action::Nothing) {
            continue;
        }
        const Folder sourceChild = source.OpenChild(entry.name);
        const Folder targetChild = target.OpenChild(entry.TargetName());
        // What cannot be opened, or is the other root, is met again by the pass itself.
        if (sourceChild.IsOpen() && targetChild.IsOpen() &&
            !IsFolder(sourceChild, m_targetRootId) && !IsFolder(targetChild, m_sourceRootId) &&
            !PlanFolder(levelPrefix + entry.name + '\\', sourceChild, targetChild)) {
            return false;
        }
    }
    if (level.complete) {
        if (std::optional<KeptLevel> kept = KeptLevel::Keep(level, std::move(listed))) {
            m_plannedLevels.emplace(levelPrefix,
                                    PlannedLevel{std::move(*kept), source.Id(), target.Id()});
        }
    }
    return true;
}

std::optional<FolderLevel> ProfileRun::TakePlannedLevel(const QByteArray& levelPrefix,
                                                        const Folder& source,
                                                        const Folder& target) {
    const auto planned = m_plannedLevels.find(levelPrefix);
    if (planned == m_plannedLevels.end()) {
        return std::nullopt;
    }
    const PlannedLevel taken = std::move(planned->second);
    m_plannedLevels.erase(planned);
    // A folder swapped for another since it was listed is read again.
    if (!taken.source || !taken.target || source.Id() != taken.source ||
        target.Id() != taken.target) {
        return std::nullopt;
    }
    return taken.level.RestoreFirstPass();
}

bool ProfileRun::ReconcileSubFolder(const QByteArray& levelPrefix, const Step& step,
                                    LevelEntry& entry, const Folder& source, const Folder& target,
                                    bool& uncertain) {
    EngineState& s = m_state;
    s.EntryName = levelPrefix + entry.name;
    // A name that cannot be paired or listed is not shown as a folder met.
    if (step.reason == Step::Reason::NamesClash || step.reason == Step::Reason::NameUnloggable) {
        ReportFailedCopy(step.ReasonText());
        return true;
    }
    s.SourceTime = step.sourceTime;
    CurrentFolder = Display(s.EntryName);
    s.TopLevel = levelPrefix.isEmpty();
    ShowFolder();
    // The other root, shown here by a bind mount, is neither walked into nor copied: the
    // tree would be copied into itself, one level deeper on every run.
    const Folder sourceChild = source.OpenChild(entry.name);
    if (IsFolder(sourceChild, m_targetRootId)) {
        ReportFailedCopy(kOtherRoot);
        return true;
    }
    if (step.action == Step::Action::LeaveAlone) {
        // A file or link of the same name on the other side, or a side that cannot be read:
        // neither is touched.
        ReportFailedCopy(step.ReasonText());
        return true;
    }

    SetReportFields(step);
    bool remains = true;
    bool onTarget = true;
    std::vector<QByteArray> leftOut;
    if (step.action == Step::Action::CopyFolder) {
        if (const platform::Result copied = CopyWhole(source, entry.name, target, leftOut)) {
            entry.target = entry.source;
            entry.copiedWhole = true;
        } else if (Terminated()) {
            return false;
        } else {
            ReportFailedCopy(CauseOf(copied));
            uncertain = true;
        }
        onTarget = m_preview || target.Status(entry.name).kind == EntryKind::Folder;
    } else if (step.action == Step::Action::Trash) {
        remains = !TrashSource(source, target, entry, uncertain);
        onTarget = false;
    }

    if (step.HasRow()) {
        AddLogRow(step);
    }
    if (s.ReversePass && remains && onTarget) {
        s.NewLog.Add(s.EntryName);
    }
    ReportLeftOut(leftOut);
    // A folder that this pass copied whole holds nothing else to do; a preview did not
    // copy it, so there is nothing to read either.
    if (step.action != Step::Action::Nothing || (m_preview && entry.copiedWhole)) {
        return true;
    }
    const Folder targetChild = target.OpenChild(entry.TargetName());
    // What cannot be seen is not missing: nothing below is copied or deleted. Nor is anything
    // below a target that is the source root.
    if (!sourceChild.IsOpen() || !targetChild.IsOpen()) {
        ReportFailedCopy(CauseOf(platform::Result::Failure(
            sourceChild.IsOpen() ? targetChild.Error() : sourceChild.Error())));
        return true;
    }
    if (IsFolder(targetChild, m_sourceRootId)) {
        ReportFailedCopy(kOtherRoot);
        return true;
    }
    return ReconcileFolder(s.EntryName + '\\', sourceChild, targetChild);
}

void ProfileRun::ReconcileFile(const QByteArray& levelPrefix, const Step& step, LevelEntry& entry,
                               const Folder& source, const Folder& target, bool& uncertain) {
    EngineState& s = m_state;
    s.EntryName = levelPrefix + entry.name;
    if (step.action == Step::Action::LeaveAlone) {
        // Neither side is touched, and the name is not listed.
        ReportFailedCopy(step.ReasonText());
        return;
    }

    SetReportFields(step);
    bool remains = true;
    bool onTarget = true;
    // After an action the entry says what the sides hold now; a failed one makes the level
    // uncertain, so the second pass reads it again. A version written here was never listed:
    // the guard refuses any further action on it in this run.
    const auto copied = [&](const platform::Result& done, SideState& written,
                            const SideState& from) {
        if (done) {
            written = from;
        } else {
            ReportFailedCopy(CauseOf(done));
            uncertain = true;
        }
        return static_cast<bool>(done);
    };
    switch (step.action) {
        case Step::Action::CopyNew:
            onTarget = copied(CopyNew(source, entry.name, target), entry.target, entry.source);
            break;
        case Step::Action::Trash:
            remains = !TrashSource(source, target, entry, uncertain);
            onTarget = false;
            break;
        case Step::Action::Replace:
            // The older side is written: the source side where it is A in the first pass.
            if (step.writesA != s.ReversePass) {
                copied(Replace(target, entry.TargetName(), source, entry.name, entry.source.listed),
                       entry.source, entry.target);
            } else {
                copied(Replace(source, entry.name, target, entry.TargetName(), entry.target.listed),
                       entry.target, entry.source);
            }
            break;
        default:
            break;
    }

    if (step.HasRow()) {
        AddLogRow(step);
    }
    if (s.ReversePass && remains && onTarget) {
        s.NewLog.Add(s.EntryName);
    }
}

bool ProfileRun::TrashSource(const Folder& source, const Folder& target, LevelEntry& entry,
                             bool& uncertain) {
    // Deleted on the other side as the listing saw it: an entry put back there since (a file
    // restored while the run goes on) makes this one no deletion to carry over.
    const bool stillGone =
        m_preview || target.Status(entry.TargetName()).kind == EntryKind::Missing;
    if (const platform::Result trashed = stillGone ? Trash(source, entry.name, entry.source.listed)
                                                   : platform::Result::Failure(EAGAIN);
        !trashed) {
        ReportFailedDelete(CauseOf(trashed));
        uncertain = true;
        return false;
    }
    entry.source = SideState();
    return true;
}

platform::Result ProfileRun::Written(const platform::Result& done, const Folder& folder) {
    if (done) {
        m_written.Note(folder);
    }
    return done;
}

platform::Result ProfileRun::CopyNew(const Folder& from, const QByteArray& name, const Folder& to) {
    if (m_preview) {
        return platform::Result::Ok();
    }
    return Written(platform::CopyEntry(from, name, to), to);
}

platform::Result ProfileRun::Replace(const Folder& from, const QByteArray& fromName,
                                     const Folder& to, const QByteArray& name,
                                     platform::Version listed) {
    if (m_preview) {
        return platform::Result::Ok();
    }
    return Written(platform::ReplaceEntry(from, fromName, to, name, listed), to);
}

platform::Result ProfileRun::CopyWhole(const Folder& from, const QByteArray& name, const Folder& to,
                                       std::vector<QByteArray>& leftOut) {
    if (m_preview) {
        return platform::Result::Ok();
    }
    return Written(platform::CopyFolder(
                       from, name, to, TakenByFolderCopy, m_targetRootId,
                       [this] { return Terminated(); }, leftOut),
                   to);
}

platform::Result ProfileRun::Trash(const Folder& folder, const QByteArray& name,
                                   platform::Version listed) {
    if (m_preview) {
        return platform::Result::Ok();
    }
    // An entry written since it was listed is not the one that was deleted on the other side.
    if (platform::Version::Of(folder.Status(name)) != listed) {
        return platform::Result::Failure(EAGAIN);
    }
    return Written(platform::MoveToTrash(folder, name), folder);
}

void ProfileRun::BeginProfile(const Folder& rootA, const Folder& rootB) {
    m_frontend.BeginProfile(m_state.ProfileName, rootA.CountSubFolders() + rootB.CountSubFolders());
}

void ProfileRun::ShowFolder() {
    m_frontend.ShowFolder(CurrentFolder, m_state.TopLevel);
}

void ProfileRun::SetReportFields(const Step& step) {
    EngineState& s = m_state;
    s.SourceTime = step.sourceTime;
    s.TargetTime = step.targetTime;
    s.ActionMark = step.Mark();
    s.IconBase = step.folder ? 0 : 1;
    // A failure reported from here to the row is this entry's.
    m_rowFailure.clear();
}

void ProfileRun::AddLogRow(const Step& step) {
    const EngineState& s = m_state;
    LogRow row;
    row.fileName = s.EntryName;
    row.action = s.ActionMark;
    const QString sourceText = s.SourceTime.Text(m_timeFormat);
    const QString targetText = s.TargetTime.Text(m_timeFormat);
    row.timeA = s.ReversePass ? targetText : sourceText;
    row.timeB = s.ReversePass ? sourceText : targetText;
    row.imageIndex = step.ImageIndex();
    if (m_explain) {
        row.reason = step.ReasonText();
    }
    row.failure = std::exchange(m_rowFailure, QString());
    m_frontend.AddLogRow(row);
}

void ProfileRun::ShowError(const QString& text, const QString& detail) {
    m_frontend.ShowMessage({text, QStringLiteral("Error!"), MessageKind::Error, Answer::Ok,
                            MessageTopic::Other, detail});
}

void ProfileRun::ReportFailedCopy(const QString& cause) {
    m_rowFailure = cause;
    ShowError(QStringLiteral("Failed to copy: ") + Display(m_state.EntryName), cause);
}

void ProfileRun::ReportLeftOut(const std::vector<QByteArray>& paths) {
    const QByteArray folder = m_state.EntryName;
    for (const QByteArray& path : paths) {
        m_state.EntryName = folder + '\\' + QByteArray(path).replace('/', '\\');
        ReportFailedCopy(QStringLiteral(
            "It was left out of the copy of its folder: a pipe, socket or device, a name that "
            "holds a backslash or a line break, or a file that changed while it was copied."));
    }
    m_state.EntryName = folder;
}

void ProfileRun::ReportFailedDelete(const QString& cause) {
    m_rowFailure = cause;
    ShowError(QStringLiteral("Failed to delete: ") + Display(m_state.EntryName), cause);
}

}  // namespace kalvex
