/*
 * GUI tests for editing the profile list of the main window: Add, Properties, moving, deleting,
 * check boxes, Explore, Help, About, and editing while a run waits or after a folder may have been
 * cut. A command that opens a modal dialog blocks inside the dialog's event loop, so the tests
 * first construct an OnModal. Its 5 ms timer fires inside that loop, hands the active dialog of
 * the wanted type to a lambda, and rejects whatever is still open. Leave closes a dialog the way a
 * user would. Rows turns the list into "x|name|A|B" strings, and EnabledRowCommands reports which
 * selection-dependent commands are on, so whole states compare in one QCOMPARE. Folders a–d live
 * in one temporary root made in initTestCase, and Open writes and opens a project of up to three
 * profiles. The window's Prompts() both feeds canned answers and records message boxes, opened
 * URLs, beeps and folder choices, so no real dialog or browser is involved.
 */
#include "GuiTest.h"
#include "RunFixture.h"
#include "Window.h"
#include "engine/ProjectFile.h"
#include "forms/About.h"
#include "forms/Syncsettings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

using namespace kalvex;
using kalvex::test::Window;

namespace {

// Acts on every modal dialog of type T as it shows, once each; whatever `act` leaves open is
// rejected, so a dialog that should not have opened never hangs the test.
template <typename T>
class OnModal {
public:
    // The timer starts at construction, so the OnModal must exist before the call that opens the
    // dialog. The timer is the connection's context, so polling stops when the OnModal is
    // destroyed.
    explicit OnModal(std::function<void(T&)> act = {}) : m_act(std::move(act)) {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { Poll(); });
        m_timer.start(5);
    }
    // How many polls found a modal dialog of type T. This is one per dialog, because each dialog
    // is hidden by the end of the poll that found it.
    int Shown() const { return m_shown; }

private:
    // activeModalWidget is null, or of another type, whenever no matching dialog is up; the cast
    // then yields null and the poll does nothing.
    void Poll() {
        // A QPointer, so that if `act` deletes the dialog the check below sees null instead of a
        // dangling pointer.
        const QPointer<T> dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog.isNull()) {
            return;
        }
        ++m_shown;
        if (m_act) {
            // A failing QVERIFY or QCOMPARE inside `act` only returns from the lambda. The failure
            // is still recorded, and the reject below closes the dialog so the command can return.
            m_act(*dialog);
        }
        if (dialog && dialog->isVisible()) {
            // Rejecting the leftover dialog ends its event loop, so a dialog that should not have
            // opened costs a rejected dialog, not a hung test.
            dialog->reject();
        }
    }

    // Empty by default: then dialogs of type T are only counted and rejected, which is how
    // OnModal<QDialog> catches any unexpected dialog.
    std::function<void(T&)> m_act;
    QTimer m_timer;
    int m_shown = 0;
};

