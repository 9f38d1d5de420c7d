/*
 * Checks the project document's own state without a main window: its file name, caption,
 * application title, modified flag, default-project mark and the question asked before changes are
 * dropped. Each check builds a Fixture that holds a temporary folder, a settings file inside that
 * folder, scripted prompts and a profile list over a bare tree widget. The scripted prompts are
 * queued with answers and file names, and they count beeps, dialogs, questions and errors. The
 * checks drive New, LoadProject, SaveProjectAs, SaveCurrentProject, SetDefault and AskToSave, then
 * compare the document, the files on disk and those counters.
 */
#include "GuiTest.h"
#include "ScriptedPrompts.h"
#include "Window.h"
#include "forms/ProfileList.h"
#include "forms/ProjectDocument.h"
#include "platform/Settings.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace kalvex;
using Decision = TProjectDocument::Decision;
using SaveAnswer = TPrompts::SaveAnswer;

// These declarations let addColumn and QFETCH carry Decision and SaveAnswer values in the rows of
// saveQuestion.
Q_DECLARE_METATYPE(Decision)
Q_DECLARE_METATYPE(SaveAnswer)

namespace {

// The two profiles differ in every field, so a load or save that drops, reorders or alters one
// fails the QCOMPARE against this list.
const QList<Profile> kProfiles = {{true, "one", "/a1", "/b1"}, {false, "two", "/a2", "/b2"}};

// A document over a list of its own, answered by a script, with a settings file of its own.
struct Fixture {
    // Members are built in declaration order. dir comes first, so dir.filePath is valid when
    // settings is made. list comes before profiles, which takes it. document comes last, after the
    // three objects it is given. Reordering the fields would hand out members that are not built
    // yet.
    Fixture()
        : settings(
              std::make_unique<QSettings>(dir.filePath("Kalvex.conf"), QSettings::NativeFormat)),
          list(),
          profiles(list),
          document(profiles, prompts, settings) {}

    QString Path(const QString& name) const { return dir.filePath(name); }

    // When the fixture goes out of scope, the temporary folder is removed together with
    // Kalvex.conf and every project file written into it.
    QTemporaryDir dir;
    test::ScriptedPrompts prompts;
    platform::Settings settings;
    QTreeWidget list;
    TProfileList profiles;
    TProjectDocument document;
};

}  // namespace

