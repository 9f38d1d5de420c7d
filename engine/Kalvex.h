#pragma once

#include "SyncFrontend.h"

#include <QThread>

namespace kalvex {

// The worker of one run: synchronises every checked profile (Synchronize All) or the selected
// one (Synchronize Selected) on its own thread. It starts itself when constructed and deletes
// itself once the front end's FinishRun has returned; keep a QPointer to it, never delete it.
// Each profile is run by a ProfileRun of its own. Abort is QThread::requestInterruption();
// the passes look at it before each file and each folder level, and while a level is read.
class TKalvex final : public QThread {
    Q_OBJECT

public:
    TKalvex(SyncFrontend& frontend, bool syncAllMode, RunMode mode = RunMode::Synchronize);
    ~TKalvex() override;

    bool Terminated() const { return isInterruptionRequested(); }

protected:
    void run() override;

private:
    bool Execute();
    bool RunProfile(const Profile& profile);

    SyncFrontend& m_frontend;
    const bool m_syncAllMode;
    const RunMode m_mode;
};

}  // namespace kalvex
