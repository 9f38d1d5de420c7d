/*
 * Checks the run controller alone, with no window. A Fixture wires a profile list, a project
 * document and the controller to scripted prompts and to a settings file in a temporary folder. It
 * starts from a new project and owns a run sandbox whose profiles the checks load. Each check
 * starts a run with StartRun, waits for the worker thread to end through WorkerAlive, and checks
 * the signals sent, the rows reported and the summary that remains.
 */
#include "GuiTest.h"
#include "RunFixture.h"
#include "ScriptedPrompts.h"
#include "forms/ProfileList.h"
#include "forms/ProjectDocument.h"
#include "forms/RunController.h"
#include "platform/Settings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace kalvex;
using kalvex::test::Node;

namespace {

// A run over a project of its own, answered by a script: no window.
struct Fixture {
    // Members are built in declaration order. run comes after profiles and document because it
    // takes both, and all three come after the prompts and settings they use.
    Fixture()
        : settings(
              std::make_unique<QSettings>(dir.filePath("Kalvex.conf"), QSettings::NativeFormat)),
          profiles(list),
          document(profiles, prompts, settings),
          run(profiles, document, prompts) {
        // New gives an untitled project before any run, so the run does not start over a document
        // that was never set up.
        document.New();
    }

    QTemporaryDir dir;
    test::ScriptedPrompts prompts;
    platform::Settings settings;
    QTreeWidget list;
    TProfileList profiles;
    TProjectDocument document;
    TRunController run;
    test::RunSandbox sandbox;
};

// The rows a run reports, by action mark, counted as they come: they live no longer.
void CountMarks(TRunController& run, QMap<QString, int>& marks) {
    // The rows are a span that lives only for the signal, so they are counted inside the slot
    // rather than through a QSignalSpy.
    QObject::connect(&run, &TRunController::RowsAdded, &run,
                     [&marks](std::span<const LogRow> rows) {
                         for (const LogRow& row : rows) {
                             // A row with failure text is counted as "failed" and not under its
                             // action mark. For example, two copies from A to B add up to ">>"
                             // equal to 2.
                             ++marks[row.failure.isEmpty() ? row.action : QString("failed")];
                         }
                     });
}

}  // namespace

// The declaration lets the spy's stored argument be read back with value<RunSummary>().
Q_DECLARE_METATYPE(kalvex::RunSummary)

class TestRunController final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The summary that the run finishes with counts the rows it reported.
    void summaryCountsTheRowsOfTheRun() {
        Fixture f;
        // In P, file a and folder d are only in A and file b is only in B. In Q, file c is only in
        // B. That gives two ">>" rows and two "<<" rows, which is the 4 that Copied reports.
        f.profiles.Replace({f.sandbox.MakeProfile("P", {{"a", "a", 0}, {"d/"}}, {{"b", "b", 0}}),
                            f.sandbox.MakeProfile("Q", {}, {{"c", "c", 0}})});
        // Yes answers the question about the missing log that each profile asks, so the run needs
        // no other input.
        f.prompts.autoAnswer = Answer::Yes;
        QSignalSpy started(&f.run, &TRunController::Started);
        QMap<QString, int> marks;
        CountMarks(f.run, marks);
        QSignalSpy finished(&f.run, &TRunController::Finished);
        f.run.StartRun(true, RunMode::Synchronize);
        QCOMPARE(started.count(), 1);
        // The worker thread is given up to 20 seconds to end. Finished is checked only after it
        // has.
        QVERIFY(QTest::qWaitFor([&] { return !f.run.WorkerAlive(); }, 20000));
        QCOMPARE(finished.count(), 1);
        const QMap<QString, int> expected = {{">>", 2}, {"<<", 2}};
        QCOMPARE(marks, expected);
        const RunSummary summary = finished.first().at(0).value<RunSummary>();
        QCOMPARE(summary.Copied(), 4);
        QCOMPARE(summary.HowItEnded(), RunSummary::Ending::Completed);
        QCOMPARE(f.run.Summary().Text(), QString("4 copied, 0 replaced, 0 deleted to the trash."));
    }

    // Quitting while a question is open: it is answered, and so is every one after it.
    void unattendedAbortAnswersAndEndsTheRun() {
        Fixture f;
        f.profiles.Replace({f.sandbox.MakeProfile("P", {{"a", "a", 0}}, {}),
                            f.sandbox.MakeProfile("Q", {{"b", "b", 0}}, {})});
        QSignalSpy gone(&f.run, &TRunController::WorkerGone);
        f.run.StartRun(true, RunMode::Synchronize);
        QTRY_COMPARE(f.prompts.openEngineBoxes.size(), 1);
        // The open question is answered here, which closedEngineMessages counts. The run ends
        // before Q, so nothing is copied.
        f.run.AbortUnattended();
        QVERIFY(QTest::qWaitFor([&] { return !f.run.WorkerAlive(); }, 20000));
        QTRY_COMPARE(gone.count(), 1);
        QCOMPARE(f.prompts.closedEngineMessages, 1);
        QCOMPARE(f.run.Summary().Text(),
                 QString("0 copied, 0 replaced, 0 deleted to the trash; aborted."));
    }
};

KALVEX_GUI_TEST(TestRunController);

#include "TestRunController.moc"