// The open project's state, read from the document alone.
class TestProjectDocument final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The spy is made before New, so it counts every TitlesChanged from here on. Three are
    // expected across the calls below.
    void newLoadAndSaveAsSetTheState() {
        Fixture f;
        QVERIFY(test::WriteProject(f.Path("first.kvx"), kProfiles));
        QSignalSpy titles(&f.document, &TProjectDocument::TitlesChanged);
        // Before any project is opened, the application title is the bare program name.
        QCOMPARE(f.document.ApplicationTitle(), QString("Kalvex"));

        f.document.New();
        QCOMPARE(f.document.ProjectFileName(), QString());
        QCOMPARE(f.document.Caption(), QString("(Untitled) - Kalvex"));
        QCOMPARE(f.document.ApplicationTitle(), QString("(Untitled) - Kalvex"));
        QVERIFY(!f.document.IsDefault());

        f.document.LoadProject(f.Path("first.kvx"));
        QCOMPARE(f.document.ProjectFileName(), f.Path("first.kvx"));
        QCOMPARE(f.profiles.Profiles(), kProfiles);
        QCOMPARE(f.document.Caption(), QString("first.kvx - Kalvex"));
        QVERIFY(!f.document.Modified());

        f.document.SetModified(true);
        // The queued name stands in for the Save As dialog, so SaveProjectAs writes second.kvx
        // without showing one.
        f.prompts.saveNames.append(f.Path("second.kvx"));
        QCOMPARE(f.document.SaveProjectAs(), TProjectDocument::SaveOutcome::Saved);
        QCOMPARE(f.document.ProjectFileName(), f.Path("second.kvx"));
        QCOMPARE(test::ReadProject(f.Path("second.kvx")), kProfiles);
        // Save As names the caption only.
        QCOMPARE(f.document.Caption(), QString("second.kvx - Kalvex"));
        // Only the caption follows the Save As: the application title still names the file that
        // was loaded.
        QCOMPARE(f.document.ApplicationTitle(), QString("first.kvx - Kalvex"));
        QVERIFY(!f.document.Modified());
        QCOMPARE(titles.count(), 3);
    }

    // A file that is not there only names the project; the list stays.
    void loadingAMissingFileNamesTheProject() {
        Fixture f;
        // The list is filled before the load, so the check below can see that a failed load leaves
        // it as it was.
        f.profiles.Replace(kProfiles);
        f.document.LoadProject(f.Path("later.kvx"));
        QCOMPARE(f.document.ProjectFileName(), f.Path("later.kvx"));
        // The missing file is reported by exactly one beep, with no error box counted.
        QCOMPARE(f.prompts.beeps, 1);
        QCOMPARE(f.profiles.Count(), 2);
        QCOMPARE(f.document.SaveCurrentProject(), TProjectDocument::SaveOutcome::Saved);
        // The project already has a name, so saving it opens no Save As dialog and writes the list
        // to that name.
        QCOMPARE(f.prompts.saveDialogs, 0);
        QCOMPARE(test::ReadProject(f.Path("later.kvx")), kProfiles);
    }

    // The mark compares the file names in ASCII letter case only.
    void defaultMarkFollowsTheSettings() {
        Fixture f;
        QVERIFY(test::WriteProject(f.Path("first.kvx"), kProfiles));
        f.document.LoadProject(f.Path("first.kvx"));
        QVERIFY(!f.document.IsDefault());
        f.document.SetDefault(true);
        QVERIFY(f.document.IsDefault());
        // A separate QSettings reads the file itself, which proves that SetDefault wrote the path
        // under General/DefaultProject to disk.
        QCOMPARE(QSettings(f.Path("Kalvex.conf"), QSettings::NativeFormat)
                     .value("General/DefaultProject")
                     .toString(),
                 f.Path("first.kvx"));
        // Writing the upper-cased path straight into the settings shows that IsDefault compares
        // the names without regard to ASCII letter case.
        f.settings.WriteString("General", "DefaultProject", f.Path("FIRST.KVX"));
        QVERIFY(f.document.IsDefault());
        f.document.SetDefault(false);
        QVERIFY(!f.document.IsDefault());
    }

    // Columns: whether the list is modified, whether the project has a file name, the scripted
    // answer, whether its folder exists, the expected decision, and how many save questions are
    // asked. In the "Yes, untitled" row, the queued nullopt name cancels the Save As, so the
    // result is Stay.
    void saveQuestion_data() {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<bool>("titled");
        QTest::addColumn<SaveAnswer>("answer");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<Decision>("decision");
        QTest::addColumn<int>("questions");
        QTest::newRow("no changes, no question")
            << false << true << SaveAnswer::Yes << true << Decision::GoOn << 0;
        QTest::newRow("Cancel") << true << true << SaveAnswer::Cancel << true << Decision::Stay
                                << 1;
        QTest::newRow("No") << true << true << SaveAnswer::No << true << Decision::GoOn << 1;
        QTest::newRow("Yes saves")
            << true << true << SaveAnswer::Yes << true << Decision::GoOn << 1;
        QTest::newRow("Yes, untitled, Save As cancelled")
            << true << false << SaveAnswer::Yes << true << Decision::Stay << 1;
        QTest::newRow("Yes, the save fails")
            << true << true << SaveAnswer::Yes << false << Decision::SaveFailed << 1;
    }
    void saveQuestion() {
        QFETCH(bool, modified);
        QFETCH(bool, titled);
        QFETCH(SaveAnswer, answer);
        QFETCH(bool, writable);
        QFETCH(Decision, decision);
        QFETCH(int, questions);
        Fixture f;
        // A project file in a folder that is gone cannot be written.
        const QString project = f.Path(writable ? "p.kvx" : "gone/p.kvx");
        if (titled) {
            // As loadingAMissingFileNamesTheProject shows, loading a path that does not exist only
            // names the project.
            f.document.LoadProject(project);  // names it
        }
        // The list is filled after the load, so a save has profiles to write.
        f.profiles.Replace(kProfiles);
        f.document.SetModified(modified);
        f.prompts.saveAnswers.append(answer);
        // A nullopt name cancels any Save As dialog. Only the untitled Yes row reaches one.
        f.prompts.saveNames.append(std::nullopt);

        QCOMPARE(f.document.AskToSave(), decision);
        QCOMPARE(f.prompts.saveQuestions, questions);
        // The file exists only when there was something to save, the answer was Yes and the
        // decision is GoOn. For example, "Yes saves" gives true, "No" gives false, and "Yes, the
        // save fails" gives false through SaveFailed.
        const bool saved = modified && answer == SaveAnswer::Yes && decision == Decision::GoOn;
        QCOMPARE(QFile::exists(project), saved);
        // The modified flag stays set unless the project was saved, so the Cancel, untitled and
        // failed rows keep it.
        QCOMPARE(f.document.Modified(), modified && !saved);
        // A failed save shows exactly one error. Every other row shows none.
        QCOMPARE(f.prompts.errors.size(), decision == Decision::SaveFailed ? 1 : 0);
    }
};

KALVEX_GUI_TEST(TestProjectDocument);

#include "TestProjectDocument.moc"
