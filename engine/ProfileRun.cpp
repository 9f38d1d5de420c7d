#include "ProfileRun.h"

#include "Decide.h"
#include "LocalSide.h"
#include "PairStamp.h"
#include "RemoteSide.h"

#include "platform/FileOps.h"
#include "platform/SafeWrite.h"
#include "platform/TempName.h"
#include "platform/Trash.h"
#include "wire/FarLocation.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <utility>

namespace kalvex {

using platform::EntryKind;
using platform::EntryStatus;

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
bool IsFolder(const SideFolder& folder, const std::optional<platform::FolderId>& id) {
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

ProfileRun::ProfileRun(SyncFrontend& frontend, RunMode mode, StopRequest stopRequested,
                       SideOpener openSide)
    : m_frontend(frontend),
      m_preview(mode == RunMode::Preview),
      m_stopRequested(std::move(stopRequested)),
      m_openSide(
          openSide
              ? std::move(openSide)
              : [this, interactive = frontend.HasTerminal()](
                    const QString&
                        directory) { return OpenSide(directory, interactive, m_stopRequested); }),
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

    // Each side goes when the profile's run ends, and its lock with it.
    const auto closeSides = qScopeGuard([this] {
        m_a.reset();
        m_b.reset();
    });
    // One end of every copy is a descriptor of this machine.
    if (wire::FarLocation::IsFar(profile.DirA) && wire::FarLocation::IsFar(profile.DirB)) {
        ShowError(QStringLiteral("The profile \"%1\" was not run: Directory A and Directory B "
                                 "are both on other machines. One of them must be a folder of "
                                 "this machine.")
                      .arg(profile.Name));
        return false;
    }
    for (const auto& [side, directory, root] :
         {std::tuple{&m_a, &profile.DirA, &s.RootA}, std::tuple{&m_b, &profile.DirB, &s.RootB}}) {
        QString unusable;
        if (wire::FarLocation::IsFar(*directory) &&
            !wire::FarLocation::Parse(*directory, &unusable)) {
            ShowError(QStringLiteral("The profile \"%1\" was not run: the folder \"%2\" is no "
                                     "folder on another machine that Kalvex can reach: %3")
                          .arg(profile.Name, *directory, unusable));
            return false;
        }
        *side = m_openSide(*directory);
        if (!(*side)->Root().IsOpen()) {
            // A far machine given up on the way by the user is no error to report.
            if (Terminated()) {
                return false;
            }
            // A machine that cannot be reached says why; a missing folder is just missing.
            const QString lost = (*side)->Lost();
            ShowError(lost.isEmpty()
                          ? QStringLiteral("Couldn't find the parent folder:") + Display(*root)
                          : lost);
            return false;
        }
    }
    Side& a = *m_a;
    Side& b = *m_b;

    // A root inside the other would be copied into itself, one level deeper on every run.
    if (a.Contains(b) || b.Contains(a)) {
        ShowError(QStringLiteral("Directory A and Directory B must be two separate folders, "
                                 "neither inside the other.\nDirectory A: %1\nDirectory B: %2")
                      .arg(Display(s.RootA), Display(s.RootB)));
        return false;
    }

    // One run per folder pair: a second run would copy and delete under the first. A preview
    // changes nothing, so it may look at folders that a run holds.
    const bool lockedA = m_preview || a.TryLock();
    if (!lockedA || (!m_preview && !b.TryLock())) {
        ShowError(QStringLiteral("Another run is synchronizing this folder:") +
                  Display(lockedA ? s.RootB : s.RootA));
        return false;
    }

    BeginProfile();

    s.PrevLog.Clear();
    s.NewLog.Clear();
    const auto release = qScopeGuard([&s] {
        s.PrevLog.Clear();
        s.NewLog.Clear();
    });
    // A log speaks only for the pair it was written for: one of another Directory B, or of
    // another profile over the same Directory A, says nothing of what was deleted here.
    const LogLocation log(m_frontend.ProjectFileName(), b.RealPath(), SharesDirectoryA(profile));
    // Where either side treats names that differ only in letter case as one name, so does
    // the run, in both passes and in the log; a side that does so is asked about the names
    // that differ in more than ASCII letters. A preview writes nothing to find out.
    using Probe = platform::Folder::Probe;
    const Probe probe = m_preview ? Probe::ReadOnly : Probe::MayWrite;
    m_folding = {a.FoldsLetterCase(probe), b.FoldsLetterCase(probe)};
    // A root at the top of a file system (a stick, a disk) holds that file system's trash,
    // which is no entry of the user's.
    m_trashAtTop = a.IsFileSystemTop() || b.IsFileSystemTop();
    m_excludes.reset();
    if (!profile.Excludes.isEmpty()) {
        // Compiled for the pair's letter case, which only now is known.
        QString error;
        m_excludes = ExcludeFilter::Compile(profile.Excludes, m_folding.Case(), &error);
        if (!m_excludes) {
            ShowError(
                QStringLiteral("The profile \"%1\" was not run: %2").arg(profile.Name, error));
            return false;
        }
    }
    if (!TakePreviousLog(log)) {
        return false;
    }

    m_plannedLevels.clear();
    m_passedLevels.clear();
    m_failedPaths.clear();
    m_failedLevels.clear();
    m_keptFolders.clear();
    m_totals = PlanTotals();
    const auto forgetLevels = qScopeGuard([this] {
        m_plannedLevels.clear();
        m_passedLevels.clear();
        m_failedPaths.clear();
        m_failedLevels.clear();
        // What an aborted run still waits for is not reported.
        m_reports.Clear();
    });
    s.SourceRoot = s.RootA;
    s.TargetRoot = s.RootB;
    s.ReversePass = false;
    // Only a folder of this machine can show the other root.
    const bool oneMachine = a.IsLocal() && b.IsLocal();
    m_sourceRootId = oneMachine ? a.Root().Id() : std::nullopt;
    m_targetRootId = oneMachine ? b.Root().Id() : std::nullopt;
    // Both passes are decided for the whole tree before anything is touched, the second on
    // what the first would leave; what could not be planned is read again when the pass comes
    // to it. What the plan would do is weighed before it is carried out.
    QStringList warnings;
    if (!PlanFolder(QByteArray(), a.Root(), b.Root()) || !CheckPlan(warnings) ||
        !ReconcileFolder(QByteArray(), a.Root(), b.Root()) || !SettleSides()) {
        return false;
    }
    s.TargetRoot = s.RootA;
    s.SourceRoot = s.RootB;
    s.ReversePass = true;
    std::swap(m_sourceRootId, m_targetRootId);
    const QByteArray stampId = PairStamp::NewId();
    if (!m_preview) {
        s.NewLog.Begin(a, log.name, {log.partnerLine, stampId, LetterCaseField(m_folding.Case())});
        for (const QByteArray& kept : std::as_const(m_keptFolders)) {
            s.NewLog.Add(kept);
        }
        m_keptFolders.clear();
    }
    if (!ReconcileFolder(QByteArray(), b.Root(), a.Root()) || !SettleSides()) {
        return false;
    }
    if (m_preview) {
        for (const QString& warning : std::as_const(warnings)) {
            m_frontend.ShowWarning(warning);
        }
        return true;
    }
    WriteNewLog(log, stampId);
    return true;
}

std::unique_ptr<Side> ProfileRun::OpenSide(const QString& directory, bool interactive,
                                           platform::StopRequest stopRequested) {
    if (wire::FarLocation::IsFar(directory)) {
        if (const std::optional<wire::FarLocation> far =
                wire::FarLocation::Parse(directory, nullptr)) {
            return RemoteSide::Connect(*far, directory, interactive, std::move(stopRequested));
        }
    }
    // An empty folder path would name the root of the file system: it counts as missing.
    return std::make_unique<LocalSide>(directory.isEmpty() ? QByteArray()
                                                           : QFile::encodeName(directory) + '/');
}

bool ProfileRun::TakePreviousLog(const LogLocation& log) {
    EngineState& s = m_state;
    const bool loaded = s.PrevLog.Load(*m_a, *m_b, log, m_folding.Case());
    m_lastRunEnded = s.PrevLog.Header().ended;
    if (!loaded) {
        // Without a log nothing is deleted; a preview shows just that, without asking.
        const EngineMessage question{
            QStringLiteral("Couldn't find the previous log file.\nTherefore, no files or "
                           "folders will be deleted.\n\nDo you want to continue?"),
            QStringLiteral("Confirmation"),
            MessageKind::Question,
            Answer::Yes,
            MessageTopic::MissingLog,
            {},
            AskingProfile()};
        return m_preview || m_frontend.ShowMessage(question) != Answer::No;
    }
    return true;
}

bool ProfileRun::CheckPlan(QStringList& previewWarnings) {
    const EngineState& s = m_state;
    const auto question = [this](const QString& text, MessageTopic topic) {
        return EngineMessage{text + QStringLiteral("\n\nDo you want to continue?"),
                             QStringLiteral("Confirmation"),
                             MessageKind::Question,
                             Answer::No,
                             topic,
                             {},
                             AskingProfile()};
    };
    // The guards' questions: asked in a run, a warning in a preview.
    const auto guard = [&](const QString& text, MessageTopic topic) {
        return Confirm(
            question(text, topic),
            QStringLiteral("Warning: ") + text + QStringLiteral(" A run would ask first."),
            previewWarnings);
    };
    // An unplugged drive or an empty mount point looks like everything was deleted there.
    if (const std::optional<EmptySide> side = FindEmptySide()) {
        const QString warning = QStringLiteral(
                                    "Warning: the folder %1 is empty, but the previous run "
                                    "left %2 entries in it. A run would ask first; the rows "
                                    "show what Yes would do: delete them from %3.")
                                    .arg(side->empty)
                                    .arg(s.PrevLog.Count())
                                    .arg(side->other);
        const EngineMessage asked = question(
            QStringLiteral("The folder %1 is empty, but the previous run left %2 entries in "
                           "it.\nIf you go on, everything listed in the log file will be "
                           "deleted from the other folder, %3.")
                .arg(side->empty)
                .arg(s.PrevLog.Count())
                .arg(side->other),
            MessageTopic::EmptySide);
        // One question about the deletions is enough.
        return Confirm(asked, warning, previewWarnings);
    }
    // A disk swapped for another, or a folder renamed, looks like a mass deletion.
    for (const auto& [side, deleted] :
         {std::pair{&s.RootA, m_totals.A().deleted}, std::pair{&s.RootB, m_totals.B().deleted}}) {
        if (!PlanTotals::DeletesTooMany(deleted, s.PrevLog.Count(),
                                        m_frontend.MaxDeletePercent())) {
            continue;
        }
        const QString text =
            QStringLiteral(
                "This run would delete %1 of the %2 entries that the previous run "
                "left, from %3.\nIt may be a mistake: a disk swapped for another, or "
                "a folder renamed or moved.")
                .arg(deleted)
                .arg(s.PrevLog.Count())
                .arg(Display(*side));
        if (!guard(text, MessageTopic::MassDeletion)) {
            return false;
        }
    }
    // A FAT drive read in another time zone, or across a change of daylight saving time,
    // shows every file shifted: newer-wins would overwrite one whole side.
    if (const std::optional<std::int64_t> shift = m_totals.ClockShift();
        shift && !m_frontend.AllowsTimeShift()) {
        const QString text =
            QStringLiteral(
                "%1 files would be replaced whose times on %2 are %3 %4 than on "
                "%5, with equal sizes.\nIt may be a clock shift, not a change: a "
                "FAT drive read in another time zone, or after a change of daylight "
                "saving time.")
                .arg(m_totals.Replaced())
                .arg(Display(s.RootA))
                .arg(ShiftText(*shift))
                .arg(*shift > 0 ? QStringLiteral("later") : QStringLiteral("earlier"))
                .arg(Display(s.RootB));
        if (!guard(text, MessageTopic::ClockShift)) {
            return false;
        }
    }
    if (const QString full = FindFullDisk(); !full.isEmpty()) {
        if (m_preview) {
            previewWarnings << QStringLiteral("Warning: ") + full;
            return true;
        }
        ShowError(full);
        return false;
    }
    return true;
}

QString ProfileRun::AskingProfile() const {
    const EngineState& s = m_state;
    return QStringLiteral("Profile: %1\nDirectory A: %2\nDirectory B: %3")
        .arg(s.ProfileName, Display(s.RootA), Display(s.RootB));
}

bool ProfileRun::Confirm(const EngineMessage& question, const QString& warning,
                         QStringList& previewWarnings) {
    if (m_preview) {
        previewWarnings << warning;
        return true;
    }
    return m_frontend.ShowMessage(question) == Answer::Yes;
}

QString ProfileRun::FindFullDisk() const {
    // Room is asked of each file system once: both folders may share one, when they are of
    // one machine.
    const std::optional<platform::SpaceInfo> spaceA = m_a->Space();
    const std::optional<platform::SpaceInfo> spaceB = m_b->Space();
    const bool shared =
        spaceA && spaceB && spaceA->device == spaceB->device && m_a->IsLocal() && m_b->IsLocal();
    const auto check = [](const QByteArray& root, const std::optional<platform::SpaceInfo>& space,
                          qint64 needed) -> QString {
        // A margin for what the estimate misses: folders, the log, the file system's own.
        const qint64 margin = space ? std::min<qint64>(space->total / 100, 64 << 20) : 0;
        if (!space || needed == 0 || needed + margin <= space->available) {
            return {};
        }
        const auto mib = [](qint64 bytes) {
            return QString::number(static_cast<double>(bytes) / (1 << 20), 'f', 1);
        };
        return QStringLiteral(
                   "There is not enough free space for this run on the disk of "
                   "%1: it needs about %2 MiB, and %3 MiB are free.")
            .arg(Display(root), mib(needed + margin), mib(space->available));
    };
    if (shared) {
        return check(m_state.RootA, spaceA, m_totals.A().written + m_totals.B().written);
    }
    QString full = check(m_state.RootA, spaceA, m_totals.A().written);
    return full.isEmpty() ? check(m_state.RootB, spaceB, m_totals.B().written) : full;
}

bool ProfileRun::SharesDirectoryA(const Profile& profile) {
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
        if (m_a->IsAt(row->DirA)) {
            return true;
        }
    }
    return false;
}

