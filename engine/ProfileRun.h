#pragma once

#include "EngineState.h"
#include "ExcludeFilter.h"
#include "FolderLevel.h"
#include "PlanTotals.h"
#include "ReportQueue.h"
#include "Side.h"
#include "Step.h"
#include "SyncFrontend.h"

#include "platform/FileTime.h"
#include "platform/Folder.h"
#include "platform/HelperThread.h"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kalvex {

// One profile run: checks both folders, reads the previous log, makes the pass from A to B
// and the pass from B to A, and writes the new log. A plain object on the thread that calls
// Run: the worker makes one for each profile it runs, and tests drive one directly. Abort is
// `stopRequested`, looked at before each file.
class ProfileRun {
public:
    using StopRequest = std::function<bool()>;
    // Opens the side of a folder as a profile row names it; its root is not open when the
    // folder is missing.
    using SideOpener = std::function<std::unique_ptr<Side>(const QString& directory)>;
    // Without `openSide`, folders are opened as OpenSide opens them.
    ProfileRun(SyncFrontend& frontend, RunMode mode, StopRequest stopRequested,
               SideOpener openSide = {});

    // A folder of this machine, or one on another machine ("ssh://..."), reached through
    // ssh; `interactive`: a person at this terminal may answer ssh's questions. Once
    // `stopRequested` turns true, a far side gives up what it waits for.
    static std::unique_ptr<Side> OpenSide(const QString& directory, bool interactive = false,
                                          platform::StopRequest stopRequested = {});

    // True when both passes ran to their end (whether or not the new log could be written);
    // false when a folder was missing or refused, the user declined, or the run was aborted.
    bool Run(const Profile& profile);

private:
    bool Terminated() const { return m_stopRequested(); }
    // Lists the level `levelPrefix` of the first pass and all it walks into, deciding each
    // entry for both passes, the second on what the first would leave, and keeping the level
    // for the first pass; false when the run was aborted.
    bool PlanFolder(const QByteArray& levelPrefix, const SideFolder& source,
                    const SideFolder& target);
    // Looks below the folder `levelPrefix` + `name` that a step deletes or copies whole,
    // passing over what the profile's patterns leave out; nothing when aborted.
    std::optional<Below> LookBelow(const SideFolder& folder, const QByteArray& levelPrefix,
                                   const QByteArray& name);
    // Tells a front end that explains rows of an entry that a pattern left out where it
    // would have acted.
    void NoteExcluded(const QByteArray& levelPrefix, const LevelEntry& entry, const Step& step);
    // The patterns of the profile as the level `levelPrefix` meets them; none without any.
    std::optional<ExcludeFilter::Level> ExcludesAt(QByteArrayView levelPrefix) const;
    // Trashes what the folder `levelPrefix` + `name` holds but for what the patterns leave
    // out, which stays with the folders that hold it (`keeping`, sorted, as LookBelow found
    // them); a sub-folder that keeps nothing goes whole. The first failure, if any.
    platform::Result EmptyFolder(const SideFolder& parent, const QByteArray& levelPrefix,
                                 const QByteArray& name, const std::vector<QByteArray>& keeping);
    // A level of both sides, kept with the folders it was read from.
    struct KeptFolders {
        KeptLevel level;
        std::optional<platform::FolderId> a;
        std::optional<platform::FolderId> b;
    };
    using KeptLevels = std::unordered_map<QByteArray, KeptFolders>;
    // The level `levelPrefix` of `levels` for the pass, when these are still the folders that
    // were listed.
    std::optional<FolderLevel> TakeLevel(KeptLevels& levels, const QByteArray& levelPrefix,
                                         const SideFolder& source, const SideFolder& target);
    bool ReconcileFolder(const QByteArray& levelPrefix, const SideFolder& source,
                         const SideFolder& target);
    // Each carries out the step of `entry` and leaves the entry as the step would: what it
    // reports waits for the action's answer (Finish).
    bool ReconcileSubFolder(const QByteArray& levelPrefix, const Step& step, LevelEntry& entry,
                            const SideFolder& source, const SideFolder& target);
    void ReconcileFile(const QByteArray& levelPrefix, const Step& step, LevelEntry& entry,
                       const SideFolder& source, const SideFolder& target);
    // Moves the source side's entry to the trash while the target side still lacks it.
    void TrashSource(const QByteArray& levelPrefix, const Step& step, const SideFolder& source,
                     const SideFolder& target, LevelEntry& entry);
    // What is left to do once a step's action has answered.
    struct Outcome {
        QByteArray levelPrefix;
        QByteArray path;
        Step step;
        bool deletes;         // a failure is one to delete, else one to copy
        bool listedIfDone;    // the new log lists the path once the action is done
        bool listedIfFailed;  // or once it failed
    };
    Outcome OutcomeOf(const QByteArray& levelPrefix, const Step& step, const LevelEntry& entry,
                      bool deletes) const;
    // Reports the answer of a step's action (a failure, its row, what a folder copy left out)
    // and lists the entry in the new log where it is on both sides. A failure in the first
    // pass makes nothing further happen to the entry, and its level is read again.
    void Finish(const Outcome& outcome, const platform::Result& done,
                const std::vector<QByteArray>& leftOut);

