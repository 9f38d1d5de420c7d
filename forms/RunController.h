#pragma once

#include "RunView.h"
#include "ThreadFrontend.h"
#include "engine/RunSummary.h"

#include <QObject>
#include <QPointer>

#include <span>

namespace kalvex {

class TKalvex;
class TProfileList;
class TProjectDocument;
class TPrompts;

// A run of the window: starts its worker, reads the profiles and the project's file name for
// it, answers its questions through the prompts and counts what it did. The window listens:
// the run started, a profile began, a folder was met, rows came, the run finished with its
// summary.
class TRunController final : public QObject, private TRunView {
    Q_OBJECT

public:
    TRunController(const TProfileList& profiles, const TProjectDocument& document,
                   TPrompts& prompts, QObject* parent = nullptr);

    // Starts a worker; the caller has made sure that none is running.
    void StartRun(bool syncAllMode, RunMode mode);
    void Abort();
    // Aborts the run and answers its open questions; from now on every question is answered
    // at once, as nobody is left to answer it.
    void AbortUnattended();
    bool WorkerAlive() const { return !SyncThread.isNull(); }
    RunMode Mode() const { return m_runMode; }
    const RunSummary& Summary() const { return m_summary; }  // of the last run

Q_SIGNALS:
    void Started(kalvex::RunMode mode);
    void ProfileBegun(const QString& profileName, int topLevelFolders);
    void FolderShown(const QString& currentFolder, bool topLevel);
    void RowsAdded(std::span<const kalvex::LogRow> rows);  // valid during the call only
    void WarningShown(const QString& text);
    void Finished(const kalvex::RunSummary& summary);
    void WorkerGone();  // the worker of the last run has ended

private:
    // TRunView: the main-thread side of the worker's calls.
    int RunProfileCount() const override;
    std::optional<Profile> RunProfileAt(int index) const override;
    int RunSelectedProfile() const override;
    QString RunProjectFileName() const override;
    void RunBeginProfile(const QString& profileName, int topLevelFolders) override;
    void RunShowFolder(const QString& currentFolder, bool topLevel) override;
    void RunAddLogRows(std::span<const LogRow> rows) override;
    void RunFinish(bool allProfilesCompleted) override;
    void RunShowWarning(const QString& text) override;
    void RunAsk(const EngineMessage& message, std::function<void(Answer)> answered) override;

    const TProfileList& m_profiles;
    const TProjectDocument& m_document;
    TPrompts& m_prompts;
    QPointer<TKalvex> SyncThread;
    bool SyncAllMode = false;
    RunMode m_runMode = RunMode::Synchronize;  // of the run under way or the last one
    RunSummary m_summary;                      // of the run under way or the last one
    bool m_unattended = false;
    TThreadFrontend m_frontend;
};

}  // namespace kalvex