// Leaves a dialog the way a user would: "ok", "enter", "cancel", "esc" or "close".
void Leave(QDialog& dialog, const QString& way) {
    // Keys go to the dialog itself when no widget inside it has the focus, so Enter and Esc still
    // reach the dialog.
    QWidget* focus = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
    if (way == "ok") {
        // OK and Cancel are clicked by object name. Enter and Esc test the default button and the
        // escape handling, and any other word closes the dialog like its title-bar close box.
        QTest::mouseClick(dialog.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    } else if (way == "cancel") {
        QTest::mouseClick(dialog.findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
    } else if (way == "enter") {
        QTest::keyClick(focus, Qt::Key_Return);
    } else if (way == "esc") {
        QTest::keyClick(focus, Qt::Key_Escape);
    } else {
        dialog.close();
    }
}

// Sets each field outright with setText; no key events are sent.
void Type(TfrmSyncSettings& dialog, const ProfileTexts& texts) {
    dialog.findChild<QLineEdit*>("txtItemName")->setText(texts.Name);
    dialog.findChild<QLineEdit*>("txtDirectoryA")->setText(texts.DirA);
    dialog.findChild<QLineEdit*>("txtDirectoryB")->setText(texts.DirB);
}

// A row as "x|name|A|B" ("-" for an unchecked box).
QString RowText(const QTreeWidgetItem& row) {
    // Column 0 holds both the check box and the name; columns 1 and 2 hold Directory A and B. For
    // example, the row that Add inserts reads "x|||".
    return QStringList{row.checkState(0) == Qt::Checked ? "x" : "-", row.text(0), row.text(1),
                       row.text(2)}
        .join('|');
}

QStringList Rows(const Window& window) {
    QStringList rows;
    // Top-level items in display order, so moves show as a change of order.
    for (int index = 0; index < window.SyncList()->topLevelItemCount(); ++index) {
        rows.append(RowText(*window.SyncList()->topLevelItem(index)));
    }
    return rows;
}

int SelectedIndex(const Window& window) {
    const QList<QTreeWidgetItem*> selected = window.SyncList()->selectedItems();
    // -1 when nothing is selected. Otherwise the first selected item's index; the profile list
    // allows only one.
    return selected.isEmpty() ? -1 : window.SyncList()->indexOfTopLevelItem(selected.first());
}

// The seven commands that follow the selection, by name, that are enabled now.
QStringList EnabledRowCommands(const Window& window) {
    QStringList enabled;
    // The order is fixed and matches kAllRowCommands, so "all on" compares equal to that list.
    for (const char* name : {"actEditDelete", "actEditMoveUp", "actEditMoveDown",
                             "actEditProperties", "actSyncSelected", "actPreviewSelected"}) {
        if (window.Action(name)->isEnabled()) {
            enabled.append(name);
        }
    }
    // The Explore submenu is a QMenu, not an action, so its menu's enabled state is what counts.
    if (window->findChild<QMenu*>("popEditExplore")->isEnabled()) {
        enabled.append("popEditExplore");
    }
    return enabled;
}

// Every command that follows the selection, in the order EnabledRowCommands reports them.
const QStringList kAllRowCommands = {"actEditDelete",     "actEditMoveUp",   "actEditMoveDown",
                                     "actEditProperties", "actSyncSelected", "actPreviewSelected",
                                     "popEditExplore"};

}  // namespace

class TestProfileEditing final : public QObject {
    Q_OBJECT

private:
    // Created with the test object and shared by every test function, so folders made in
    // initTestCase exist for all. It is removed when the object is destroyed.
    QTemporaryDir m_root;

    // Only a path: "a" to "d" exist, while names such as "missing" or "gone" are left absent on
    // purpose.
    QString Folder(const QString& name) const { return m_root.filePath(name); }

    // The project "one" (checked), "two" (unchecked), "three" (checked), with folders that
    // exist, opened in a shown window; `count` rows of it.
    void Open(const Window& window, int count = 3) const {
        // "three" reuses "a" and gives "d/" with a trailing separator, which must be kept as
        // written.
        const QList<Profile> all = {{true, "one", Folder("a"), Folder("b")},
                                    {false, "two", Folder("c"), Folder("d")},
                                    {true, "three", Folder("a"), Folder("d/")}};
        const QString project = m_root.filePath("p.kvx");
        // mid(0, count) keeps the first `count` profiles: 1 gives only "one", 0 an empty project.
        // A failing QVERIFY here returns only from Open, with the failure recorded.
        QVERIFY(test::WriteProject(project, all.mid(0, count)));
        window->FormCreate({project});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
    }

private Q_SLOTS:
    // Runs once before all test functions. A root that failed to be created would make every
    // folder path below meaningless.
    void initTestCase() {
        QVERIFY(m_root.isValid());
        for (const char* name : {"a", "b", "c", "d"}) {
            QVERIFY(QDir(m_root.path()).mkpath(name));
        }
    }

    void addLeftWithoutOkChangesNothing_data() {
        // `selected` is the row selected beforehand (-1 for none), and `modified` the flag set
        // before Add.
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<bool>("typed");  // texts typed before leaving
        QTest::newRow("Cancel, nothing selected") << "cancel" << -1 << false << false;
        QTest::newRow("Cancel, second row selected") << "cancel" << 1 << false << false;
        QTest::newRow("Esc, first row selected, modified") << "esc" << 0 << true << false;
        QTest::newRow("close box, last row selected") << "close" << 2 << false << false;
        QTest::newRow("close box, nothing selected, modified") << "close" << -1 << true << false;
        QTest::newRow("typed, then Cancel") << "cancel" << 1 << false << true;
        QTest::newRow("typed, then Esc") << "esc" << -1 << true << true;
    }
    // Add shows a new, checked, empty row while its dialog is open. Leaving without OK must then
    // restore the rows and the modified flag exactly, but clear the selection.
    void addLeftWithoutOkChangesNothing() {
        QFETCH(QString, way);
        QFETCH(int, selected);
        QFETCH(bool, modified);
        QFETCH(bool, typed);
        const Window window;
        Open(window);
        window.SelectRow(selected);
        window->SetModified(modified);
        const QStringList before = Rows(window);
        // Row commands are off exactly when no row is selected.
        QCOMPARE(EnabledRowCommands(window).isEmpty(), selected < 0);

        QStringList whileOpen;
        const OnModal<TfrmSyncSettings> dialog([&](TfrmSyncSettings& shown) {
            // Add's dialog opens with empty texts, not those of the selected row.
            QCOMPARE(shown.Texts(), ProfileTexts());
            // Taken inside the lambda, since the temporary row exists only while the dialog is up.
            whileOpen = Rows(window);
            if (typed) {
                Type(shown, {"new", Folder("a"), Folder("b")});
            }
            Leave(shown, way);
        });
        QVERIFY(window.Trigger("actEditAdd"));

        QCOMPARE(dialog.Shown(), 1);
        // The new row was there, checked and empty, while the dialog was open.
        QCOMPARE(whileOpen.size(), before.size() + 1);
        // Exactly one row that is checked with an empty name and empty folders.
        QCOMPARE(whileOpen.count("x|||"), 1);
        QCOMPARE(Rows(window), before);
        // No row is selected afterwards, whichever was before: the row commands are off.
        QCOMPARE(SelectedIndex(window), -1);
        // The flag keeps its earlier value both ways: a cancelled Add neither sets nor clears it.
        QCOMPARE(window->IsModified(), modified);
        QCOMPARE(EnabledRowCommands(window), QStringList());
    }

    void addInsertsAboveTheSelectionOrAtTheEnd_data() {
        // `expected` is the new row's index. For example, with 3 rows and row 2 selected, the new
        // row takes index 2 and the old last row moves to 3.
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("expected");  // index of the new row
        QTest::newRow("nothing selected: at the end") << 3 << -1 << 3;
        QTest::newRow("first selected: first") << 3 << 0 << 0;
        QTest::newRow("second selected: second") << 3 << 1 << 1;
        QTest::newRow("last selected: above it") << 3 << 2 << 2;
        // An empty project with nothing selected puts the first row at 0.
        QTest::newRow("empty project") << 0 << -1 << 0;
    }
    void addInsertsAboveTheSelectionOrAtTheEnd() {
        QFETCH(int, rows);
        QFETCH(int, selected);
        QFETCH(int, expected);
        const Window window;
        Open(window, rows);
        window.SelectRow(selected);
        QStringList rowsAfter = Rows(window);
        // Directory B carries a trailing separator, which the row must keep as typed.
        const ProfileTexts typed{"new", Folder("c"), Folder("b/")};
        // The expected list is the snapshot with the new checked row inserted at `expected`.
        rowsAfter.insert(expected, "x|new|" + typed.DirA + "|" + typed.DirB);

        // -2 differs from -1 ("nothing selected"), so a dialog that never ran fails the compare.
        int selectedWhileOpen = -2;
        const OnModal<TfrmSyncSettings> dialog([&](TfrmSyncSettings& shown) {
            // While the dialog is open, the new row is already the selected one.
            selectedWhileOpen = SelectedIndex(window);
            Type(shown, typed);
            Leave(shown, "ok");
        });
        QVERIFY(window.Trigger("actEditAdd"));

        QCOMPARE(dialog.Shown(), 1);
        QCOMPARE(selectedWhileOpen, expected);
        QCOMPARE(Rows(window), rowsAfter);
        QCOMPARE(SelectedIndex(window), expected);
        QVERIFY(window->IsModified());
        // The first profile makes Synchronize All and Preview All available.
        QVERIFY(window.Action("actSyncAll")->isEnabled());
        QVERIFY(window.Action("actPreviewAll")->isEnabled());
        // The new row stays selected after OK, so every row command is on.
        QCOMPARE(EnabledRowCommands(window), kAllRowCommands);
    }

    // Properties on the second row, its dialog left one way or another.
    void propertiesWritesTheTextsOnOkOnly_data() {
        // Row 1 is "two", which is unchecked, so every expected row starts with "-|".
        QTest::addColumn<QStringList>("typed");  // name, A, B; empty: left as shown
        QTest::addColumn<QString>("chosenA");    // picked with "..." for Directory A
        QTest::addColumn<QString>("way");
        // An empty `expected` means row 1 must be left unchanged and the project unmodified.
        QTest::addColumn<QString>("expected");  // the row afterwards, "" for unchanged
        const QString a = Folder("a");
        const QString b = Folder("b");
        QTest::newRow("OK with new texts") << QStringList{"Pictures", a, b} << ""
                                           << "ok"
                                           << "-|Pictures|" + a + "|" + b;
        QTest::newRow("Enter with new texts") << QStringList{"P", b, a} << ""
                                              << "enter"
                                              << "-|P|" + b + "|" + a;
        // OK marks the project modified even when nothing was changed.
        QTest::newRow("OK without a change still marks")
            << QStringList() << ""
            << "ok"
            << "-|two|" + Folder("c") + "|" + Folder("d");
        QTest::newRow("empty name, trailing separators kept")
            << QStringList{"", a + "/", b + "//"} << ""
            << "ok"
            << "-||" + a + "/|" + b + "//";
        // The chooser replaces Directory A; the name and Directory B keep their shown values.
        QTest::newRow("folder picked with the chooser") << QStringList() << b << "ok"
                                                        << "-|two|" + b + "|" + Folder("d");
        QTest::newRow("Cancel after typing") << QStringList{"x", a, b} << ""
                                             << "cancel"
                                             << "";
        QTest::newRow("Esc after picking a folder") << QStringList() << b << "esc"
                                                    << "";
        QTest::newRow("close box") << QStringList{"x", a, b} << ""
                                   << "close"
                                   << "";
    }
    // Opens Properties on row 1 and leaves its dialog one way or another. The row, the modified
    // flag, the selection and the chooser titles must all match the row's expectations.
    void propertiesWritesTheTextsOnOkOnly() {
        QFETCH(QStringList, typed);
        QFETCH(QString, chosenA);
        QFETCH(QString, way);
        QFETCH(QString, expected);
        const Window window;
        Open(window);
        window.SelectRow(1);
        QStringList rowsAfter = Rows(window);
        if (!expected.isEmpty()) {
            rowsAfter[1] = expected;
        }
        if (!chosenA.isEmpty()) {
            // Preloads the answer that the "..." folder chooser will return, instead of a real
            // folder dialog.
            window.Prompts().folders.chosen = {chosenA};
        }

        ProfileTexts shownWith;
        const OnModal<TfrmSyncSettings> dialog([&](TfrmSyncSettings& shown) {
            shownWith = shown.Texts();
            if (!typed.isEmpty()) {
                Type(shown, {typed[0], typed[1], typed[2]});
            }
            // The chooser is used after any typing, so its folder is what Directory A holds when
            // the dialog is left.
            if (!chosenA.isEmpty()) {
                QTest::mouseClick(shown.findChild<QPushButton*>("cmdSelectDirectoryA"),
                                  Qt::LeftButton);
            }
            Leave(shown, way);
        });
        QVERIFY(window.Trigger("actEditProperties"));

        QCOMPARE(dialog.Shown(), 1);
        // The dialog opens with row 1's current texts, whatever is typed afterwards.
        QCOMPARE(shownWith, (ProfileTexts{"two", Folder("c"), Folder("d")}));
        QCOMPARE(Rows(window), rowsAfter);
        QCOMPARE(window->IsModified(), !expected.isEmpty());
        QCOMPARE(SelectedIndex(window), 1);
        // Each use of the chooser records its title, so an unused chooser leaves the list empty.
        QCOMPARE(window.Prompts().folders.chooserTitles,
                 chosenA.isEmpty() ? QStringList() : QStringList{"Select directory A:"});
        // After leaving, the dialog must be gone from the window's children, not just hidden.
        QVERIFY(window->findChildren<TfrmSyncSettings*>().isEmpty());
    }

    // A refused OK keeps the dialog open with its message; the row waits for a valid one.
    void refusedOkKeepsTheDialogOpen() {
        // The first OK names a folder that does not exist, so it must be refused. The second OK
        // uses folder "a", which exists, and must go through.
        const Window window;
        Open(window);
        window.SelectRow(0);
        const OnModal<TfrmSyncSettings> dialog([&](TfrmSyncSettings& shown) {
            Type(shown, {"n", Folder("missing"), Folder("b")});
            Leave(shown, "ok");
            // Checked inside the lambda, between the two OKs, while the refused dialog is still
            // up.
            QVERIFY(shown.isVisible());
            Type(shown, {"n", Folder("a"), Folder("b")});
            Leave(shown, "ok");
        });
        QVERIFY(window.Trigger("actEditProperties"));
        // Exactly one message was recorded, from the refused first OK.
        QCOMPARE(window.Prompts().folders.boxes,
                 QStringList{"Kalvex | Please specify an existing path for Directory A."});
        // Row 0 keeps its check box (it was checked) and takes the texts of the accepted second
        // OK.
        QCOMPARE(Rows(window).first(), "x|n|" + Folder("a") + "|" + Folder("b"));
        QVERIFY(window->IsModified());
    }

    // The patterns travel with their row: shown in the dialog, written back on OK, moved
    // along, saved.
    void propertiesKeepTheExcludePatterns() {
        const Window window;
        const QString project = m_root.filePath("x.kvx");
        // The fifth field of a profile is its list of exclude patterns; "two" has none.
        QVERIFY(test::WriteProject(project, {{true, "one", Folder("a"), Folder("b"), {"*.tmp"}},
                                             {false, "two", Folder("c"), Folder("d")}}));
        window->FormCreate({project});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        window.SelectRow(0);

        ProfileTexts shownWith;
        const OnModal<TfrmSyncSettings> dialog([&](TfrmSyncSettings& shown) {
            shownWith = shown.Texts();
            auto* excludes = shown.findChild<QPlainTextEdit*>("txtExcludes");
            excludes->setFocus();
            // Selecting everything first makes the typing replace "*.tmp". Return starts a second
            // line, so the text becomes the two patterns "build/" and "*.o".
            excludes->selectAll();
            QTest::keyClicks(excludes, "build/");
            QTest::keyClick(excludes, Qt::Key_Return);
            QTest::keyClicks(excludes, "*.o");
            Leave(shown, "ok");
        });
        QVERIFY(window.Trigger("actEditProperties"));
        QCOMPARE(dialog.Shown(), 1);
        QCOMPARE(shownWith.Excludes, QStringList{"*.tmp"});
        QVERIFY(window->IsModified());
        // Move Down carries the edited row below "two" before saving, so the saved file shows
        // whether the patterns moved with it.
        QVERIFY(window.Trigger("actEditMoveDown"));
        QVERIFY(window.Trigger("actFileSave"));

        QList<Profile> saved;
        QString error;
        // Reads back the file that Save wrote; `error` would hold the reason for a failed read.
        QVERIFY(ReadProjectFile(project, saved, error));
        QCOMPARE(saved.size(), 2);
        // Index 0 is now "two", which must still have no patterns.
        QCOMPARE(saved[0].Excludes, QStringList());
        QCOMPARE(saved[1].Name, QString("one"));
        QCOMPARE(saved[1].Excludes, (QStringList{"build/", "*.o"}));
    }

    void movesAtTheEdgesDoNothing_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("selected");
        // Each row tries a move at the top or bottom edge, including a list of one row, where both
        // moves are impossible.
        QTest::newRow("Move Up on the top row") << "actEditMoveUp" << 3 << 0;
        QTest::newRow("Move Down on the bottom row") << "actEditMoveDown" << 3 << 2;
        QTest::newRow("Move Up, the only row") << "actEditMoveUp" << 1 << 0;
        QTest::newRow("Move Down, the only row") << "actEditMoveDown" << 1 << 0;
    }
    // A move that cannot happen must leave the same item object at the same index, still selected,
    // and the project unmodified.
    void movesAtTheEdgesDoNothing() {
        QFETCH(QString, command);
        QFETCH(int, rows);
        QFETCH(int, selected);
        const Window window;
        Open(window, rows);
        window.SelectRow(selected);
        // Keeps the item pointer to prove the row was not removed and reinserted.
        const QTreeWidgetItem* row = window.SyncList()->topLevelItem(selected);
        const QStringList before = Rows(window);

        QVERIFY(window.Trigger(command));

        QCOMPARE(Rows(window), before);
        QCOMPARE(window.SyncList()->topLevelItem(selected), row);
        QVERIFY(row->isSelected());
        QVERIFY(!window->IsModified());
    }

    void moveCarriesTheRowAlong_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("selected");
        // `order` lists indices into the rows before the move. For example, "up from the bottom"
        // selects 2 and expects {0, 2, 1}, with the moved row at index 1.
        QTest::addColumn<QList<int>>("order");  // rows of the project, afterwards
        QTest::addColumn<int>("expected");      // the moved row's new index
        QTest::newRow("up from the middle") << "actEditMoveUp" << 1 << QList<int>{1, 0, 2} << 0;
        QTest::newRow("up from the bottom") << "actEditMoveUp" << 2 << QList<int>{0, 2, 1} << 1;
        QTest::newRow("down from the top") << "actEditMoveDown" << 0 << QList<int>{1, 0, 2} << 1;
        QTest::newRow("down from the middle") << "actEditMoveDown" << 1 << QList<int>{0, 2, 1} << 2;
    }
    void moveCarriesTheRowAlong() {
        QFETCH(QString, command);
        QFETCH(int, selected);
        QFETCH(QList<int>, order);
        QFETCH(int, expected);
        const Window window;
        Open(window);
        // The check boxes as the user left them, unsaved, go along too.
        window.SyncList()->topLevelItem(1)->setCheckState(0, Qt::Checked);
        window.SyncList()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        // Taken after the check boxes changed, so the expected order includes them.
        const QStringList before = Rows(window);
        window.SelectRow(selected);

        QVERIFY(window.Trigger(command));

        QStringList rowsAfter;
        // Builds the expected rows by reordering the snapshot.
        for (const int index : order) {
            rowsAfter.append(before[index]);
        }
        QCOMPARE(Rows(window), rowsAfter);
        QCOMPARE(SelectedIndex(window), expected);
        // Exactly one row is selected after the move: the moved one.
        QCOMPARE(window.SyncList()->selectedItems().size(), 1);
        QVERIFY(window->IsModified());
        QCOMPARE(EnabledRowCommands(window), kAllRowCommands);
        // The list must not be left with painting switched off after the move.
        QVERIFY(window.SyncList()->updatesEnabled());
    }

    void deleteLeavesNoSelection_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("selected");
        // "command" triggers the action, "key" presses Del in the log list, and "pop-up" uses the
        // pop-up's entry.
        QTest::addColumn<QString>("route");
        QTest::newRow("the first row, by the command") << 3 << 0 << "command";
        QTest::newRow("the middle row, by Del in the log list") << 3 << 1 << "key";
        QTest::newRow("the last row, by the pop-up") << 3 << 2 << "pop-up";
        QTest::newRow("the only row") << 1 << 0 << "command";
    }
    // Deleting must remove the row, leave nothing selected and mark the project modified.
    // Synchronize All and Preview All stay on only while a row remains: deleting the only row
    // (rows = 1) turns them off.
    void deleteLeavesNoSelection() {
        QFETCH(int, rows);
        QFETCH(int, selected);
        QFETCH(QString, route);
        const Window window;
        Open(window, rows);
        // The row clicked is also the current one, whose removal moves the current row on.
        window.SyncList()->setCurrentItem(window.SyncList()->topLevelItem(selected));
        QStringList rowsAfter = Rows(window);
        rowsAfter.removeAt(selected);

        if (route == "key") {
            window.LogList()->setFocus();
            // Del is pressed with the focus in the log list, not the profile list: the command's
            // shortcut must still delete the selected profile.
            QTest::keyClick(window.LogList(), Qt::Key_Delete);
        } else if (route == "pop-up") {
            const QAction* target = window.Action("actEditDelete");
            // Looks for the pop-up's entry that is the Delete action itself. If the pop-up lacked
            // it, nothing would be deleted and the row compare below would fail.
            for (QAction* entry : window->findChild<QMenu*>("popEdit")->actions()) {
                if (entry == target) {
                    QVERIFY(Window::Trigger(entry));
                }
            }
        } else {
            QVERIFY(window.Trigger("actEditDelete"));
        }

        QCOMPARE(Rows(window), rowsAfter);
        QCOMPARE(window.SyncList()->selectedItems().size(), 0);
        QCOMPARE(EnabledRowCommands(window), QStringList());
        QVERIFY(window->IsModified());
        QCOMPARE(window.Action("actSyncAll")->isEnabled(), rows > 1);
        QCOMPARE(window.Action("actPreviewAll")->isEnabled(), rows > 1);
        // Deleting asks no save question and reports no error.
        QVERIFY(window.Prompts().saveQuestions == 0 && window.Prompts().errors.isEmpty());
    }

    void doubleClickAndEnterOpenProperties_data() {
        QTest::addColumn<QString>("route");
        // `selected` is the row the dialog should open for, and also the selection expected
        // afterwards; -1 means no dialog should open.
        QTest::addColumn<int>("selected");
        QTest::newRow("double-click on a row") << "double-click" << 2;
        QTest::newRow("double-click on the empty area") << "double-click empty" << -1;
        QTest::newRow("Enter in the profile list") << "enter" << 1;
        QTest::newRow("Enter in the log list") << "enter log" << 0;
        QTest::newRow("Enter sent to the list as an event") << "return event" << 1;
        QTest::newRow("Enter, nothing selected") << "enter" << -1;
        QTest::newRow("Enter sent as an event, nothing selected") << "return event" << -1;
    }
    // The window is enlarged until the list shows room for more than four rows. With three rows,
    // the point 3 pixels above the viewport's bottom is then empty area below them.
    void doubleClickAndEnterOpenProperties() {
        QFETCH(QString, route);
        QFETCH(int, selected);
        const Window window;
        Open(window);
        window->resize(900, 500);
        QTreeWidget* list = window.SyncList();
        QTRY_VERIFY(list->viewport()->height() >
                    4 * list->visualItemRect(list->topLevelItem(0)).height());
        // A double-click chooses its row itself, or clears the selection off the rows.
        window.SelectRow(route.startsWith("double-click") ? 0 : selected);

        ProfileTexts shownWith;
        const OnModal<TfrmSyncSettings> dialog([&](TfrmSyncSettings& shown) {
            shownWith = shown.Texts();
            Leave(shown, "cancel");
        });
        if (route.startsWith("double-click")) {
            // The center of the target row, or a point in the empty area below the rows.
            const QPoint at = selected >= 0
                                  ? list->visualItemRect(list->topLevelItem(selected)).center()
                                  : QPoint(100, list->viewport()->height() - 3);
            // As a mouse makes it: a click, then the second press reported as a double-click.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            // mouseDClick only sends the double-click event, so the release is sent separately to
            // end the press.
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
        } else if (route == "return event") {
            // Not from the keyboard: the window's shortcut still takes it first.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
            QCoreApplication::sendEvent(list, &press);
        } else {
            // With "enter log" the key goes to the log list; Enter must still open the selected
            // row's properties.
            QWidget* focus = route == "enter log" ? static_cast<QWidget*>(window.LogList()) : list;
            focus->setFocus();
            QTest::keyClick(focus, Qt::Key_Return);
        }
        // Lets a queued dialog open before the counts are checked.
        QCoreApplication::processEvents();

        // Properties opens only when a row is selected. With -1, either nothing was selected or
        // the double-click on the empty area cleared the selection.
        QCOMPARE(dialog.Shown(), selected >= 0 ? 1 : 0);
        if (selected >= 0) {
            // Splits the row string back into its fields: index 1 is the name, 2 Directory A, 3
            // Directory B.
            const QStringList row = Rows(window)[selected].split('|');
            QCOMPARE(shownWith, (ProfileTexts{row[1], row[2], row[3]}));
        }
        QCOMPARE(SelectedIndex(window), selected);
        // The dialog was cancelled, so nothing is modified.
        QVERIFY(!window->IsModified());
    }

    // Save writes the check boxes: a click on one is a change that closing must not drop.
    void checkBoxClickSetsModified() {
        const Window window;
        Open(window);
        QTreeWidget* list = window.SyncList();
        // Asks the list's style where the check indicator of row 1, column 0 is drawn, so the
        // click lands on the box in any style.
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        option.rect = list->visualRect(list->model()->index(1, 0));
        const QRect box =
            list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());

        // Row 1 is "two", which starts unchecked, so one click checks it.
        QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Checked);
        QVERIFY(window->IsModified());
        // Answers the save question with Cancel. close() must then return false, ask exactly once,
        // and keep the project modified.
        window.Prompts().saveAnswers = {TPrompts::SaveAnswer::Cancel};
        QVERIFY(!window->close());
        QCOMPARE(window.Prompts().saveQuestions, 1);
        QVERIFY(window->IsModified());
    }

    void exploreOpensTheRowsFolder_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("folder");  // Directory A or B of the selected row
        // An empty URL means nothing may be opened.
        QTest::addColumn<QUrl>("expected");   // what is opened; empty for nothing
        const QString a = Folder("a");
        const auto local = [](const QString& path) { return QUrl::fromLocalFile(path); };
        QTest::newRow("Directory A") << "popEditExploreDirA" << a << local(a);
        QTest::newRow("Directory B") << "popEditExploreDirB" << Folder("d") << local(Folder("d"));
        QTest::newRow("trailing separator") << "popEditExploreDirA" << a + "/" << local(a + "/");
        QTest::newRow("missing folder")
            << "popEditExploreDirB" << Folder("gone") << local(Folder("gone"));
        // A relative folder resolves against the current directory.
        QTest::newRow("relative: from the current directory")
            << "popEditExploreDirA"
            << "rel/x" << local(QDir::current().absoluteFilePath("rel/x"));
        QTest::newRow("empty folder") << "popEditExploreDirB"
                                      << "" << QUrl();
        // An ssh folder opens as an sftp URL with the same user, host, port and path; the space
        // becomes %20.
        QTest::newRow("far folder: its sftp address")
            << "popEditExploreDirB"
            << "ssh://ann@nas:2222/~/b c" << QUrl("sftp://ann@nas:2222/~/b%20c");
        // A far folder that does not parse opens nothing, least of all what it smuggles in.
        QTest::newRow("far folder that does not parse") << "popEditExploreDirA"
                                                        << "ssh://-oProxyCommand=x/a" << QUrl();
    }
    // Writes the row-1 folder of each row's case straight into the list, then runs the Explore
    // entry. Only the expected URL may reach the opener, with no dialog, error or beep.
    void exploreOpensTheRowsFolder() {
        QFETCH(QString, entry);
        QFETCH(QString, folder);
        QFETCH(QUrl, expected);
        const Window window;
        Open(window);
        window.SelectRow(1);
        // The entry names end in "A" or "B": column 1 holds Directory A, column 2 Directory B.
        window.SyncList()->topLevelItem(1)->setText(entry.endsWith('A') ? 1 : 2, folder);
        // Constructed before the trigger, so any dialog that opens is counted and rejected.
        const OnModal<QDialog> anyDialog;

        // The static Trigger takes the action object itself, since the Explore entries are found
        // by object name under the window.
        QVERIFY(Window::Trigger(window->findChild<QAction*>(entry)));
        QCoreApplication::processEvents();

        QCOMPARE(window.Prompts().opener.opened,
                 expected.isEmpty() ? QList<QUrl>() : QList<QUrl>{expected});
        QCOMPARE(anyDialog.Shown(), 0);
        QVERIFY(window.Prompts().errors.isEmpty());
        QCOMPARE(window.Prompts().beeps, 0);
    }

    // With nothing selected no route runs a row command.
    void rowCommandsNeverRunWithoutASelection_data() {
        QTest::addColumn<QString>("entry");
        for (const char* name : {"actEditDelete", "actEditMoveUp", "actEditMoveDown",
                                 "actEditProperties", "actSyncSelected", "actPreviewSelected",
                                 "popEditExploreDirA", "popEditExploreDirB"}) {
            QTest::newRow(name) << name;
        }
    }
    // Open selects nothing, so every entry either is disabled or must find no row. Rows, modified
    // flag, dialogs, opened URLs and the worker must all stay untouched.
    void rowCommandsNeverRunWithoutASelection() {
        QFETCH(QString, entry);
        const Window window;
        Open(window);
        const QStringList before = Rows(window);
        const OnModal<QDialog> anyDialog;

        // A bare trigger on purpose: the entry is disabled, or its handler must find no row.
        window->findChild<QAction*>(entry)->trigger();
        QCoreApplication::processEvents();

        QCOMPARE(Rows(window), before);
        QVERIFY(!window->IsModified());
        QCOMPARE(anyDialog.Shown(), 0);
        QVERIFY(window.Prompts().opener.opened.isEmpty());
        QVERIFY(!window->WorkerAlive());
    }

    void helpOpensThePageBesideTheProgram_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("focus");
        QTest::newRow("missing page, F1 in the log list") << false << "lvLog";
        QTest::newRow("missing page, F1 in the profile list") << false << "lvSyncList";
        QTest::newRow("page beside the program") << true << "lvSyncList";
    }
    void helpOpensThePageBesideTheProgram() {
        QFETCH(bool, present);
        QFETCH(QString, focus);
        // The page is looked for in the directory of the running test executable.
        const QString page = QDir(QCoreApplication::applicationDirPath()).filePath("help.html");
        // Refuses to run if such a page already exists, so the test never deletes a file it did
        // not write.
        QVERIFY2(!QFile::exists(page), "a help page lies beside the test program");
        // Removed again however the test ends.
        const std::unique_ptr<QFile, void (*)(QFile*)> written(present ? new QFile(page) : nullptr,
                                                               [](QFile* file) {
                                                                   file->remove();
                                                                   delete file;
                                                               });
        if (present) {
            // An empty file is written, since the expected result only depends on the page
            // existing.
            QVERIFY(written->open(QIODevice::WriteOnly));
            written->close();
        }
        const Window window;
        Open(window);
        const OnModal<QDialog> anyDialog;
        QWidget* control = window->findChild<QWidget*>(focus);
        control->setFocus();

        QTest::keyClick(control, Qt::Key_F1);
        QCoreApplication::processEvents();

        // With the page present its file URL is opened once; without it nothing is opened, and
        // there is no dialog, error or beep either.
        QCOMPARE(window.Prompts().opener.opened,
                 present ? QList<QUrl>{QUrl::fromLocalFile(page)} : QList<QUrl>());
        QCOMPARE(anyDialog.Shown(), 0);
        QVERIFY(window.Prompts().errors.isEmpty());
        QCOMPARE(window.Prompts().beeps, 0);
    }

    void aboutOpensAndCloses_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("OK") << "ok";
        QTest::newRow("Enter") << "enter";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("close box") << "close";
    }
    // About must open as a child of the window and stay open after its web-site button is clicked.
    // Leaving any way must hide it and then destroy it.
    void aboutOpensAndCloses() {
        QFETCH(QString, way);
        const Window window;
        Open(window);
        // Both are set inside the lambda, while the dialog is up, and checked after it has closed.
        QWidget* owner = nullptr;
        bool stillOpen = false;
        const OnModal<TfrmAbout> about([&](TfrmAbout& shown) {
            owner = shown.parentWidget();
            // The web page goes through the window's opener, never a real browser.
            QTest::mouseClick(shown.findChild<QToolButton*>("sbWebsite"), Qt::LeftButton);
            stillOpen = shown.isVisible();
            Leave(shown, way);
            // Checked inside the lambda, right after leaving, while the dialog object still
            // exists.
            QVERIFY(!shown.isVisible());
        });

        QVERIFY(window.Trigger("actHelpAbout"));

        QCOMPARE(about.Shown(), 1);
        QCOMPARE(owner, &*window);
        QVERIFY(stillOpen);
        // The only URL opened is kWebsite, from the button click.
        QCOMPARE(window.Prompts().opener.opened, QList<QUrl>{QUrl(kWebsite)});
        QVERIFY(window->findChildren<TfrmAbout*>().isEmpty());
    }

    // Editing during a run never enables Synchronize Selected or Preview Selected; the run's
    // end does.
    void editingDuringARunKeepsSyncSelectedDisabled() {
        // Synchronize All starts a real run of two profiles in a sandbox. It is held open by an
        // engine question, while Move Up and Add must work without enabling any run command.
        // Answering the question ends the run, which then enables them.
        test::RunSandbox sandbox;
        const Window window;
        const QString project = sandbox.Path("run.kvx");
        QVERIFY(test::WriteProject(project, {sandbox.MakeProfile("first", {}, {}),
                                             sandbox.MakeProfile("second", {}, {})}));
        window->FormCreate({project});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        QAction* selected = window.Action("actSyncSelected");
        QAction* all = window.Action("actSyncAll");
        QVERIFY(Window::Trigger(all));
        // The engine asks about the missing previous log file: the run waits.
        QTRY_COMPARE(window.Prompts().openEngineBoxes.size(), 1);

        window.SelectRow(1);
        QVERIFY(!selected->isEnabled());
        // Row 1 ("second") moves up and stays selected at index 0.
        QVERIFY(window.Trigger("actEditMoveUp"));
        QVERIFY(!selected->isEnabled());
        const OnModal<TfrmSyncSettings> dialog([&](TfrmSyncSettings& shown) {
            Type(shown, {"added", sandbox.Path("first/A"), sandbox.Path("first/B")});
            Leave(shown, "ok");
        });
        QVERIFY(window.Trigger("actEditAdd"));
        QCOMPARE(dialog.Shown(), 1);
        // Add inserts above the selected row 0, so the order becomes added, second, first.
        QCOMPARE(window.ProfileNames(), (QStringList{"added", "second", "first"}));
        QVERIFY(!selected->isEnabled() && !all->isEnabled());
        QVERIFY(!window.Action("actPreviewSelected")->isEnabled());
        QVERIFY(!window.Action("actPreviewAll")->isEnabled());
        // During the run every row command is on except Synchronize Selected and Preview Selected.
        QCOMPARE(EnabledRowCommands(window),
                 (QStringList{"actEditDelete", "actEditMoveUp", "actEditMoveDown",
                              "actEditProperties", "popEditExplore"}));

        // Answers the pending engine question with No so that the run can finish.
        window.Prompts().AnswerOldest(Answer::No);
        QVERIFY(window.WaitForRunEnd());
        QVERIFY(selected->isEnabled() && all->isEnabled());
        QVERIFY(window.Action("actPreviewSelected")->isEnabled());
        QVERIFY(window.Action("actPreviewAll")->isEnabled());
    }

    // A folder that filled the project reader's buffer keeps its profile from running through
    // a move and an OK without changes, until the user types the texts again.
    void profileThatMayBeCutRunsOnlyOnceRetyped() {
        // A profile whose Directory A is longer than 2047 bytes must be refused at each run, even
        // after a move and an OK with unchanged texts. Typing its texts again lets it run.
        test::RunSandbox sandbox;
        const Window window;
        // Any engine question is answered Yes at once, so runs never wait.
        window.Prompts().autoAnswer = Answer::Yes;
        Profile cut = sandbox.MakeProfile("cut", {}, {});
        const QString shortA = cut.DirA;
        // Each "/." adds two characters, so the loop stops at a length of 2100 or 2101, past the
        // 2047-byte limit in the refusal.
        while (cut.DirA.size() < 2100) {
            cut.DirA += "/.";  // still the same folder, after a cut too
        }
        const QString project = sandbox.Path("cut.kvx");
        QVERIFY(test::WriteProject(project, {sandbox.MakeProfile("first", {}, {}), cut}));
        window->FormCreate({project});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        const QString refusal =
            "The profile \"cut\" was not run: its name or a folder in the "
            "project file is 2047 bytes or longer and may have been cut.";
        // Runs Synchronize All and returns the engine messages shown during it. The markers "(not
        // started)" and "(no end)" make a failed start or a hung run show up in the compare.
        const auto runShows = [&window] {
            window.Prompts().shownEngineMessages.clear();
            if (!window.Trigger("actSyncAll")) {
                return QStringList{"(not started)"};
            }
            return window.WaitForRunEnd() ? window.Prompts().shownEngineMessages
                                          : QStringList{"(no end)"};
        };

        // Row 1 is "cut". The move must not clear its refusal.
        window.SelectRow(1);
        QVERIFY(window.Trigger("actEditMoveUp"));
        QCOMPARE(runShows(), QStringList{refusal});
        {
            // Kept in its own scope so its timer is gone before the next OnModal is built.
            const OnModal<TfrmSyncSettings> unchanged(
                [](TfrmSyncSettings& shown) { Leave(shown, "ok"); });
            QVERIFY(window.Trigger("actEditProperties"));
            QCOMPARE(unchanged.Shown(), 1);
        }
        QCOMPARE(runShows(), QStringList{refusal});
        // No log file appears in the real folder, a sign the profile did not run.
        QVERIFY(!QFile::exists(shortA + "/kvx_cut.log"));

        const OnModal<TfrmSyncSettings> retyped([&](TfrmSyncSettings& shown) {
            // Types the short form of the same folder, which fits within the limit.
            Type(shown, {"cut", shortA, cut.DirB});
            Leave(shown, "ok");
        });
        QVERIFY(window.Trigger("actEditProperties"));
        QCOMPARE(retyped.Shown(), 1);
        QVERIFY(!runShows().contains(refusal));
        // The log file now exists in that folder, so the profile ran.
        QVERIFY(QFile::exists(shortA + "/kvx_cut.log"));
    }
};

// As in the other test file, the Q_OBJECT class lives in a .cpp file, so the moc include below is
// required.
KALVEX_GUI_TEST(TestProfileEditing);

#include "TestProfileEditing.moc"
