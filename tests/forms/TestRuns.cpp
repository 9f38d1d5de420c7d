/*
 * Runs synchronize and preview end to end through the Window helper: it triggers actions, keys and
 * the pop-up menu, then reads the log rows, status bar, progress bar, enabled commands and the
 * files of a RunSandbox. Profiles are built from compact strings by Nodes. Expected rows carry
 * {T<seconds>} placeholders, which WithTimes turns into time text, and Header, PreviewHeader and
 * kDone give the rows that frame each run. The scripted prompts answer the engine's boxes either
 * automatically or one at a time with AnswerOldest. That lets a check hold a run at an open
 * question and inspect the window while the worker waits. Some checks use real message boxes and
 * click them.
 */
#include "Faults.h"
#include "GuiTest.h"
#include "RunFixture.h"
#include "Sandbox.h"
#include "TestEnvironment.h"
#include "Window.h"
#include "forms/Icons.h"
#include "forms/LogListModel.h"
#include "forms/StatusBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

using namespace kalvex;
using kalvex::test::Node;
using kalvex::test::Window;

// The declaration lets summarySaysHowTheRunStopped carry an Answer in its data rows.
Q_DECLARE_METATYPE(kalvex::Answer)

namespace {

// "path@seconds" for a file, "path/" for a folder.
std::vector<Node> Nodes(const QStringList& compact) {
    std::vector<Node> nodes;
    for (const QString& text : compact) {
        // A trailing slash marks a folder, which is built from the text as it stands.
        if (text.endsWith('/')) {
            nodes.emplace_back(text);
        } else {
            // A file takes the text before '@' as its path, the whole text's UTF-8 bytes, and the
            // number after '@'. "f.txt@100" gives f.txt, the bytes of "f.txt@100", and 100. Text
            // without '@' gives 0.
            nodes.emplace_back(text.section('@', 0, 0), text.toUtf8(),
                               text.section('@', 1).toInt());
        }
    }
    return nodes;
}

// Replaces each {T<seconds>} by the time text of that stamp.
QStringList WithTimes(QStringList rows) {
    // The pattern is static, so it is compiled once for every call.
    static const QRegularExpression stamp("\\{T(\\d+)\\}");
    for (QString& row : rows) {
        QRegularExpressionMatch match;
        // The search starts again from the row's beginning after each replacement, so every
        // placeholder in a row is replaced. "f.txt|{T0}|<|{T100}|1|1" takes two passes.
        while ((match = stamp.match(row)).hasMatch()) {
            row.replace(match.capturedStart(), match.capturedLength(),
                        test::TimeText(match.captured(1).toInt()));
        }
    }
    return rows;
}

// This row ends every run. It has the same six '|'-separated fields as an action row, with "Done."
// first, four empty fields and then -1 twice.
const QString kDone = "Done.||||-1|-1";

QString Header(const QString& name) {
    // Each profile's rows follow a header of this form, in the same six-field layout that LogRows
    // returns.
    return "Synchronizing " + name + ":||||-1|-1";
}

QString PreviewHeader(const QString& name) {
    return "Preview of " + name + ":||||-1|-1";
}

// The run commands that are enabled now, by name.
QStringList EnabledRunCommands(const Window& window) {
    QStringList enabled;
    // The names are listed in a fixed order, so the lists compared against the result must keep
    // this order.
    for (const char* name :
         {"actSyncAll", "actPreviewAll", "actSyncSelected", "actPreviewSelected", "actSyncAbort"}) {
        if (window.Action(name)->isEnabled()) {
            enabled.append(name);
        }
    }
    return enabled;
}

// The rows of the tests that end a run with a row selected, or with none.
void AddSelectedAtTheEndRows() {
    // The index is passed to SelectRow while the run holds. With -1, only the two All commands are
    // expected to be enabled afterwards.
    QTest::addColumn<int>("selectedAtTheEnd");
    QTest::newRow("a row selected") << 1;
    QTest::newRow("no row selected") << -1;
}

// Shows the window and waits until it is on the screen.
bool Shown(const Window& window) {
    window->show();
    // This returns false if the window is not exposed before the wait times out, and callers check
    // that with QVERIFY.
    return QTest::qWaitForWindowExposed(&*window);
}

// Both folders of every profile, their log files and the project file; the trash; the
// settings.
QStringList DiskState(const test::RunSandbox& sandbox, const Window& window) {
    using test::Snapshot;
    using test::Times;
    // Snapshot records both the modification and the change times, so even a change to metadata
    // alone makes two states differ. That is how a preview is shown to write nothing, not even to
    // the trash or the settings.
    return Snapshot(sandbox.Path(""), Times::ModificationAndChange) +
           Snapshot(test::PrivateHome::Path() + "/.local/share/Trash",
                    Times::ModificationAndChange) +
           Snapshot(QFileInfo(window.SettingsPath()).path(), Times::ModificationAndChange);
}

// The texts of the engine's boxes shown so far that were not questions.
QStringList ErrorsShown(const test::ScriptedPrompts& prompts) {
    QStringList errors;
    // shownEngineKinds and shownEngineMessages are read at the same index, as parallel lists of
    // one entry per box.
    for (int index = 0; index < prompts.shownEngineMessages.size(); ++index) {
        if (prompts.shownEngineKinds.at(index) == MessageKind::Error) {
            errors.append(prompts.shownEngineMessages.at(index));
        }
    }
    return errors;
}

}  // namespace

class TestRuns final : public QObject {
    Q_OBJECT

private:
    // This counts the calls to Open, so each call writes a project file with its own name, such as
    // p1.kvx and then p2.kvx.
    int m_profiles = 0;