std::optional<ProfileRun::EmptySide> ProfileRun::FindEmptySide() const {
    const EngineState& s = m_state;
    if (s.PrevLog.Count() == 0) {
        return std::nullopt;
    }
    // The log file, leftovers of safe writes and the trash of a stick are no user's entries,
    // nor is what the profile's patterns leave out (as a file or as a folder: only the name
    // is known here, and a side that looks empty asks rather than deletes).
    const bool trashAtTop = m_trashAtTop;
    const std::optional<ExcludeFilter::Level> excludes = ExcludesAt({});
    const auto userEntry = [trashAtTop, &excludes](QByteArrayView name) {
        return !IsLogFilePath(name) && !platform::IsTempName(name) &&
               !(trashAtTop && platform::IsTopTrashName(name)) &&
               !(excludes && (excludes->Excludes(name, false) || excludes->Excludes(name, true)));
    };
    const bool aHolds = m_a->AnyName(userEntry);
    const bool bHolds = m_b->AnyName(userEntry);
    if (aHolds == bHolds) {
        return std::nullopt;
    }
    return EmptySide{Display(aHolds ? s.RootB : s.RootA), Display(aHolds ? s.RootA : s.RootB)};
}

void ProfileRun::WriteNewLog(const LogLocation& log, const QByteArray& stampId) {
    Side& a = *m_a;
    Side& b = *m_b;
    // Every change of this run is older than its end: a change made later is the user's.
    m_state.NewLog.End(platform::FileClockNow());
    // B's stamp first: a log whose id B lacks counts as none, so a run that ends between the
    // two costs a question, never a deletion. The id of the log taken over goes: that log,
    // restored from a backup say, no longer speaks for B.
    PairStamp stamp;
    stamp.Load(b, log.stampName);
    if (stamp.Write(b, log.stampName, m_state.PrevLog.Header().stampId, stampId)) {
        b.Wrote(b.Root());
    }
    // What the log lists is on the disk before the log says so.
    const bool flushedA = static_cast<bool>(a.Flush());
    const bool flushedB = static_cast<bool>(b.Flush());
    if (!flushedA || !flushedB || !m_state.NewLog.Commit()) {
        // The old log no longer describes the folders: a later run must ask rather than
        // delete by it. A log that cannot be written is otherwise not reported.
        m_state.NewLog.Clear();
        static_cast<void>(a.RemoveOwnFile(log.name));
    }
    // Only one log may speak for the pair: an older one under its other name would, once
    // the profiles over this Directory A change, tell of deletions long past.
    if (IsLogFor(a, log.otherName, log.partnerLine)) {
        // One that stays is found again, and removed, by the next run.
        static_cast<void>(a.RemoveOwnFile(log.otherName));
    }
}

