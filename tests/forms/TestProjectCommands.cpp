/*
 * Drives the File commands of the main window (New, Open, Save, Save As and Set as Default)
 * through the test Window wrapper. Its Prompts object stands in for every dialog: each open
 * dialog, save dialog and save-changes question takes the next answer queued before the trigger,
 * and counts, errors and beeps are recorded for later checks. Each test gets fresh project files
 * in a temporary folder from init. It then checks the window caption, the application title, the
 * modified flag, the current file name, the profile rows and what reached disk.
 */
#include "GuiTest.h"
#include "Window.h"

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace kalvex;
using kalvex::test::Window;
using SaveAnswer = TPrompts::SaveAnswer;

// QTest::addColumn and QFETCH need a registered metatype, so SaveAnswer can only serve as a column
// type in saveQuestion_data because of this declaration.
Q_DECLARE_METATYPE(SaveAnswer)

namespace {

// The two lists differ in every field, so reading a file back tells which one was last written. In
// kFirst the second row is unchecked, and the fourth field is what the sync list shows in column
// 2.
const QList<Profile> kFirst = {{true, "one", "/a1", "/b1"}, {false, "two", "/a2", "/b2"}};
const QList<Profile> kSecond = {{true, "other", "/x", "/y"}};

// Reads the stored setting back; it is an empty string when nothing is stored.
QString DefaultProject(const Window& window) {
    return window.Stored("General/DefaultProject").toString();
}

}  // namespace

class TestProjectCommands final : public QObject {
    Q_OBJECT

private:
    // One folder serves all tests of this object. Names may include a subfolder, and failed-save
    // tests use that to point into a folder that does not exist.
    QTemporaryDir m_dir;
    QString Path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // Runs before every test function and data row. Tests overwrite first.kvx with kSecond, so
    // both files are rewritten each time, and new.kvx is removed so existence checks start from
    // its absence.
    void init() {
        QVERIFY(test::WriteProject(Path("first.kvx"), kFirst));
        QVERIFY(test::WriteProject(Path("second.kvx"), kSecond));
        QFile::remove(Path("new.kvx"));
    }