    // A fresh project in the sandbox with the given profiles, opened in the window.
    void Open(const Window& window, test::RunSandbox& sandbox, const QList<Profile>& profiles) {
        const QString project = sandbox.Path(QString("p%1.kvx").arg(++m_profiles));
        QVERIFY(test::WriteProject(project, profiles));
        // FormCreate opens the given project. The next line compares the profile count to confirm
        // that the load took place.
        window->FormCreate({project});
        QCOMPARE(window.ProfileNames().size(), profiles.size());
    }

private Q_SLOTS:
    // Row fields are the name, A's time, the action mark, B's time, then two numbers. "-" stands
    // for a side without the entry and "*" for a folder. The marks in these rows are: ">>" copies
    // to B, "<<" copies to A, ">" and "<" replace the older side, "X-" deletes in A and "-X"
    // deletes in B.
    void rowsOfARun_data() {
        QTest::addColumn<QStringList>("a");
        QTest::addColumn<QStringList>("b");
        QTest::addColumn<QString>("removeAfterFirstRun");  // empty: only one run
        QTest::addColumn<QStringList>("rows");             // action rows of the (last) run
        QTest::newRow("file only in A is copied to B")
            << QStringList{"f.txt@0"} << QStringList{} << "" << QStringList{"f.txt|{T0}|>>|-|1|1"};
        // The B-only file is copied back in the second pass, as the row's name says.
        QTest::newRow("file only in B is copied back in the second pass")
            << QStringList{} << QStringList{"f.txt@10"} << ""
            << QStringList{"f.txt|-|<<|{T10}|1|1"};
        QTest::newRow("folder only in A is copied whole")
            << QStringList{"d/", "d/x.txt@0"} << QStringList{} << "" << QStringList{"d|*|>>|-|0|1"};
        QTest::newRow("newer in B replaces A") << QStringList{"f.txt@0"} << QStringList{"f.txt@100"}
                                               << "" << QStringList{"f.txt|{T0}|<|{T100}|1|1"};
        QTest::newRow("newer in A replaces B") << QStringList{"f.txt@100"} << QStringList{"f.txt@0"}
                                               << "" << QStringList{"f.txt|{T100}|>|{T0}|1|1"};
        // Equal files produce no action row, so only the header and Done remain.
        QTest::newRow("equal files show nothing")
            << QStringList{"f.txt@0"} << QStringList{"f.txt@0"} << "" << QStringList{};
        // The log writes a nested path with a backslash.
        QTest::newRow("file in a common folder")
            << QStringList{"s/", "s/n.txt@4"} << QStringList{"s/"} << ""
            << QStringList{"s\\n.txt|{T4}|>>|-|1|1"};
        // The path is removed after a first run, so the second run compares against the log the
        // first one wrote and reads the removal as a deletion.
        QTest::newRow("file deleted in B is deleted in A")
            << QStringList{"f.txt@0", "g.txt@0"} << QStringList{"f.txt@0", "g.txt@0"} << "B/f.txt"
            << QStringList{"f.txt|{T0}|X-|-|3|1"};
        QTest::newRow("folder deleted in A is deleted in B")
            << QStringList{"d/"} << QStringList{"d/"} << "A/d" << QStringList{"d|-|-X|*|2|1"};
    }
    void rowsOfARun() {
        QFETCH(QStringList, a);
        QFETCH(QStringList, b);
        QFETCH(QString, removeAfterFirstRun);
        QFETCH(QStringList, rows);
        test::RunSandbox sandbox;
        const Profile profile = sandbox.MakeProfile("P", Nodes(a), Nodes(b));
        const Window window;
        // Yes answers the question about the missing log that the first run on a fresh profile
        // asks.
        window.Prompts().autoAnswer = Answer::Yes;
        Open(window, sandbox, {profile});
        QVERIFY(window.Trigger("actSyncAll"));
        QVERIFY(window.WaitForRunEnd());
        if (!removeAfterFirstRun.isEmpty()) {
            const QString path = sandbox.Path("P/" + removeAfterFirstRun);
            // A folder is removed with its contents and a file is removed alone. QVERIFY fails the
            // check if the removal did not happen.
            QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
            QVERIFY(window.Trigger("actSyncAll"));
            QVERIFY(window.WaitForRunEnd());
        }
        // Only the last run's rows are compared, so the log is expected to hold one header, the
        // action rows and Done.
        QStringList expected = {Header("P")};
        expected += WithTimes(rows);
        expected.append(kDone);
        QCOMPARE(window.LogRows(), expected);
    }