    // The sides of the pass.
    Side& SourceSide() const { return m_state.ReversePass ? *m_b : *m_a; }
    Side& TargetSide() const { return m_state.ReversePass ? *m_a : *m_b; }
    // The actions of a pass: each tells the side it writes to, and calls `finish` once it is
    // answered, which may be after the call has returned. A preview takes every action as
    // done and touches nothing.
    // `fromListed`: the version of the entry copied, as the walk listed it.
    void CopyNew(const SideFolder& from, const QByteArray& name, platform::Version fromListed,
                 const SideFolder& to, Done finish);
    // Writes `from`'s version over `to`'s, which must be as `listed`; `fromSource` tells
    // whether `from` is of the source side of the pass.
    void Replace(bool fromSource, const SideFolder& from, const QByteArray& fromName,
                 platform::Version fromListed, const SideFolder& to, const QByteArray& name,
                 platform::Version listed, Done finish);
    void CopyWhole(const SideFolder& from, const QByteArray& levelPrefix, const QByteArray& name,
                   const SideFolder& to, FolderDone finish);
    void Trash(Side& side, const SideFolder& folder, const QByteArray& name,
               platform::Version listed, Done finish);
    // The same, waiting for the answer; ECANCELED when the run is aborted first.
    platform::Result TrashNow(Side& side, const SideFolder& folder, const QByteArray& name,
                              platform::Version listed);
    // Carries out a copy between the sides: the one that is not of this machine makes it,
    // else the one written.
    using TransferAction = std::function<void(Side& carrier, const Transfer& transfer)>;
    void Carry(Side& fromSide, const SideFolder& from, const QByteArray& fromName,
               std::optional<platform::Version> fromListed, Side& toSide, const SideFolder& to,
               const QByteArray& toName, const TransferAction& act);
    // `finish`, called when the action answers, with what it reports in the order of the walk.
    Done Reported(Done finish);
    // Waits until both sides have answered every action; false when the run is aborted first
    // or a side was lost.
    bool SettleSides();
    // Reports a side that can no longer be reached; true when one can't.
    bool SideLost();
    // Reads the previous log and asks what its absence calls for; false when the answer is
    // No. A preview asks nothing.
    bool TakePreviousLog(const LogLocation& log);
    // Weighs the plan before it is carried out: one side empty while the log lists entries,
    // a mass deletion and a shifted clock ask first, and a plan that does not fit on a disk
    // stops; false when it stops or the answer is No. A preview asks nothing; it gets
    // warnings.
    bool CheckPlan(QStringList& previewWarnings);
    // What every question of the run says beside its text: the profile and its two folders.
    QString AskingProfile() const;
    // Asks `question`, or for a preview keeps `warning`; false when the run must stop.
    bool Confirm(const EngineMessage& question, const QString& warning,
                 QStringList& previewWarnings);
    // What the plan writes that no disk has room for, in words; empty when it fits.
    QString FindFullDisk() const;
    // One side holds no entry of the user's while the other does, and the log lists some.
    struct EmptySide {
        QString empty;
        QString other;
    };
    std::optional<EmptySide> FindEmptySide() const;
    // True when another profile of the project has the same Directory A.
    bool SharesDirectoryA(const Profile& profile);
    void WriteNewLog(const LogLocation& log, const QByteArray& stampId);

    // Display operations, handed to the front end.
    void BeginProfile();
    void ShowFolder();
    // The report fields, and the row, of the entry that `step` handles.
    void SetReportFields(const Step& step);
    void AddLogRow(const Step& step);

    void ShowError(const QString& text, const QString& detail = {});
    // Reports an entry that the walk leaves alone (`step` says why), and shows its row
    // without an action, as one that failed.
    void ReportRefused(const Step& step);
    // Reports that the entry being handled was not copied, or not deleted, and why; its row,
    // where one follows, carries the cause too.
    void ReportFailedCopy(const QString& cause);
    void ReportFailedDelete(const QString& cause);
    // Reports each of these paths below the folder being handled, as the walk would.
    void ReportLeftOut(const std::vector<QByteArray>& paths);

    SyncFrontend& m_frontend;
    const bool m_preview;
    const StopRequest m_stopRequested;
    const SideOpener m_openSide;
    const platform::TimeTextFormat m_timeFormat;
    EngineState m_state;
    std::unique_ptr<Side> m_a;  // Directory A, while the profile runs
    std::unique_ptr<Side> m_b;
    // Levels that were read and decided before the first pass began, by their prefix.
    KeptLevels m_plannedLevels;
    // Levels as the first pass's actions left them: the second pass takes them from here
    // instead of reading both sides again.
    KeptLevels m_passedLevels;
    // Entries whose action failed in the first pass: nothing further happens to them.
    std::unordered_set<QByteArray> m_failedPaths;
    std::unordered_set<QByteArray> m_failedLevels;  // the levels that hold them
    ReportQueue m_reports;                    // what the passes report, in the order of the walk
    bool m_copyAborted = false;               // a folder copy answered that the run was aborted
    PlanTotals m_totals;                      // of the plan of both passes
    std::optional<ExcludeFilter> m_excludes;  // the profile's patterns, where it has any
    // Folders of the first pass deleted on the other side but kept for what the patterns
    // leave out in them: the new log lists them.
    std::vector<QByteArray> m_keptFolders;
    std::int64_t m_lastRunEnded = 0;  // as the previous log says, in nanoseconds
    Folding m_folding;                // of the first pass: A is its source side, B its target side
    platform::HelperThread m_lister;  // lists a level's target side while the pass lists its source
    bool m_trashAtTop = false;        // a root is the top of its file system: its trash is left out
    QString CurrentFolder;            // the folder a pass met last, shown while the run goes on
    const bool m_explain;             // rows carry their reasons
    QString m_rowFailure;             // why the action of the row to come failed
    // The roots of the pass where both sides are of this machine. No folder on the way may be
    // the other side's root, which a bind mount can show inside it.
    std::optional<platform::FolderId> m_sourceRootId;
    std::optional<platform::FolderId> m_targetRootId;
};

}  // namespace kalvex
