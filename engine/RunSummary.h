#pragma once

#include "SyncFrontend.h"

#include <QSet>
#include <QString>

namespace kalvex {

// What a run did, counted from the rows and messages its front end received, and how it
// ended: the one text that both front ends show after "Done.".
class RunSummary {
public:
    enum class Ending {
        Completed,        // every profile taken ran to its end
        Aborted,          // Abort, Ctrl+C or a signal
        StoppedByAnswer,  // No to a question of the engine
        StoppedByError,   // a profile could not run (a folder missing, another run on it)
    };

    explicit RunSummary(RunMode mode = RunMode::Synchronize) : m_mode(mode) {}

    void BeginProfile();
    void AddRow(const LogRow& row);
    // Each error is one failure: an entry that could not be copied or deleted (its row, where
    // it has one, follows the message), or a profile that could not run. An entry that fails
    // in both passes of its profile fails once.
    void AddMessage(const EngineMessage& message, Answer answer);
    // `abortRequested`: the user asked the run to stop before it ended.
    void Finish(bool allProfilesCompleted, bool abortRequested);

    int Copied() const { return m_copied; }
    int Replaced() const { return m_replaced; }
    int Trashed() const { return m_trashed; }
    int Failed() const { return m_failed; }
    int Conflicts() const { return m_conflicts; }
    Ending HowItEnded() const { return m_ending; }

    // "3 copied, 1 replaced, 2 deleted to the trash, 1 failed; aborted." A preview says what
    // a run would do: "Would copy 3, would replace 1, would delete 2 to the trash."
    QString Text() const;

private:
    RunMode m_mode;
    int m_copied = 0;
    int m_replaced = 0;
    int m_trashed = 0;
    int m_failed = 0;
    int m_conflicts = 0;  // names changed on both sides since the last run
    bool m_declined = false;
    QSet<QString> m_profileErrors;  // the errors of the profile under way
    Ending m_ending = Ending::Completed;
};

}  // namespace kalvex