    // Preview All shows the rows of the Synchronize All that follows it, and changes nothing.
    void previewShowsTheRunThatFollows_data() {
        QTest::addColumn<QStringList>("a");
        QTest::addColumn<QStringList>("b");
        QTest::addColumn<QStringList>("removeAfterFirstRun");  // empty: no run, so no log
        QTest::addColumn<QStringList>("rows");  // action rows of the preview and of the run
        QTest::addColumn<bool>("warns");        // a side is empty: the run would ask first
        QTest::addColumn<int>("errors");        // error boxes of the preview, as of the run
        // Rows are in log order: the first pass's copies and replacements, then new_b, which is
        // copied back from B in the second pass.
        QTest::newRow("no log: new, newer and older files on both sides")
            << QStringList{"new_a@0", "newer_a@100", "older_a@0", "same@0"}
            << QStringList{"new_b@10", "newer_a@0", "older_a@100", "same@0"} << QStringList{}
            << QStringList{"newer_a|{T100}|>|{T0}|1|1", "new_a|{T0}|>>|-|1|1",
                           "older_a|{T0}|<|{T100}|1|1", "new_b|-|<<|{T10}|1|1"}
            << false << 0;
        QTest::newRow("deletions on both sides")
            << QStringList{"kept@0", "gone_a@0", "gone_b@0", "d/", "d/x@0"}
            << QStringList{"kept@0", "gone_a@0", "gone_b@0", "d/", "d/x@0"}
            << QStringList{"A/gone_a", "B/gone_b", "B/d"}
            << QStringList{"d|*|X-|-|2|1", "gone_b|{T0}|X-|-|3|1", "gone_a|-|-X|{T0}|3|1"} << false
            << 0;
        QTest::newRow("a folder new on each side")
            << QStringList{"da/", "da/sub/", "da/sub/x@0"} << QStringList{"db/", "db/y@2"}
            << QStringList{} << QStringList{"da|*|>>|-|0|1", "db|-|<<|*|0|1"} << false << 0;
        // A file in A facing a folder of the same name in B gives an action row with an empty mark
        // in each pass, one error box per pass, and 2 in total.
        QTest::newRow("a kind conflict")
            << QStringList{"clash@0", "f@0"} << QStringList{"clash/"} << QStringList{}
            << QStringList{"clash|{T0}||-|1|1", "f|{T0}|>>|-|1|1", "clash|-||*|0|1"} << false << 2;
        // Removing both B entries empties side B. The preview then adds a warning row before Done,
        // and the run asks a question instead.
        QTest::newRow("an empty side")
            << QStringList{"f@0", "d/", "d/g@0"} << QStringList{"f@0", "d/", "d/g@0"}
            << QStringList{"B/f", "B/d"} << QStringList{"d|*|X-|-|2|1", "f|{T0}|X-|-|3|1"} << true
            << 0;
    }
    void previewShowsTheRunThatFollows() {
        QFETCH(QStringList, a);
        QFETCH(QStringList, b);
        QFETCH(QStringList, removeAfterFirstRun);
        QFETCH(QStringList, rows);
        QFETCH(bool, warns);
        QFETCH(int, errors);
        test::RunSandbox sandbox;
        const Window window;
        window.Prompts().autoAnswer = Answer::Yes;
        Open(window, sandbox, {sandbox.MakeProfile("P", Nodes(a), Nodes(b))});
        // A first run is needed only for rows that remove something, so that there is a log for
        // the deletions to be read against.
        if (!removeAfterFirstRun.isEmpty()) {
            QVERIFY(window.Trigger("actSyncAll"));
            QVERIFY(window.WaitForRunEnd());
            for (const QString& relative : std::as_const(removeAfterFirstRun)) {
                const QString path = sandbox.Path("P/" + relative);
                QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively()
                                                : QFile::remove(path));
            }
        }
        // The boxes shown so far are cleared, so ErrorsShown afterwards counts only the preview's
        // boxes.
        window.Prompts().shownEngineMessages.clear();
        window.Prompts().shownEngineKinds.clear();
        const QString title = window->windowTitle();
        const QStringList before = DiskState(sandbox, window);

        QVERIFY(window.Trigger("actPreviewAll"));
        QVERIFY(window.WaitForRunEnd());
        // Disk state, window title and modified flag are all compared after the preview, to prove
        // it changed none of them.
        QCOMPARE(DiskState(sandbox, window), before);
        QCOMPARE(window->windowTitle(), title);
        QVERIFY(!window->IsModified());
        QVERIFY2(!window.Prompts().shownEngineKinds.contains(MessageKind::Question),
                 "a preview asks nothing");
        const QStringList previewErrors = ErrorsShown(window.Prompts());
        QCOMPARE(previewErrors.size(), errors);
        QStringList previewed = window.LogRows();
        // At least the header and Done must be present, so both takeFirst and takeLast have a row
        // to take.
        QVERIFY(previewed.size() >= 2);
        QCOMPARE(previewed.takeFirst(), PreviewHeader("P"));
        QCOMPARE(previewed.takeLast(), kDone);
        if (warns) {
            // The warning row, if any, sits just before Done. An empty log gives an empty string,
            // which fails the check and prints the row it did not find.
            const QString warning = previewed.isEmpty() ? QString() : previewed.takeLast();
            QVERIFY2(warning.startsWith("Warning: the folder ") && warning.endsWith("||||-1|-1"),
                     qPrintable(warning));
        }
        const QStringList expected = WithTimes(rows);
        QCOMPARE(previewed, expected);

