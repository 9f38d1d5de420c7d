/*
 * Connects the run worker with the window's data. It answers the worker's questions from the
 * profile list and the document, and sums up every log row, message and answer into one
 * RunSummary. It passes each event on as a signal. StartRun resets the summary before the worker
 * exists, so a new run never inherits earlier counts.
 */
#include "RunController.h"

#include "ProfileList.h"
#include "ProjectDocument.h"
#include "Prompts.h"
#include "engine/Kalvex.h"

namespace kalvex {

TRunController::TRunController(const TProfileList& profiles, const TProjectDocument& document,
                               TPrompts& prompts, QObject* parent)
    : QObject(parent),
      m_profiles(profiles),
      m_document(document),
      m_prompts(prompts),
      m_frontend(*this, *this) {}

void TRunController::StartRun(bool syncAllMode, RunMode mode) {
    SyncAllMode = syncAllMode;
    m_runMode = mode;
    m_summary = RunSummary(mode);
    Q_EMIT Started(mode);
    // The worker starts itself and deletes itself once the run is over.
    SyncThread = new TKalvex(m_frontend, SyncAllMode, m_runMode);
    connect(SyncThread, &QObject::destroyed, this, [this] {
        // Null unless a newer run has started since this worker's end.
        if (SyncThread.isNull()) {
            Q_EMIT WorkerGone();
        }
    });
}

void TRunController::Abort() {
    if (SyncThread) {
        SyncThread->requestInterruption();
    }
}

// The flag is set before the open boxes are closed. From then on, each further question of the
// engine is answered at once in RunAsk, without showing a box.
void TRunController::AbortUnattended() {
    m_unattended = true;
    Abort();
    m_prompts.CloseEngineMessages();
}

int TRunController::RunProfileCount() const {
    return m_profiles.Count();
}

std::optional<Profile> TRunController::RunProfileAt(int index) const {
    return m_profiles.At(index);
}

int TRunController::RunSelectedProfile() const {
    return m_profiles.SelectedIndex();
}

QString TRunController::RunProjectFileName() const {
    return m_document.ProjectFileName();
}

void TRunController::RunBeginProfile(const QString& profileName, int topLevelFolders) {
    m_summary.BeginProfile();
    Q_EMIT ProfileBegun(profileName, topLevelFolders);
}

void TRunController::RunShowFolder(const QString& currentFolder, bool topLevel) {
    Q_EMIT FolderShown(currentFolder, topLevel);
}

void TRunController::RunAddLogRows(std::span<const LogRow> rows) {
    for (const LogRow& row : rows) {
        m_summary.AddRow(row);
    }
    Q_EMIT RowsAdded(rows);
}

void TRunController::RunShowWarning(const QString& text) {
    Q_EMIT WarningShown(text);
}

// Terminated is asked of the worker only while it still exists. Otherwise the run counts as not
// terminated.
void TRunController::RunFinish(bool allProfilesCompleted) {
    m_summary.Finish(allProfilesCompleted, SyncThread && SyncThread->Terminated());
    Q_EMIT Finished(m_summary);
}

void TRunController::RunAsk(const EngineMessage& message, std::function<void(Answer)> answered) {
    // The wrapper records each answer in the summary, whether the user gave it or it was chosen
    // automatically, and only then hands it on to the engine.
    auto counted = [this, message, answered = std::move(answered)](Answer answer) {
        m_summary.AddMessage(message, answer);
        answered(answer);
    };
    if (m_unattended) {
        // Nobody is left to answer: the run is being aborted anyway.
        counted(message.kind == MessageKind::Question ? Answer::No : Answer::Ok);
        return;
    }
    m_prompts.ShowEngineMessage(message, std::move(counted));
}

}  // namespace kalvex