    // Steps: "new", "open NAME", "saveas NAME", "save".
    void titles_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("applicationTitle");
        // The caption follows every New, Open and Save As, but the application title changes only
        // on New and Open; the Save As rows show the title keeping the previous project's name.
        QTest::newRow("New") << QStringList{"new"} << "(Untitled) - Kalvex"
                             << "(Untitled) - Kalvex";
        QTest::newRow("Open") << QStringList{"new", "open first.kvx"} << "first.kvx - Kalvex"
                              << "first.kvx - Kalvex";
        QTest::newRow("Save As from untitled names only the caption")
            << QStringList{"new", "saveas new.kvx"} << "new.kvx - Kalvex"
            << "(Untitled) - Kalvex";
        QTest::newRow("Open after Save As sets both")
            << QStringList{"new", "saveas new.kvx", "open second.kvx"} << "second.kvx - Kalvex"
            << "second.kvx - Kalvex";
        QTest::newRow("Save As of an opened project")
            << QStringList{"new", "open first.kvx", "saveas new.kvx"} << "new.kvx - Kalvex"
            << "first.kvx - Kalvex";
    }
    // Each step queues its file name in Prompts just before its trigger, so the next dialog of
    // that kind takes it.
    void titles() {
        QFETCH(QStringList, steps);
        QFETCH(QString, caption);
        QFETCH(QString, applicationTitle);
        const Window window;
        // Before any command the title carries no project part at all.
        QCOMPARE(window->ApplicationTitle(), QString("Kalvex"));
        for (const QString& step : steps) {
            // Computed for every step but used only by open and saveas; for "new" the section is
            // empty.
            const QString argument = Path(step.section(' ', 1));
            if (step == "new") {
                QVERIFY(window.Trigger("actFileNew"));
            } else if (step.startsWith("open")) {
                window.Prompts().openNames.append(argument);
                QVERIFY(window.Trigger("actFileOpen"));
            } else {
                window.Prompts().saveNames.append(argument);
                QVERIFY(window.Trigger("actFileSaveAs"));
            }
        }
        QCOMPARE(window->windowTitle(), caption);
        QCOMPARE(window->ApplicationTitle(), applicationTitle);
        // Nothing is ever marked modified here, so no step may raise the save question.
        QCOMPARE(window.Prompts().saveQuestions, 0);
    }

    // Starts untitled, then opens first.kvx through a queued dialog answer.
    void openReadsTheProfiles() {
        const Window window;
        window->FormCreate({});
        window.Prompts().openNames.append(Path("first.kvx"));
        QVERIFY(window.Trigger("actFileOpen"));
        QCOMPARE(window.ProfileNames(), (QStringList{"one", "two"}));
        // Row 1 is profile "two", the unchecked one, and column 2 holds its fourth field, "/b1"
        // for row 0.
        QCOMPARE(window.SyncList()->topLevelItem(1)->checkState(0), Qt::Unchecked);
        QCOMPARE(window.SyncList()->topLevelItem(0)->text(2), QString("/b1"));
        QVERIFY(window.Action("actSyncAll")->isEnabled());
        // Right after opening, only the All variants of sync and preview are enabled.
        QVERIFY(!window.Action("actSyncSelected")->isEnabled());
        QVERIFY(window.Action("actPreviewAll")->isEnabled());
        QVERIFY(!window.Action("actPreviewSelected")->isEnabled());
        QCOMPARE(window->CurrentProjectFileName(), Path("first.kvx"));
        // Loading a file leaves the project unmodified.
        QVERIFY(!window->IsModified());
    }

    // New and Open with unsaved changes, per answer.
    void saveQuestion_data() {
        // titled means the window starts with first.kvx loaded. saveDialogCancelled queues no name
        // for the save dialog, and savedFile says whether a save reached disk. For example, "New,
        // Yes, titled" saves straight to first.kvx with 0 dialogs, while an untitled Yes needs 1
        // dialog, and cancelling it stops the command.
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("titled");
        QTest::addColumn<SaveAnswer>("answer");
        QTest::addColumn<bool>("saveDialogCancelled");
        QTest::addColumn<bool>("goesAhead");
        QTest::addColumn<int>("saveDialogs");
        QTest::addColumn<bool>("savedFile");
        QTest::newRow("New, No") << "new" << true << SaveAnswer::No << false << true << 0 << false;
        QTest::newRow("New, Cancel")
            << "new" << true << SaveAnswer::Cancel << false << false << 0 << false;
        QTest::newRow("New, Yes, titled")
            << "new" << true << SaveAnswer::Yes << false << true << 0 << true;
        QTest::newRow("New, Yes, untitled, Save dialog cancelled")
            << "new" << false << SaveAnswer::Yes << true << false << 1 << false;
        QTest::newRow("New, Yes, untitled, saved")
            << "new" << false << SaveAnswer::Yes << false << true << 1 << true;
        QTest::newRow("Open, No") << "open" << true << SaveAnswer::No << false << true << 0
                                  << false;
        QTest::newRow("Open, Cancel")
            << "open" << true << SaveAnswer::Cancel << false << false << 0 << false;
        QTest::newRow("Open, Yes, untitled, Save dialog cancelled")
            << "open" << false << SaveAnswer::Yes << true << false << 1 << false;
    }
    // Exactly one question is asked each time, and the queued answers decide the rest.
    void saveQuestion() {
        QFETCH(QString, command);
        QFETCH(bool, titled);
        QFETCH(SaveAnswer, answer);
        QFETCH(bool, saveDialogCancelled);
        QFETCH(bool, goesAhead);
        QFETCH(int, saveDialogs);
        QFETCH(bool, savedFile);
        const Window window;
        window->FormCreate(titled ? QStringList{Path("first.kvx")} : QStringList{});
        // The file now differs from the rows shown, so a save can be seen on disk.
        QVERIFY(test::WriteProject(Path("first.kvx"), kSecond));
        window->SetModified(true);
        window.Prompts().saveAnswers.append(answer);
        // A nullopt name acts as a cancelled save dialog.
        window.Prompts().saveNames.append(saveDialogCancelled ? std::nullopt
                                                              : std::optional(Path("new.kvx")));
        // Queued even for New, where it is never taken.
        window.Prompts().openNames.append(Path("second.kvx"));

        QVERIFY(window.Trigger(command == "new" ? "actFileNew" : "actFileOpen"));

        QCOMPARE(window.Prompts().saveQuestions, 1);
        QCOMPARE(window.Prompts().saveDialogs, saveDialogs);
        const QString before = titled ? Path("first.kvx") : QString();
        if (goesAhead) {
            QVERIFY(!window->IsModified());
            QCOMPARE(window->CurrentProjectFileName(),
                     command == "open" ? Path("second.kvx") : QString());
        } else {
            QVERIFY(window->IsModified());
            // A stopped command must not reach the open dialog.
            QCOMPARE(window.Prompts().openDialogs, 0);
            QCOMPARE(window->CurrentProjectFileName(), before);
            // A titled window keeps kFirst's two rows, and an untitled one has none.
            QCOMPARE(window.ProfileNames().size(), titled ? 2 : 0);
        }
        if (titled) {
            // kFirst on disk proves the shown rows were saved; kSecond proves the file was left
            // alone.
            QCOMPARE(test::ReadProject(Path("first.kvx")), savedFile ? kFirst : kSecond);
        } else {
            // For an untitled project the only possible save target is new.kvx.
            QCOMPARE(QFile::exists(Path("new.kvx")), savedFile);
        }
    }

    // Without SetModified, neither New nor Open asks, and the final rows come from second.kvx.
    void noQuestionWithoutChanges() {
        const Window window;
        window->FormCreate({Path("first.kvx")});
        QVERIFY(window.Trigger("actFileNew"));
        window.Prompts().openNames.append(Path("second.kvx"));
        QVERIFY(window.Trigger("actFileOpen"));
        QCOMPARE(window.Prompts().saveQuestions, 0);
        QCOMPARE(window.ProfileNames(), QStringList{"other"});
    }

    // Answering No does not clear the modified flag when the Open dialog is then cancelled, so the
    // next New asks again and its Cancel keeps both rows.
    void noThenCancelledOpenKeepsTheChanges() {
        const Window window;
        window->FormCreate({Path("first.kvx")});
        window->SetModified(true);
        window.Prompts().saveAnswers = {SaveAnswer::No, SaveAnswer::Cancel};
        window.Prompts().openNames.append(std::nullopt);
        QVERIFY(window.Trigger("actFileOpen"));
        QVERIFY(window->IsModified());
        QCOMPARE(window.ProfileNames().size(), 2);
        QVERIFY(window.Trigger("actFileNew"));
        QCOMPARE(window.Prompts().saveQuestions, 2);
        QCOMPARE(window.ProfileNames().size(), 2);
    }

    // A project with a file name saves to it directly; the overwrite with kSecond makes the write
    // visible.
    void saveOfATitledProjectAsksForNoName() {
        const Window window;
        window->FormCreate({Path("first.kvx")});
        QVERIFY(test::WriteProject(Path("first.kvx"), kSecond));
        window->SetModified(true);
        QVERIFY(window.Trigger("actFileSave"));
        QCOMPARE(window.Prompts().saveDialogs, 0);
        QCOMPARE(test::ReadProject(Path("first.kvx")), kFirst);
        QVERIFY(!window->IsModified());
        QCOMPARE(window->windowTitle(), QString("first.kvx - Kalvex"));
    }

    // Save As into a folder that does not exist must report one error and leave name, caption,
    // flag and disk as they were.
    void failedSaveChangesNothing() {
        const Window window;
        window->FormCreate({Path("first.kvx")});
        window->SetModified(true);
        const QString unwritable = Path("no such folder/p.kvx");
        window.Prompts().saveNames.append(unwritable);
        QVERIFY(window.Trigger("actFileSaveAs"));
        QCOMPARE(window.Prompts().errors.size(), 1);
        const QString error = window.Prompts().errors.first();
        // The recorded error starts with the window caption and " | ", followed by the message
        // naming the path.
        QVERIFY2(error.startsWith("first.kvx - Kalvex | "), qPrintable(error));
        QVERIFY2(error.contains(unwritable), qPrintable(error));
        QCOMPARE(window->CurrentProjectFileName(), Path("first.kvx"));
        QCOMPARE(window->windowTitle(), QString("first.kvx - Kalvex"));
        QVERIFY(window->IsModified());
        QVERIFY(!QFile::exists(unwritable));
    }

    // A failed save started by the question stops the command that asked it.
    void failedSaveFromTheQuestionStopsNew() {
        const Window window;
        window->FormCreate({});
        window->SetModified(true);
        window.Prompts().saveAnswers.append(SaveAnswer::Yes);
        window.Prompts().saveNames.append(Path("no such folder/p.kvx"));
        QVERIFY(window.Trigger("actFileNew"));
        QCOMPARE(window.Prompts().errors.size(), 1);
        QVERIFY(window->IsModified());
    }

    void refusedProjectFileKeepsTheCurrentProject() {
        QFile garbage(Path("garbage.kvx"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // The explicit length of 25 keeps the two trailing NUL bytes, which the string's own
        // length would drop.
        garbage.write(QByteArray("[General]\nNumOfItems=1\n\0\0", 25));
        garbage.close();
        const Window window;
        window->FormCreate({Path("first.kvx")});
        window.Prompts().openNames.append(Path("garbage.kvx"));
        QVERIFY(window.Trigger("actFileOpen"));
        // The open is refused with one error naming the file, and everything from first.kvx stays
        // in place.
        QCOMPARE(window.Prompts().errors.size(), 1);
        QVERIFY(window.Prompts().errors.first().contains(Path("garbage.kvx")));
        QCOMPARE(window.ProfileNames(), (QStringList{"one", "two"}));
        QCOMPARE(window->CurrentProjectFileName(), Path("first.kvx"));
        QCOMPARE(window->windowTitle(), QString("first.kvx - Kalvex"));
    }

    // Opening a missing file only beeps; rows and caption stay, but the current file name becomes
    // the missing path.
    void missingProjectBeepsAndKeepsTheName() {
        const Window window;
        window->FormCreate({Path("first.kvx")});
        window.Prompts().openNames.append(Path("gone.kvx"));
        QVERIFY(window.Trigger("actFileOpen"));
        QCOMPARE(window.Prompts().beeps, 1);
        QCOMPARE(window.ProfileNames().size(), 2);
        QCOMPARE(window->windowTitle(), QString("first.kvx - Kalvex"));
        QCOMPARE(window->CurrentProjectFileName(), Path("gone.kvx"));
        // A later Save writes the rows there without a dialog.
        QVERIFY(window.Trigger("actFileSave"));
        QCOMPARE(window.Prompts().saveDialogs, 0);
        QCOMPARE(test::ReadProject(Path("gone.kvx")), kFirst);
        // init does not clean up gone.kvx, so it is removed here.
        QFile::remove(Path("gone.kvx"));
    }

    void defaultProjectMark_data() {
        // The placeholders are replaced with real paths inside defaultProjectMark, where the
        // temporary folder is known.
        QTest::addColumn<QString>("stored");  // the DefaultProject value; {first}: its path
        QTest::addColumn<bool>("checked");
        QTest::newRow("same path") << "{first}" << true;
        // toUpper changes the whole path, folder included, so the mark must compare paths without
        // regard to letter case.
        QTest::newRow("differs in ASCII letter case") << "{FIRST}" << true;
        QTest::newRow("another project") << "{second}" << false;
        QTest::newRow("none") << "" << false;
    }
    void defaultProjectMark() {
        QFETCH(QString, stored);
        QFETCH(bool, checked);
        // QString::replace works in place and returns the string, so the chain rewrites stored.
        stored.replace("{first}", Path("first.kvx"))
            .replace("{FIRST}", Path("first.kvx").toUpper())
            .replace("{second}", Path("second.kvx"));
        const Window window;
        // Stored before the open, so the mark is set when the file is opened.
        window.Store("General/DefaultProject", stored);
        window.Prompts().openNames.append(Path("first.kvx"));
        QVERIFY(window.Trigger("actFileOpen"));
        QCOMPARE(window.Action("actFileSetAsDefault")->isChecked(), checked);
    }

    // Walks the command through untitled, saved, opened and new states, checking enabled, checked
    // and the stored setting at each step.
    void defaultProjectCommand() {
        const Window window;
        window->FormCreate({});
        QAction* setAsDefault = window.Action("actFileSetAsDefault");
        QVERIFY(!setAsDefault->isEnabled());
        setAsDefault->trigger();  // bare on purpose: the disabled command must ignore it
        QCOMPARE(DefaultProject(window), QString());

        window.Prompts().saveNames.append(Path("new.kvx"));
        QVERIFY(window.Trigger("actFileSaveAs"));
        QVERIFY(setAsDefault->isEnabled());
        QVERIFY(!setAsDefault->isChecked());
        // Once the project has a file, triggering marks it and stores its path.
        QVERIFY(Window::Trigger(setAsDefault));
        QVERIFY(setAsDefault->isChecked());
        QCOMPARE(DefaultProject(window), Path("new.kvx"));

        window.Prompts().openNames.append(Path("second.kvx"));
        QVERIFY(window.Trigger("actFileOpen"));
        // After opening another project the mark is cleared, because the stored path now names
        // new.kvx.
        QVERIFY(!setAsDefault->isChecked());
        QVERIFY(Window::Trigger(setAsDefault));
        QCOMPARE(DefaultProject(window), Path("second.kvx"));
        // Triggering a checked mark unchecks it and empties the stored setting.
        QVERIFY(Window::Trigger(setAsDefault));
        QVERIFY(!setAsDefault->isChecked());
        QCOMPARE(DefaultProject(window), QString());

        // New returns the command to disabled and unchecked.
        QVERIFY(window.Trigger("actFileNew"));
        QVERIFY(!setAsDefault->isChecked());
        QVERIFY(!setAsDefault->isEnabled());
    }
};

KALVEX_GUI_TEST(TestProjectCommands);

#include "TestProjectCommands.moc"