        // The boxes are cleared again, so the run's error boxes can be compared one for one with
        // the preview's.
        window.Prompts().shownEngineMessages.clear();
        window.Prompts().shownEngineKinds.clear();
        QVERIFY(window.Trigger("actSyncAll"));
        QVERIFY(window.WaitForRunEnd());
        // The run's log equals the preview's rows under the run header. It has no warning row,
        // because the run's question, answered Yes, replaces it.
        QCOMPARE(window.LogRows(), QStringList{Header("P")} + expected + QStringList{kDone});
        QCOMPARE(ErrorsShown(window.Prompts()), previewErrors);
        // Unlike the preview, the run must change something on disk.
        QVERIFY(DiskState(sandbox, window) != before);
    }

    // Preview Selected by its key and by the pop-up: the selected profile only, checked or not.
    void previewSelectedShowsOnlyThatProfile_data() {
        QTest::addColumn<QString>("route");
        QTest::newRow("Shift+F4") << "key";
        QTest::newRow("pop-up") << "pop-up";
    }
    void previewSelectedShowsOnlyThatProfile() {
        QFETCH(QString, route);
        test::RunSandbox sandbox;
        const Window window;
        Open(window, sandbox,
             {sandbox.MakeProfile("one", Nodes({"a.txt@0"}), {}),
              sandbox.MakeProfile("two", Nodes({"b.txt@0"}), {}, false)});
        QVERIFY(Shown(window));
        // Row 1 is profile "two", so only its header and row should appear.
        window.SelectRow(1);
        const QStringList before = DiskState(sandbox, window);
        if (route == "key") {
            // Shift+F4 is sent to the log list, which is the key route to Preview Selected.
            QTest::keyClick(window.LogList(), Qt::Key_F4, Qt::ShiftModifier);
        } else {
            QVERIFY(Window::Trigger(
                window->findChild<QMenu*>("popEdit")->findChild<QAction*>("popPreviewSelected")));
        }
        QVERIFY(window.WaitForRunEnd());
        QCOMPARE(window.LogRows(), WithTimes({PreviewHeader("two"), "b.txt|{T0}|>>|-|1|1", kDone}));
        QCOMPARE(DiskState(sandbox, window), before);
        // No autoAnswer is set and no box is shown, so the preview asks nothing even though there
        // is no log yet.
        QCOMPARE(window.Prompts().shownEngineMessages, QStringList());
    }

    // While a preview runs it holds the commands as a run does, and the status bar says
    // "Preview"; the run that follows says nothing of the kind.
    void enabledStatesThroughAPreview_data() { AddSelectedAtTheEndRows(); }
    void enabledStatesThroughAPreview() {
        QFETCH(int, selectedAtTheEnd);
        test::RunSandbox sandbox;
        const Window window;
        // The kind conflict holds the preview at its error box.
        Open(window, sandbox,
             {sandbox.MakeProfile("Pictures", Nodes({"clash@0", "d1/"}), Nodes({"clash/"})),
              sandbox.MakeProfile("two", {}, {})});
        QVERIFY(Shown(window));
        const QString title = window->windowTitle();
        window.SelectRow(0);
        // With a row selected and no run, all four starting commands are enabled and Abort is
        // disabled.
        const QStringList idle = {"actSyncAll", "actPreviewAll", "actSyncSelected",
                                  "actPreviewSelected"};
        QCOMPARE(EnabledRunCommands(window), idle);

        QVERIFY(window.Trigger("actPreviewAll"));
        QCOMPARE(EnabledRunCommands(window), QStringList{"actSyncAbort"});
        QVERIFY(!window.StatusBar()->SimplePanel());
        QVERIFY(window.Progress()->isVisible());
        QVERIFY(window.Progress()->isTextVisible());
        // A preview shows the text "Preview" on the progress bar, where a run shows no text.
        QCOMPARE(window.Progress()->text(), QString("Preview"));
        QTRY_COMPARE(window.Prompts().openEngineBoxes.size(), 1);
        QCOMPARE(window.Prompts().openEngineBoxes.first().message.kind, MessageKind::Error);
        QCOMPARE(window.StatusBar()->PanelText(1), QString("Pictures:"));
        QCOMPARE(window.Progress()->maximum(), 2);
        QTRY_COMPARE(window.LogRows(), QStringList{PreviewHeader("Pictures")});
        QCOMPARE(window.Progress()->text(), QString("Preview"));
        window.SelectRow(selectedAtTheEnd);
        window->UpdateCommands();
        // While the worker runs, only Abort stays enabled, whatever the selection.
        QCOMPARE(EnabledRunCommands(window), QStringList{"actSyncAbort"});
        // Bare triggers on purpose: the disabled commands must ignore them.
        window.Action("actPreviewSelected")->trigger();
        window.Action("actSyncAll")->trigger();
        QVERIFY(window->WorkerAlive());

        // The second pass meets the conflict again: that box is answered as it comes.
        window.Prompts().autoAnswer = Answer::Ok;
        // The first-pass error box is answered here. The autoAnswer set above takes the second
        // pass's box as it comes.
        window.Prompts().AnswerOldest(Answer::Ok);
        QVERIFY(window.WaitForRunEnd());
        // Clearing autoAnswer leaves the next run's question open, so the checks below can see the
        // run held there.
        window.Prompts().autoAnswer.reset();
        const QStringList atTheEnd = {"actSyncAll", "actPreviewAll"};
        // Once idle again, the Selected commands follow the selection: with -1, only the two All
        // commands are enabled.
        QCOMPARE(EnabledRunCommands(window), selectedAtTheEnd >= 0 ? idle : atTheEnd);
        QVERIFY(window.StatusBar()->SimplePanel());
        // The conflict, met in both passes, is one entry that would fail.
        QCOMPARE(window.StatusBar()->SimpleText(),
                 QString("Done. Would copy 1, would replace 0, would delete 0 to the trash, 1 "
                         "would fail."));
        // The profile name panel is emptied and the progress bar hidden once the preview ends.
        QCOMPARE(window.StatusBar()->PanelText(1), QString());
        QVERIFY(window.Progress()->isHidden());
        QCOMPARE(window->windowTitle(), title);
        QVERIFY(!window->IsModified());
        // The log keeps the preview's rows after the preview ends.
        QCOMPARE(window.LogRows().first(), PreviewHeader("Pictures"));
        QCOMPARE(window.LogRows().last(), kDone);

        // The run's question about the missing log holds it.
        QVERIFY(window.Trigger("actSyncAll"));
        QVERIFY(window.Progress()->isVisible());
        // A run, unlike a preview, shows no text on the progress bar.
        QVERIFY(!window.Progress()->isTextVisible());
        QTRY_COMPARE(window.Prompts().openEngineBoxes.size(), 1);
        QTRY_COMPARE(window.LogRows(), QStringList{Header("Pictures")});
        // No to the missing-log question stops the run, so the window is left idle.
        window.Prompts().AnswerOldest(Answer::No);
        QVERIFY(window.WaitForRunEnd());
    }

    void abortStopsAPreview() {
        test::RunSandbox sandbox;
        const Window window;
        Open(window, sandbox,
             {sandbox.MakeProfile("one", Nodes({"a.txt@0", "b.txt@0"}), {}),
              sandbox.MakeProfile("two", Nodes({"x.txt@0"}), {})});
        QVERIFY(Shown(window));
        const QStringList before = DiskState(sandbox, window);
        QVERIFY(window.Trigger("actPreviewAll"));
        // No hand-off has been served yet: the worker has not reached the first file.
        QTest::keyClick(window.LogList(), Qt::Key_Escape);
        QVERIFY(window.WaitForRunEnd());
        QCOMPARE(window.LogRows(), (QStringList{PreviewHeader("one"), kDone}));
        // The disk is compared with the state taken before the preview, and no box was shown.
        QCOMPARE(DiskState(sandbox, window), before);
        QCOMPARE(window.Prompts().shownEngineMessages, QStringList());
    }

    void checkedProfilesRunTopToBottom() {
        test::RunSandbox sandbox;
        const Window window;
        window.Prompts().autoAnswer = Answer::Yes;
        Open(window, sandbox,
             {sandbox.MakeProfile("first", Nodes({"a.txt@0"}), {}),
              sandbox.MakeProfile("skipped", Nodes({"s.txt@0"}), {}, false),
              sandbox.MakeProfile("last", {}, Nodes({"z.txt@2"}))});
        QVERIFY(Shown(window));
        QVERIFY(window.Trigger("actSyncAll"));
        QVERIFY(window.WaitForRunEnd());
        QCOMPARE(window.LogRows(), WithTimes({Header("first"), "a.txt|{T0}|>>|-|1|1",
                                              Header("last"), "z.txt|-|<<|{T2}|1|1", kDone}));
        // Every row is as high as an image, though the first row has none.
        const QTreeView* log = window.LogList();
        QVERIFY(log->visualRect(log->model()->index(1, 0)).height() >= 16);
        QCOMPARE(sandbox.Describe("skipped/B"), QStringList());
    }

    void synchronizeSelectedRunsOnlyThatProfile() {
        test::RunSandbox sandbox;
        const Window window;
        window.Prompts().autoAnswer = Answer::Yes;
        Open(window, sandbox,
             {sandbox.MakeProfile("one", Nodes({"a.txt@0"}), {}),
              sandbox.MakeProfile("two", Nodes({"b.txt@0"}), {}, false)});
        QVERIFY(Shown(window));
        window.SelectRow(1);
        // F4 without a modifier runs Synchronize Selected, which syncs the unchecked row "two"
        // alone.
        QTest::keyClick(window.LogList(), Qt::Key_F4);
        QVERIFY(window.WaitForRunEnd());
        QCOMPARE(window.LogRows(), WithTimes({Header("two"), "b.txt|{T0}|>>|-|1|1", kDone}));
    }

    // Idle, running while the engine's question is open, idle again.
    void enabledStatesThroughARun_data() { AddSelectedAtTheEndRows(); }
    void enabledStatesThroughARun() {
        QFETCH(int, selectedAtTheEnd);
        test::RunSandbox sandbox;
        const Window window;
        Open(window, sandbox,
             {sandbox.MakeProfile("Pictures", Nodes({"d1/", "d2/"}), Nodes({"d3/"})),
              sandbox.MakeProfile("two", {}, {})});
        QVERIFY(Shown(window));
        QAction* abort = window.Action("actSyncAbort");
        QAction* all = window.Action("actSyncAll");
        QAction* selected = window.Action("actSyncSelected");
        window.SelectRow(0);
        QVERIFY(all->isEnabled() && selected->isEnabled() && !abort->isEnabled());

        QVERIFY(Window::Trigger(all));
        QVERIFY(abort->isEnabled() && !all->isEnabled() && !selected->isEnabled());
        QCOMPARE(EnabledRunCommands(window), QStringList{"actSyncAbort"});
        QVERIFY(!window.StatusBar()->SimplePanel());
        QVERIFY(window.Progress()->isVisible());
        QVERIFY(!window.Progress()->isTextVisible());
        QTRY_COMPARE(window.Prompts().openEngineBoxes.size(), 1);
        // The question is open and the window still takes commands.
        QCOMPARE(window.StatusBar()->PanelText(1), QString("Pictures:"));
        // The name panel is as wide as the text "Pictures:" plus 10 pixels.
        QCOMPARE(window.StatusBar()->PanelWidth(1),
                 window.StatusBar()->fontMetrics().horizontalAdvance("Pictures:") + 10);
        QCOMPARE(window.Progress()->maximum(), 3);
        QCOMPARE(window.Progress()->value(), 0);
        window.SelectRow(selectedAtTheEnd);
        window->UpdateCommands();
        QVERIFY(!selected->isEnabled() && !all->isEnabled());
        QCOMPARE(EnabledRunCommands(window), QStringList{"actSyncAbort"});
        // Bare triggers on purpose: the disabled commands must ignore them.
        selected->trigger();
        all->trigger();
        window.Action("actPreviewAll")->trigger();
        QVERIFY(window->WorkerAlive());

        // The first Yes answers Pictures' missing-log question. The second answers the same
        // question for profile "two", after which the run ends.
        window.Prompts().AnswerOldest(Answer::Yes);
        QTRY_COMPARE(window.Prompts().openEngineBoxes.size(), 1);
        window.Prompts().AnswerOldest(Answer::Yes);
        QVERIFY(window.WaitForRunEnd());
        QVERIFY(!abort->isEnabled() && all->isEnabled());
        QCOMPARE(selected->isEnabled(), selectedAtTheEnd >= 0);
        const QStringList idle = {"actSyncAll", "actPreviewAll", "actSyncSelected",
                                  "actPreviewSelected"};
        const QStringList withoutSelection = {"actSyncAll", "actPreviewAll"};
        QCOMPARE(EnabledRunCommands(window), selectedAtTheEnd >= 0 ? idle : withoutSelection);
        QVERIFY(window.StatusBar()->SimplePanel());
        QCOMPARE(window.StatusBar()->SimpleText(),
                 QString("Done. 3 copied, 0 replaced, 0 deleted to the trash."));
        QCOMPARE(window.StatusBar()->PanelText(1), QString());
        QVERIFY(window.Progress()->isHidden());
        // The progress value is back at 0 once the run ends and the bar is hidden.
        QCOMPARE(window.Progress()->value(), 0);
        QCOMPARE(window.LogRows().last(), kDone);
    }

    void progressBarLiesOverPanelZero() {
        const Window window;
        window->FormCreate({});
        QVERIFY(Shown(window));
        // Two sizes check that the bar is placed again on each resize. QTRY_COMPARE waits for the
        // layout to settle.
        for (const QSize size : {QSize(900, 600), QSize(640, 480)}) {
            window->resize(size);
            QCoreApplication::processEvents();
            const QRect bar = window.StatusBar()->geometry();
            // The bar sits at the status bar's left edge and top, 2 pixels lower, 200 pixels wide
            // and 2 pixels shorter.
            QTRY_COMPARE(window.Progress()->geometry(),
                         QRect(bar.left(), bar.top() + 2, 200, bar.height() - 2));
        }
    }

    void abortStopsAtTheNextFile() {
        test::RunSandbox sandbox;
        const Window window;
        Open(window, sandbox,
             {sandbox.MakeProfile("one", Nodes({"a.txt@0", "b.txt@0", "c.txt@0"}), {}),
              sandbox.MakeProfile("two", Nodes({"x.txt@0"}), {})});
        const QStringList aBefore = sandbox.Describe("one/A");
        QVERIFY(Shown(window));
        QVERIFY(window.Trigger("actSyncAll"));
        QTRY_COMPARE(window.Prompts().openEngineBoxes.size(), 1);
        // Esc reaches Abort while the question is open.
        QTest::keyClick(window.LogList(), Qt::Key_Escape);
        window.Prompts().AnswerOldest(Answer::Yes);
        QVERIFY(window.WaitForRunEnd());
        // After the abort, "one" copies nothing and "two" never starts, so only one header and
        // Done remain.
        QCOMPARE(window.LogRows(), (QStringList{Header("one"), kDone}));
        QCOMPARE(sandbox.Describe("one/B"), QStringList());
        QCOMPARE(sandbox.Describe("one/A"), aBefore);  // no new log file either
        QCOMPARE(sandbox.Describe("two/B"), QStringList());
        // The only box shown is the first profile's question.
        QCOMPARE(window.Prompts().shownEngineMessages.size(), 1);
    }

    void closeIsRefusedDuringARun() {
        test::RunSandbox sandbox;
        const Window window;
        Open(window, sandbox, {sandbox.MakeProfile("one", Nodes({"a.txt@0"}), {})});
        QVERIFY(Shown(window));
        QVERIFY(window.Trigger("actSyncAll"));
        QTRY_COMPARE(window.Prompts().openEngineBoxes.size(), 1);
        window->SetModified(true);
        // Each refused close still asks the save question once, so two answers are queued.
        window.Prompts().saveAnswers = {TPrompts::SaveAnswer::No, TPrompts::SaveAnswer::No};

        // close() and the Exit action are each refused with a beep while the worker runs.
        QVERIFY(!window->close());
        QVERIFY(window.Trigger("actFileExit"));
        QVERIFY(window->isVisible());
        QCOMPARE(window.Prompts().beeps, 2);
        QCOMPARE(window.Prompts().saveQuestions, 2);
        // The window state has already been stored even though the close was refused.
        QVERIFY(window.Stored("UI/WindowState").isValid());

        window.Prompts().AnswerOldest(Answer::Yes);
        QVERIFY(window.WaitForRunEnd());
        window.Prompts().saveAnswers = {TPrompts::SaveAnswer::No};
        QVERIFY(window->close());
        // Once the run has ended, close succeeds and no further beep is heard.
        QCOMPARE(window.Prompts().beeps, 2);
    }

    // A signal or the session's end during a run: the open question is answered, the worker
    // ends, and only then may the program quit.
    void quitWhenIdleDuringARun_data() {
        QTest::addColumn<bool>("questionOpen");
        QTest::newRow("while the question is open") << true;
        QTest::newRow("before the question comes") << false;
    }
    void quitWhenIdleDuringARun() {
        QFETCH(bool, questionOpen);
        test::RunSandbox sandbox;
        const Window window;
        Open(window, sandbox, {sandbox.MakeProfile("one", Nodes({"a.txt@0"}), {})});
        QSignalSpy ready(&*window, &TfrmMain::ReadyToQuit);
        QVERIFY(window.Trigger("actSyncAll"));
        if (questionOpen) {
            QTRY_COMPARE(window.Prompts().openEngineBoxes.size(), 1);
        }
        // Without the wait no hand-off has been served yet: the worker has not reached it.
        window->QuitWhenIdle();
        // ReadyToQuit waits for the worker to end, so it has not been emitted yet.
        QCOMPARE(ready.count(), 0);
        QCOMPARE(window.Prompts().closedEngineMessages, 1);
        QVERIFY(window.WaitForRunEnd());
        QTRY_COMPARE(ready.count(), 1);
        QCOMPARE(window.LogRows(), (QStringList{Header("one"), kDone}));
        QCOMPARE(sandbox.Describe("one/B"), QStringList());
        // A question that comes after the request is answered without being shown.
        QCOMPARE(window.Prompts().shownEngineMessages.size(), questionOpen ? 1 : 0);
    }

    void quitWhenIdleWithoutARunIsAtOnce() {
        const Window window;
        window->FormCreate({});
        QSignalSpy ready(&*window, &TfrmMain::ReadyToQuit);
        window->QuitWhenIdle();
        // With no run, ReadyToQuit is emitted before QuitWhenIdle returns.
        QCOMPARE(ready.count(), 1);
    }

    void noCheckedProfileShowsOnlyDone() {
        test::RunSandbox sandbox;
        const Window window;
        Open(window, sandbox, {sandbox.MakeProfile("off", Nodes({"a.txt@0"}), {}, false)});
        QVERIFY(window.Trigger("actSyncAll"));
        QVERIFY(window.WaitForRunEnd());
        // With no checked profile, the run logs only Done and asks nothing.
        QCOMPARE(window.LogRows(), QStringList{kDone});
        QCOMPARE(window.Prompts().shownEngineMessages.size(), 0);
    }

    // The window's own boxes: the cause of a failed copy is in its box's details, and its row
    // shows it as the tool tip.
    void failedCopySaysWhyInItsBoxAndItsRow() {
        test::RunSandbox sandbox;
        // A's f is newer, so the run would replace B's f. The immutable flag makes that write
        // fail.
        const Profile profile = sandbox.MakeProfile("P", Nodes({"f@100"}), Nodes({"f@0"}));
        const test::ImmutableFile locked(sandbox.Path("P/B/f"));
        if (!locked.Supported()) {
            QSKIP("no immutable file here: needs root and a file system with the flag");
        }
        // Boxes::Real shows real message boxes, which the wait below finds and clicks.
        const Window window({}, Window::Boxes::Real);
        Open(window, sandbox, {profile});
        QVERIFY(Shown(window));
        QVERIFY(window.Trigger("actSyncAll"));
        // Yes to the question of the missing log, OK to every error, as they come.
        QStringList errors;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
                    if (!box->isVisible()) {
                        continue;
                    }
                    // A box with a Yes button is the missing-log question. Any other box is
                    // recorded as its text and details, then closed with OK.
                    if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                        yes->click();
                    } else {
                        errors.append(box->text() + " | " + box->detailedText());
                        box->button(QMessageBox::Ok)->click();
                    }
                }
                return !window->WorkerAlive();
            },
            20000));
        const QString cause = "Operation not permitted.";
        // After a failure nothing further happens to the entry in this run.
        QCOMPARE(errors, QStringList(1, "Failed to copy: f | " + cause));
        const QString failed = "f|{T100}|>|{T0}|1|1";
        QCOMPARE(window.LogRows(), WithTimes({Header("P"), failed, kDone}));
        const QAbstractItemModel* log = window.LogList()->model();
        for (int row = 0; row < log->rowCount(); ++row) {
            // Only row 1, the failed action row, has a tool tip, and it has one in every column.
            // The header and Done rows have none.
            const bool action = row == 1;
            for (int column = 0; column < log->columnCount(); ++column) {
                const QVariant tip = log->index(row, column).data(Qt::ToolTipRole);
                QCOMPARE(tip, action ? QVariant(cause) : QVariant());
            }
        }
        // The failed replacement leaves B's old f in place.
        QVERIFY(sandbox.Describe("P/B").contains("f=f@0@0"));
    }

    // The status bar keeps "Done." and what the run did: the counts of its own rows.
    void summarySaysWhatTheRowsShow() {
        test::RunSandbox sandbox;
        const Window window;
        window.Prompts().autoAnswer = Answer::Yes;
        const Profile profile =
            sandbox.MakeProfile("P", Nodes({"same@0", "gone@0", "older@0", "locked@0"}),
                                Nodes({"same@0", "gone@0", "older@0", "locked@0"}));
        Open(window, sandbox, {profile});
        QVERIFY(Shown(window));
        QVERIFY(window.Trigger("actSyncAll"));
        QVERIFY(window.WaitForRunEnd());
        // The first run finds equal files, so it copies nothing and writes the log that the second
        // run reads.
        QCOMPARE(window.StatusBar()->SimpleText(),
                 QString("Done. 0 copied, 0 replaced, 0 deleted to the trash."));

        // The changes give one deletion in A ("X-") for gone, one replacement of B (">") for
        // older, one copy to A ("<<") for added, and a failed replacement for locked.
        QVERIFY(QFile::remove(sandbox.Path("P/B/gone")));
        test::SetTime(sandbox.Path("P/A/older"), 100);
        test::SetTime(sandbox.Path("P/A/locked"), 100);
        QFile added(sandbox.Path("P/B/added"));
        QVERIFY(added.open(QIODevice::WriteOnly));
        added.close();
        const test::ImmutableFile locked(sandbox.Path("P/B/locked"));
        if (!locked.Supported()) {
            QSKIP("no immutable file here: needs root and a file system with the flag");
        }
        // Ok answers the error box of the locked file's failure.
        window.Prompts().autoAnswer = Answer::Ok;
        QVERIFY(window.Trigger("actSyncAll"));
        QVERIFY(window.WaitForRunEnd());
        // The rows of the run, by action mark; a failed row by its failure mark.
        QMap<QString, int> marks;
        const QAbstractItemModel* log = window.LogList()->model();
        const QColor failureColor = FailureColor(window->palette());
        for (int row = 0; row < log->rowCount(); ++row) {
            const QModelIndex cell = log->index(row, TLogListModel::ColAction);
            // A failed row is found by its tool tip, and its action cell must be drawn in the
            // failure colour.
            if (cell.data(Qt::ToolTipRole).isValid()) {
                QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), failureColor);
                ++marks["failed"];
            } else if (!cell.data().toString().isEmpty()) {
                ++marks[cell.data().toString()];
            }
        }
        // The locked file fails once: nothing further happens to it in the run.
        const QMap<QString, int> expected = {{"<<", 1}, {">", 1}, {"X-", 1}, {"failed", 1}};
        QCOMPARE(marks, expected);
        QCOMPARE(window.StatusBar()->SimpleText(),
                 QString("Done. 1 copied, 1 replaced, 1 deleted to the trash, 1 failed."));
        QCOMPARE(window->LastRunSummary().Failed(), 1);
        // A hint shown and gone leaves the summary in place.
        window.StatusBar()->ShowHint("Creates a new project.");
        window.StatusBar()->ShowHint({});
        QCOMPARE(window.StatusBar()->SimpleText(),
                 QString("Done. 1 copied, 1 replaced, 1 deleted to the trash, 1 failed."));
    }

    // How a run that did not reach its end stopped.
    void summarySaysHowTheRunStopped_data() {
        QTest::addColumn<bool>("abort");
        QTest::addColumn<Answer>("answer");  // to the question of the missing log
        QTest::addColumn<QString>("summary");
        // No to the missing-log question ends the run as stopped by the answer. After an Abort,
        // either answer ends it as aborted.
        QTest::newRow("No") << false << Answer::No
                            << "Done. 0 copied, 0 replaced, 0 deleted to the trash; stopped by "
                               "your answer.";
        QTest::newRow("Abort, then Yes")
            << true << Answer::Yes
            << "Done. 0 copied, 0 replaced, 0 deleted to the trash; aborted.";
        QTest::newRow("Abort, then No")
            << true << Answer::No << "Done. 0 copied, 0 replaced, 0 deleted to the trash; aborted.";
    }
    void summarySaysHowTheRunStopped() {
        QFETCH(bool, abort);
        QFETCH(Answer, answer);
        QFETCH(QString, summary);
        test::RunSandbox sandbox;
        const Window window;
        Open(window, sandbox,
             {sandbox.MakeProfile("P", Nodes({"a@0"}), {}),
              sandbox.MakeProfile("Q", Nodes({"b@0"}), {})});
        QVERIFY(window.Trigger("actSyncAll"));
        QTRY_COMPARE(window.Prompts().openEngineBoxes.size(), 1);
        if (abort) {
            QVERIFY(window.Trigger("actSyncAbort"));
        }
        window.Prompts().AnswerOldest(answer);
        QVERIFY(window.WaitForRunEnd());
        // Q never starts, so only P's header and Done are logged.
        QCOMPARE(window.LogRows(), QStringList({Header("P"), kDone}));
        QCOMPARE(window.StatusBar()->SimpleText(), summary);
    }

    // The desktop hears how a run ended when the window is not where the user looks.
    void notificationOnlyWhileTheWindowIsNotActive_data() {
        QTest::addColumn<bool>("active");
        QTest::newRow("active") << true;
        QTest::newRow("not active") << false;
    }
    void notificationOnlyWhileTheWindowIsNotActive() {
        QFETCH(bool, active);
        test::RunSandbox sandbox;
        const Window window;
        window.Prompts().autoAnswer = Answer::Yes;
        Open(window, sandbox, {sandbox.MakeProfile("P", Nodes({"a@0"}), {})});
        QVERIFY(Shown(window));
        QWidget other;
        other.show();
        // Either the main window or a second widget is activated, so the run ends with the main
        // window active or not.
        QWidget& focused = active ? static_cast<QWidget&>(*window) : other;
        focused.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&focused));
        QVERIFY(window.Trigger("actSyncAll"));
        QVERIFY(window.WaitForRunEnd());
        const QString summary = "Done. 1 copied, 0 replaced, 0 deleted to the trash.";
        QCOMPARE(window.StatusBar()->SimpleText(), summary);
        // A notification made of the window title and the summary is sent only when the window is
        // not active.
        QCOMPARE(window.Prompts().notifications,
                 active ? QStringList() : QStringList{window->windowTitle() + " | " + summary});
    }

    // The question of a missing log comes once per profile: each box names its profile and
    // folders below the question.
    void missingLogBoxesNameTheirProfile() {
        test::RunSandbox sandbox;
        const Window window({}, Window::Boxes::Real);
        Open(window, sandbox,
             {sandbox.MakeProfile("P", Nodes({"a@0"}), {}),
              sandbox.MakeProfile("Q", Nodes({"b@0"}), {})});
        QVERIFY(Shown(window));
        QVERIFY(window.Trigger("actSyncAll"));
        QStringList boxes;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
                    if (box->isVisible() && box->button(QMessageBox::Yes) != nullptr) {
                        // Only the first line of the box text is kept, followed by the informative
                        // text that names the profile and its folders.
                        boxes.append(box->text().section('\n', 0, 0) + " | " +
                                     box->informativeText());
                        box->button(QMessageBox::Yes)->click();
                    }
                }
                return !window->WorkerAlive();
            },
            20000));
        const auto expected = [&](const QString& name) {
            // The folder paths end with a slash in the box.
            return QString(
                       "Couldn't find the previous log file. | Profile: %1\nDirectory A: "
                       "%2/\nDirectory B: %3/")
                .arg(name, sandbox.Path(name + "/A"), sandbox.Path(name + "/B"));
        };
        QCOMPARE(boxes, QStringList({expected("P"), expected("Q")}));
    }

    void missingFolderEndsTheRun() {
        test::RunSandbox sandbox;
        const Window window;
        window.Prompts().autoAnswer = Answer::Ok;
        Profile broken = sandbox.MakeProfile("broken", {}, {});
        // DirB points at a folder that does not exist, which makes the first profile fail.
        broken.DirB = sandbox.Path("nowhere");
        Open(window, sandbox, {broken, sandbox.MakeProfile("after", Nodes({"a.txt@0"}), {})});
        QVERIFY(window.Trigger("actSyncAll"));
        QVERIFY(window.WaitForRunEnd());
        // The error stops the whole run: no header is logged, and "after" never runs, so its B
        // folder stays empty.
        QCOMPARE(window.LogRows(), QStringList{kDone});
        QCOMPARE(window.StatusBar()->SimpleText(),
                 QString("Done. 0 copied, 0 replaced, 0 deleted to the trash, 1 failed; stopped "
                         "by an error."));
        QCOMPARE(window.Prompts().shownEngineMessages.size(), 1);
        QCOMPARE(sandbox.Describe("after/B"), QStringList());
    }
};

KALVEX_GUI_TEST(TestRuns);

#include "TestRuns.moc"