bool ProfileRun::ReconcileFolder(const QByteArray& levelPrefix, const SideFolder& source,
                                 const SideFolder& target) {
    // Abort is looked at before each level as well as before each file, and while a large
    // level is listed: a tree of folders alone holds no file to look at it before.
    if (Terminated() || SideLost()) {
        return false;
    }
    EngineState& s = m_state;
    // The first pass takes the level it planned; the second takes it as the first pass's
    // actions left it. Neither reads both sides again.
    FolderLevel level;
    if (std::optional<FolderLevel> kept = TakeLevel(
            s.ReversePass ? m_passedLevels : m_plannedLevels, levelPrefix, source, target)) {
        level = std::move(*kept);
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

    const std::optional<ExcludeFilter::Level> excludes = ExcludesAt(levelPrefix);
    const PassContext pass{s.ReversePass, m_trashAtTop, s.PrevLog, m_lastRunEnded,
                           excludes ? &*excludes : nullptr};
    for (LevelEntry& entry : level.entries) {
        if (s.ReversePass && !m_failedPaths.empty() &&
            (m_failedPaths.contains(levelPrefix + entry.name) ||
             m_failedPaths.contains(levelPrefix + entry.TargetName()))) {
            // Nothing further happens to it in this run; it is listed where both sides hold it.
            if (entry.source.kind == entry.target.kind && entry.source.kind != EntryKind::Missing &&
                !entry.clash) {
                s.NewLog.Add(levelPrefix + entry.name);
            }
            continue;
        }
        const Step step = Decide(entry, levelPrefix, pass);
        if (step.action == Step::Action::Ignore) {
            if (step.reason == Step::Reason::Excluded && m_explain) {
                NoteExcluded(levelPrefix, entry, step);
            }
            continue;
        }
        if (step.action == Step::Action::TrashLeftover) {
            // Left behind by a run that ended in the middle of a copy.
            if (!m_preview) {
                // Not the user's entry, so nothing to report: one that stays is taken by the
                // next run.
                SourceSide().TrashLeftover(source, entry.name);
            }
            continue;
        }
        if (step.folder) {
            if (!ReconcileSubFolder(levelPrefix, step, entry, source, target)) {
                return false;
            }
        } else if (Terminated() || SideLost()) {
            return false;
        } else {
            ReconcileFile(levelPrefix, step, entry, source, target);
        }
    }
    // A level where an action failed is not as the plan would leave it: the second pass
    // reads it again, and leaves alone what failed. An action that fails after its level was
    // kept drops it (Finish).
    if (!s.ReversePass && level.complete && !m_failedLevels.contains(levelPrefix)) {
        if (std::optional<KeptLevel> kept = KeptLevel::Keep(level, m_lastRunEnded)) {
            m_passedLevels.emplace(levelPrefix,
                                   KeptFolders{std::move(*kept), source.Id(), target.Id()});
        }
    }
    return true;
}

bool ProfileRun::PlanFolder(const QByteArray& levelPrefix, const SideFolder& source,
                            const SideFolder& target) {
    if (Terminated() || SideLost()) {
        return false;
    }
    FolderLevel level;
    if (const platform::Result read =
            ReadLevel(source, target, m_folding, m_lister, level, m_stopRequested);
        !read) {
        return read.Error() != ECANCELED && !SideLost();
    }
    const std::optional<ExcludeFilter::Level> excludes = ExcludesAt(levelPrefix);
    const ExcludeFilter::Level* const leftOut = excludes ? &*excludes : nullptr;
    const PassContext first{false, m_trashAtTop, m_state.PrevLog, m_lastRunEnded, leftOut};
    const PassContext second{true, m_trashAtTop, m_state.PrevLog, m_lastRunEnded, leftOut};
    // A folder that a step deletes or copies whole is looked into: what it holds counts, and
    // a change below it since the last run outweighs its deletion.
    const auto whole = [](const Step& step) {
        return step.folder &&
               (step.action == Step::Action::Trash || step.action == Step::Action::CopyFolder);
    };
    std::vector<KeptLevel::Listed> listed;
    for (std::size_t index = 0; index < level.entries.size(); ++index) {
        LevelEntry& entry = level.entries[index];
        Step step = Decide(entry, levelPrefix, first);
        Below belowA;
        if (whole(step)) {
            const std::optional<Below> below = LookBelow(source, levelPrefix, entry.name);
            if (!below) {
                return false;
            }
            belowA = *below;
            entry.source.changed = std::max(entry.source.changed, below->changed);
            step = Decide(entry, levelPrefix, first);
        }
        m_totals.Add(step, entry, belowA);
        // The second pass, on what the first would leave.
        LevelEntry after = entry;
        Apply(step, after);
        LevelEntry reversed = Reversed(std::move(after));
        Step back = Decide(reversed, levelPrefix, second);
        Below belowB;
        if (whole(back)) {
            const std::optional<Below> below = LookBelow(target, levelPrefix, entry.TargetName());
            if (!below) {
                return false;
            }
            belowB = *below;
            entry.target.changed = std::max(entry.target.changed, below->changed);
            reversed.source.changed = entry.target.changed;
            back = Decide(reversed, levelPrefix, second);
        }
        m_totals.Add(back, reversed, belowB);

        if (step.action == Step::Action::Replace || step.action == Step::Action::Trash) {
            listed.push_back(
                {static_cast<std::uint32_t>(index), entry.source.listed, entry.target.listed});
        }
        if (!step.folder || step.action != Step::Action::Nothing) {
            continue;
        }
        const std::unique_ptr<SideFolder> sourceChild = source.OpenChild(entry.name);
        const std::unique_ptr<SideFolder> targetChild = target.OpenChild(entry.TargetName());
        // What cannot be opened, or is the other root, is met again by the pass itself.
        if (sourceChild->IsOpen() && targetChild->IsOpen() &&
            !IsFolder(*sourceChild, m_targetRootId) && !IsFolder(*targetChild, m_sourceRootId) &&
            !PlanFolder(levelPrefix + entry.name + '\\', *sourceChild, *targetChild)) {
            return false;
        }
    }
    if (level.complete) {
        if (std::optional<KeptLevel> kept =
                KeptLevel::Keep(level, m_lastRunEnded, std::move(listed))) {
            m_plannedLevels.emplace(levelPrefix,
                                    KeptFolders{std::move(*kept), source.Id(), target.Id()});
        }
    }
    return true;
}

std::optional<Below> ProfileRun::LookBelow(const SideFolder& folder, const QByteArray& levelPrefix,
                                           const QByteArray& name) {
    Below below;
    // Depth first, one open folder a level: a deep tree holds no more than its depth open.
    struct Open {
        std::unique_ptr<SideFolder> folder;
        QByteArray prefix;             // of the level it holds
        std::vector<QByteArray> next;  // its sub-folders still to look into
    };
    std::vector<Open> path;
    const auto enter = [&](std::unique_ptr<SideFolder> opened, QByteArray prefix) -> bool {
        std::vector<platform::DirEntry> entries;
        if (const platform::Result read = opened->List(entries, m_stopRequested); !read) {
            return read.Error() != ECANCELED;  // what cannot be read is met again by the step
        }
        const std::optional<ExcludeFilter::Level> excludes = ExcludesAt(prefix);
        std::vector<QByteArray> folders;
        bool keeps = false;
        for (const platform::DirEntry& entry : entries) {
            const bool isFolder = entry.status.kind == EntryKind::Folder;
            if (excludes && excludes->Excludes(entry.name, isFolder)) {
                keeps = true;
                continue;
            }
            const SideState state = SideState::Of(entry.status);
            ++below.entries;
            below.bytes += state.size;
            below.changed = std::max(below.changed, state.changed);
            if (isFolder) {
                folders.push_back(entry.name);
            }
        }
        if (keeps) {
            below.keeping.push_back(prefix.chopped(1));
        }
        // Taken from the back, so in the order of names: the order in which a side on another
        // machine lists its tree ahead.
        std::reverse(folders.begin(), folders.end());
        path.push_back({std::move(opened), std::move(prefix), std::move(folders)});
        return true;
    };
    if (std::unique_ptr<SideFolder> top = folder.OpenChild(name);
        top->IsOpen() && !enter(std::move(top), levelPrefix + name + '\\')) {
        return std::nullopt;
    }
    while (!path.empty()) {
        if (Terminated()) {
            return std::nullopt;
        }
        Open& last = path.back();
        if (last.next.empty()) {
            path.pop_back();
            continue;
        }
        const QByteArray next = std::move(last.next.back());
        last.next.pop_back();
        if (std::unique_ptr<SideFolder> child = last.folder->OpenChild(next);
            child->IsOpen() && !enter(std::move(child), last.prefix + next + '\\')) {
            return std::nullopt;
        }
    }
    return below;
}

void ProfileRun::NoteExcluded(const QByteArray& levelPrefix, const LevelEntry& entry,
                              const Step& step) {
    const EngineState& s = m_state;
    // Once, in the pass that would have acted: the second pass only for what A lacks.
    if (s.ReversePass && entry.target.kind != EntryKind::Missing) {
        return;
    }
    const Step unfiltered =
        Decide(entry, levelPrefix, {s.ReversePass, m_trashAtTop, s.PrevLog, m_lastRunEnded});
    if (unfiltered.HasRow() || unfiltered.action == Step::Action::LeaveAlone) {
        m_reports.Add([this, path = levelPrefix + entry.name, reason = step.ReasonText()] {
            m_frontend.NoteExcluded(path, reason);
        });
    }
}

std::optional<ExcludeFilter::Level> ProfileRun::ExcludesAt(QByteArrayView levelPrefix) const {
    if (!m_excludes) {
        return std::nullopt;
    }
    return m_excludes->ForLevel(levelPrefix);
}

platform::Result ProfileRun::EmptyFolder(const SideFolder& parent, const QByteArray& levelPrefix,
                                         const QByteArray& name,
                                         const std::vector<QByteArray>& keeping) {
    const std::unique_ptr<SideFolder> folder = parent.OpenChild(name);
    if (!folder->IsOpen()) {
        return platform::Result::Failure(folder->Error());
    }
    std::vector<platform::DirEntry> entries;
    if (const platform::Result listed = folder->List(entries, m_stopRequested); !listed) {
        return listed;
    }
    const QByteArray prefix = levelPrefix + name + '\\';
    const std::optional<ExcludeFilter::Level> excludes = ExcludesAt(prefix);
    // A sub-folder keeps something when it is one that holds it, or lies above one.
    const auto keepsSome = [&keeping](const QByteArray& path) {
        const QByteArray below = path + '\\';
        const auto next = std::lower_bound(keeping.begin(), keeping.end(), below);
        return std::binary_search(keeping.begin(), keeping.end(), path) ||
               (next != keeping.end() && next->startsWith(below));
    };
    platform::Result emptied = platform::Result::Ok();
    for (const platform::DirEntry& entry : entries) {
        const bool isFolder = entry.status.kind == EntryKind::Folder;
        if (excludes && excludes->Excludes(entry.name, isFolder)) {
            continue;
        }
        const platform::Result gone =
            isFolder && keepsSome(prefix + entry.name)
                ? EmptyFolder(*folder, prefix, entry.name, keeping)
                : TrashNow(SourceSide(), *folder, entry.name, platform::Version::Of(entry.status));
        if (emptied && !gone) {
            emptied = gone;
        }
    }
    return emptied;
}

std::optional<FolderLevel> ProfileRun::TakeLevel(KeptLevels& levels, const QByteArray& levelPrefix,
                                                 const SideFolder& source,
                                                 const SideFolder& target) {
    const auto found = levels.find(levelPrefix);
    if (found == levels.end()) {
        return std::nullopt;
    }
    const KeptFolders taken = std::move(found->second);
    levels.erase(found);
    // A folder swapped for another since it was listed is read again.
    const bool reverse = m_state.ReversePass;
    const SideFolder& a = reverse ? target : source;
    const SideFolder& b = reverse ? source : target;
    if (!taken.a || !taken.b || a.Id() != taken.a || b.Id() != taken.b) {
        return std::nullopt;
    }
    return reverse ? taken.level.Restore() : taken.level.RestoreFirstPass();
}

bool ProfileRun::ReconcileSubFolder(const QByteArray& levelPrefix, const Step& step,
                                    LevelEntry& entry, const SideFolder& source,
                                    const SideFolder& target) {
    EngineState& s = m_state;
    s.EntryName = levelPrefix + entry.name;
    // A name that cannot be paired or listed is not shown as a folder met.
    if (step.reason == Step::Reason::NamesClash || step.reason == Step::Reason::NameUnloggable) {
        ReportRefused(step);
        return true;
    }
    s.SourceTime = step.sourceTime;
    CurrentFolder = Display(s.EntryName);
    s.TopLevel = levelPrefix.isEmpty();
    ShowFolder();
    // The other root, shown here by a bind mount, is neither walked into nor copied: the
    // tree would be copied into itself, one level deeper on every run.
    const std::unique_ptr<SideFolder> sourceChild = source.OpenChild(entry.name);
    if (IsFolder(*sourceChild, m_targetRootId)) {
        ReportFailedCopy(kOtherRoot);
        return true;
    }
    if (step.action == Step::Action::LeaveAlone) {
        // A file or link of the same name on the other side, or a side that cannot be read:
        // neither is touched.
        ReportRefused(step);
        return true;
    }

    if (step.action == Step::Action::CopyFolder) {
        const Outcome outcome = OutcomeOf(levelPrefix, step, entry, false);
        m_copyAborted = false;
        CopyWhole(source, levelPrefix, entry.name, target,
                  [this, outcome](const platform::Result& copied,
                                  const std::vector<QByteArray>& leftOut) {
                      // An aborted run says no more of what it left undone.
                      if (!copied && Terminated()) {
                          m_copyAborted = true;
                      } else {
                          Finish(outcome, copied, leftOut);
                      }
                  });
        Apply(step, entry);
        return !m_copyAborted;
    }
    if (step.action == Step::Action::Trash) {
        TrashSource(levelPrefix, step, source, target, entry);
        return true;
    }
    Finish(OutcomeOf(levelPrefix, step, entry, false), platform::Result::Ok(), {});
    // A preview did not copy a folder that it copies whole, so there is nothing to read.
    if (m_preview && entry.copiedWhole) {
        return true;
    }
    const std::unique_ptr<SideFolder> targetChild = target.OpenChild(entry.TargetName());
    // What cannot be seen is not missing: nothing below is copied or deleted. Nor is anything
    // below a target that is the source root.
    if (!sourceChild->IsOpen() || !targetChild->IsOpen()) {
        ReportFailedCopy(CauseOf(platform::Result::Failure(
            sourceChild->IsOpen() ? targetChild->Error() : sourceChild->Error())));
        return true;
    }
    if (IsFolder(*targetChild, m_sourceRootId)) {
        ReportFailedCopy(kOtherRoot);
        return true;
    }
    return ReconcileFolder(s.EntryName + '\\', *sourceChild, *targetChild);
}

void ProfileRun::ReconcileFile(const QByteArray& levelPrefix, const Step& step, LevelEntry& entry,
                               const SideFolder& source, const SideFolder& target) {
    EngineState& s = m_state;
    s.EntryName = levelPrefix + entry.name;
    if (step.action == Step::Action::LeaveAlone) {
        // Neither side is touched, and the name is not listed.
        ReportRefused(step);
        return;
    }
    if (step.action == Step::Action::Trash) {
        TrashSource(levelPrefix, step, source, target, entry);
        return;
    }
    if (step.action == Step::Action::Nothing) {
        // Most entries of most runs: reported at once, without an action to wait for.
        SetReportFields(step);
        if (step.HasRow()) {
            AddLogRow(step);
        }
        if (s.ReversePass && entry.source.kind != EntryKind::Missing &&
            entry.target.kind == entry.source.kind) {
            s.NewLog.Add(s.EntryName);
        }
        return;
    }
    // A version written here was never listed: the guard refuses any further action on it in
    // this run.
    const Outcome outcome = OutcomeOf(levelPrefix, step, entry, false);
    Done finish = [this, outcome](const platform::Result& done) { Finish(outcome, done, {}); };
    switch (step.action) {
        case Step::Action::CopyNew:
            CopyNew(source, entry.name, entry.source.listed, target, std::move(finish));
            break;
        case Step::Action::Replace:
            // The older side is written: the source side where it is A in the first pass.
            if (step.writesA != s.ReversePass) {
                Replace(false, target, entry.TargetName(), entry.target.listed, source, entry.name,
                        entry.source.listed, std::move(finish));
            } else {
                Replace(true, source, entry.name, entry.source.listed, target, entry.TargetName(),
                        entry.target.listed, std::move(finish));
            }
            break;
        default:
            finish(platform::Result::Ok());
            break;
    }
    // The level is kept as the action leaves it; a failure drops it (Finish).
    Apply(step, entry);
}

ProfileRun::Outcome ProfileRun::OutcomeOf(const QByteArray& levelPrefix, const Step& step,
                                          const LevelEntry& entry, bool deletes) const {
    // The new log lists a name that both sides hold alike once the step is done; after a
    // failed one, as they were.
    const auto listed = [this](const LevelEntry& state) {
        return m_state.ReversePass && state.source.kind != EntryKind::Missing &&
               state.target.kind == state.source.kind;
    };
    LevelEntry after = entry;
    Apply(step, after);
    return {levelPrefix, levelPrefix + entry.name, step, deletes, listed(after), listed(entry)};
}

void ProfileRun::Finish(const Outcome& outcome, const platform::Result& done,
                        const std::vector<QByteArray>& leftOut) {
    EngineState& s = m_state;
    s.EntryName = outcome.path;
    SetReportFields(outcome.step);
    if (!done) {
        if (outcome.deletes) {
            ReportFailedDelete(CauseOf(done));
        } else {
            ReportFailedCopy(CauseOf(done));
        }
        // Nothing further happens to it in this run, and its level is read again by the second
        // pass.
        if (!s.ReversePass) {
            m_failedPaths.insert(outcome.path);
            m_failedLevels.insert(outcome.levelPrefix);
            m_passedLevels.erase(outcome.levelPrefix);
        }
    }
    if (outcome.step.HasRow()) {
        AddLogRow(outcome.step);
    }
    if (done ? outcome.listedIfDone : outcome.listedIfFailed) {
        s.NewLog.Add(outcome.path);
    }
    ReportLeftOut(leftOut);
}

void ProfileRun::TrashSource(const QByteArray& levelPrefix, const Step& step,
                             const SideFolder& source, const SideFolder& target,
                             LevelEntry& entry) {
    const Outcome outcome = OutcomeOf(levelPrefix, step, entry, true);
    // Deleted on the other side as the listing saw it: an entry put back there since (a file
    // restored while the run goes on) makes this one no deletion to carry over. A far side is
    // asked along with the other actions, and the entry here goes once it has answered.
    if (!m_preview && !TargetSide().IsLocal() && SourceSide().IsLocal() &&
        !(m_excludes && entry.source.kind == EntryKind::Folder)) {
        auto folder = std::make_shared<const LocalFolder>(source.Local()->OpenChild("."));
        TargetSide().Absent(
            target, entry.TargetName(),
            Reported([this, outcome, folder, name = entry.name,
                      listed = entry.source.listed](const platform::Result& absent) {
                if (!absent) {
                    Finish(outcome, absent, {});
                    return;
                }
                // Of this machine: answered at once, within the far side's answer.
                Side& side = SourceSide();
                side.Wrote(*folder);
                side.Trash(*folder, name, listed,
                           [this, outcome](const platform::Result& r) { Finish(outcome, r, {}); });
            }));
        Apply(step, entry);
        return;
    }
    const bool stillGone =
        m_preview || target.Status(entry.TargetName()).kind == EntryKind::Missing;
    if (!stillGone) {
        Finish(outcome, platform::Result::Failure(EAGAIN), {});
        return;
    }
    if (!m_preview && m_excludes && entry.source.kind == EntryKind::Folder) {
        // What the patterns leave out stays, with the folders that hold it; the folder stays
        // listed, so that the next run does not take it for new.
        if (std::optional<Below> below = LookBelow(source, levelPrefix, entry.name);
            below && !below->keeping.empty()) {
            std::sort(below->keeping.begin(), below->keeping.end());
            const platform::Result emptied =
                EmptyFolder(source, levelPrefix, entry.name, below->keeping);
            if (emptied) {
                if (m_state.ReversePass) {
                    m_state.NewLog.Add(outcome.path);
                } else {
                    m_keptFolders.push_back(outcome.path);
                }
            }
            Finish({outcome.levelPrefix, outcome.path, step, true, false, false}, emptied, {});
            return;
        }
    }
    Trash(SourceSide(), source, entry.name, entry.source.listed,
          [this, outcome](const platform::Result& trashed) { Finish(outcome, trashed, {}); });
    Apply(step, entry);
}

Done ProfileRun::Reported(Done finish) {
    // What the action reports waits for the reports of those asked before it.
    const ReportQueue::Ticket ticket = m_reports.Keep();
    return [this, ticket, finish = std::move(finish)](const platform::Result& result) {
        m_reports.Answer(ticket, [&] { finish(result); });
    };
}

void ProfileRun::Carry(Side& fromSide, const SideFolder& from, const QByteArray& fromName,
                       std::optional<platform::Version> fromListed, Side& toSide,
                       const SideFolder& to, const QByteArray& toName, const TransferAction& act) {
    // Two sides of other machines are never paired, so one end is of this machine.
    const bool byTarget = !toSide.IsLocal() || fromSide.IsLocal();
    Side& carrier = byTarget ? toSide : fromSide;
    const Transfer transfer =
        byTarget ? Transfer{true, to, toName, *from.Local(), fromName, fromListed}
                 : Transfer{false, from, fromName, *to.Local(), toName, fromListed};
    // Noted before it is written: the folder may be gone by the time the action answers.
    toSide.Wrote(to);
    act(carrier, transfer);
}

void ProfileRun::CopyNew(const SideFolder& from, const QByteArray& name,
                         platform::Version fromListed, const SideFolder& to, Done finish) {
    if (m_preview) {
        finish(platform::Result::Ok());
        return;
    }
    Carry(SourceSide(), from, name, fromListed, TargetSide(), to, name,
          [&](Side& carrier, const Transfer& transfer) {
              carrier.CopyNew(transfer, Reported(std::move(finish)));
          });
}

void ProfileRun::Replace(bool fromSource, const SideFolder& from, const QByteArray& fromName,
                         platform::Version fromListed, const SideFolder& to, const QByteArray& name,
                         platform::Version listed, Done finish) {
    if (m_preview) {
        finish(platform::Result::Ok());
        return;
    }
    Carry(fromSource ? SourceSide() : TargetSide(), from, fromName, fromListed,
          fromSource ? TargetSide() : SourceSide(), to, name,
          [&](Side& carrier, const Transfer& transfer) {
              carrier.Replace(transfer, listed, Reported(std::move(finish)));
          });
}

void ProfileRun::CopyWhole(const SideFolder& from, const QByteArray& levelPrefix,
                           const QByteArray& name, const SideFolder& to, FolderDone finish) {
    if (m_preview) {
        finish(platform::Result::Ok(), {});
        return;
    }
    FolderCopy how{TakenByFolderCopy, {}, m_targetRootId};
    if (m_excludes) {
        // Called from the copy's helper threads: the compiled patterns are shared, not changed.
        const QByteArray copied = levelPrefix + name;
        how.skip = [filter = *m_excludes, copied](const QByteArrayList& folders,
                                                  const QByteArray& entry,
                                                  const EntryStatus& status) {
            QByteArray path = copied;
            for (const QByteArray& folder : folders) {
                path += '\\' + folder;
            }
            path += '\\' + entry;
            return filter.ExcludesPath(path, status.kind == EntryKind::Folder) != nullptr;
        };
    }
    // The paths left out come with the answer.
    auto leftOut = std::make_shared<std::vector<QByteArray>>();
    Done reported = Reported(
        [finish = std::move(finish), leftOut](const platform::Result& r) { finish(r, *leftOut); });
    Carry(SourceSide(), from, name, std::nullopt, TargetSide(), to, name,
          [&](Side& carrier, const Transfer& transfer) {
              carrier.CopyFolder(
                  transfer, how, [this] { return Terminated(); },
                  [leftOut, reported = std::move(reported)](const platform::Result& result,
                                                            std::vector<QByteArray> left) {
                      *leftOut = std::move(left);
                      reported(result);
                  });
          });
}

void ProfileRun::Trash(Side& side, const SideFolder& folder, const QByteArray& name,
                       platform::Version listed, Done finish) {
    if (m_preview) {
        finish(platform::Result::Ok());
        return;
    }
    side.Wrote(folder);
    side.Trash(folder, name, listed, Reported(std::move(finish)));
}

platform::Result ProfileRun::TrashNow(Side& side, const SideFolder& folder, const QByteArray& name,
                                      platform::Version listed) {
    side.Wrote(folder);
    std::optional<platform::Result> answer;
    side.Trash(folder, name, listed,
               [&answer](const platform::Result& result) { answer = result; });
    if (!answer && !side.Settle(m_stopRequested)) {
        return platform::Result::Failure(ECANCELED);
    }
    return answer.value_or(platform::Result::Failure(ECANCELED));
}

bool ProfileRun::SettleSides() {
    return m_a->Settle(m_stopRequested) && m_b->Settle(m_stopRequested) && !SideLost();
}

bool ProfileRun::SideLost() {
    for (const Side* side : {m_a.get(), m_b.get()}) {
        if (const QString lost = side->Lost(); !lost.isEmpty()) {
            // What was in flight is not reported one by one: none of it can be known done.
            // An abort gives the connection up itself, and says nothing of it.
            m_reports.Clear();
            if (!Terminated()) {
                ShowError(lost);
            }
            return true;
        }
    }
    return false;
}

void ProfileRun::BeginProfile() {
    m_frontend.BeginProfile(m_state.ProfileName, m_a->CountSubFolders() + m_b->CountSubFolders());
}

void ProfileRun::ShowFolder() {
    m_reports.Add([this, folder = CurrentFolder, topLevel = m_state.TopLevel] {
        m_frontend.ShowFolder(folder, topLevel);
    });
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
    if (row.failure.isEmpty()) {
        row.conflict = step.ConflictText();
    }
    m_reports.Add([this, row = std::move(row)] { m_frontend.AddLogRow(row); });
}

void ProfileRun::ReportRefused(const Step& step) {
    SetReportFields(step);
    // No action was taken: the row shows the entry and why, marked as failed.
    m_state.ActionMark.clear();
    ReportFailedCopy(step.ReasonText());
    AddLogRow(step);
}

void ProfileRun::ShowError(const QString& text, const QString& detail) {
    m_reports.Add([this, text, detail] {
        m_frontend.ShowMessage({text, QStringLiteral("Error!"), MessageKind::Error, Answer::Ok,
                                MessageTopic::Other, detail});
    });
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
