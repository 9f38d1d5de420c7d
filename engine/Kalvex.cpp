/*
 * Runs profiles on a thread of its own, which starts as soon as the object is built and frees the
 * object once it ends. The run takes either every checked profile in order, stopping at the first
 * that fails, or the selected profile alone. It then tells the frontend whether everything
 * completed.
 */
#include "Kalvex.h"

#include "ProfileRun.h"

namespace kalvex {

QString HeaderRowCaption(const QString& profileName) {
    return QStringLiteral("Synchronizing ") + profileName + u':';
}

TKalvex::TKalvex(SyncFrontend& frontend, bool syncAllMode, RunMode mode)
    : m_frontend(frontend), m_syncAllMode(syncAllMode), m_mode(mode) {
    // The object is deleted from its own thread's finished signal, so its owner does not delete
    // it.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start(QThread::LowPriority);
}

TKalvex::~TKalvex() {
    wait();
}

void TKalvex::run() {
    const bool completed = Execute();
    m_frontend.FinishRun(completed);
}

bool TKalvex::Execute() {
    if (m_syncAllMode) {
        // The row count is read again before each row: the list may change during the run.
        for (int index = 0; index < m_frontend.ProfileCount(); ++index) {
            const std::optional<Profile> row = m_frontend.ProfileAt(index);
            if (!row || !row->Checked) {
                continue;
            }
            if (!RunProfile(*row)) {
                return false;
            }
        }
        return true;
    }
    const int selected = m_frontend.SelectedProfile();
    const std::optional<Profile> row = selected < 0 ? std::nullopt : m_frontend.ProfileAt(selected);
    // No selected row (a negative index), or a row that is gone, counts as completed, since
    // nothing was run.
    return !row || RunProfile(*row);
}

bool TKalvex::RunProfile(const Profile& profile) {
    // Each profile gets a fresh run, which stops once the thread is asked to be interrupted.
    return ProfileRun(m_frontend, m_mode, [this] { return isInterruptionRequested(); })
        .Run(profile);
}

}  // namespace kalvex
