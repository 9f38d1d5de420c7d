/*
 * Tallies a run from the rows and messages its front end received, then turns the counts into one
 * sentence. AddRow counts by the row's action sign; AddMessage counts errors once per distinct
 * text within a profile, so BeginProfile must come at each profile's start. Finish picks the
 * ending that Text adds after the counts.
 */
#include "RunSummary.h"

#include <QStringList>

namespace kalvex {

void RunSummary::BeginProfile() {
    // Only the seen error texts reset; the counts run on across profiles, so a text already
    // counted in an earlier profile counts again in a later one.
    m_profileErrors.clear();
}

void RunSummary::AddRow(const LogRow& row) {
    // A failed row was counted with its message.
    if (!row.failure.isEmpty()) {
        return;
    }
    // A conflict is counted whatever the action, even one that matches none of the signs below.
    if (!row.conflict.isEmpty()) {
        ++m_conflicts;
    }
    if (row.action == u">>" || row.action == u"<<") {
        ++m_copied;
    } else if (row.action == u">" || row.action == u"<") {
        ++m_replaced;
    } else if (row.action == u"X-" || row.action == u"-X") {
        ++m_trashed;
    }
}

void RunSummary::AddMessage(const EngineMessage& message, Answer answer) {
    if (message.kind == MessageKind::Error) {
        // Two passes failing on one entry give the same text twice: the first raises m_failed to
        // 1, the second is skipped.
        if (!m_profileErrors.contains(message.text)) {
            m_profileErrors.insert(message.text);
            ++m_failed;
        }
    } else if (answer == Answer::No) {
        m_declined = true;
    }
}

void RunSummary::Finish(bool allProfilesCompleted, bool abortRequested) {
    // Completion outranks an abort, and an abort outranks a No answer.
    if (allProfilesCompleted) {
        m_ending = Ending::Completed;
    } else if (abortRequested) {
        // A question left open when the run was aborted was answered No on its behalf.
        m_ending = Ending::Aborted;
    } else {
        m_ending = m_declined ? Ending::StoppedByAnswer : Ending::StoppedByError;
    }
}

QString RunSummary::Text() const {
    const bool preview = m_mode == RunMode::Preview;
    QStringList parts;
    if (preview) {
        parts = {QStringLiteral("Would copy %1").arg(m_copied),
                 QStringLiteral("would replace %1").arg(m_replaced),
                 QStringLiteral("would delete %1 to the trash").arg(m_trashed)};
    } else {
        parts = {QStringLiteral("%1 copied").arg(m_copied),
                 QStringLiteral("%1 replaced").arg(m_replaced),
                 QStringLiteral("%1 deleted to the trash").arg(m_trashed)};
    }
    if (m_failed > 0) {
        parts.append(preview ? QStringLiteral("%1 would fail").arg(m_failed)
                             : QStringLiteral("%1 failed").arg(m_failed));
    }
    if (m_conflicts > 0) {
        parts.append(m_conflicts == 1 ? QStringLiteral("1 conflict")
                                      : QStringLiteral("%1 conflicts").arg(m_conflicts));
    }
    QString text = parts.join(QStringLiteral(", "));
    switch (m_ending) {
        case Ending::Completed:
            break;
        case Ending::Aborted:
            text += QStringLiteral("; aborted");
            break;
        case Ending::StoppedByAnswer:
            text += QStringLiteral("; stopped by your answer");
            break;
        case Ending::StoppedByError:
            text += QStringLiteral("; stopped by an error");
            break;
    }
    // The period goes after any ending, as in "2 copied, 0 replaced, 0 deleted to the trash, 1
    // conflict; aborted."
    return text + u'.';
}

}  // namespace kalvex
