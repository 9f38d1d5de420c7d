/*
 * GUI tests that check how the main window is put together and how it reacts, each test function
 * building its own fresh test Window. The tests cover the action table (captions, hints,
 * shortcuts, images, starting enablement), the menus, the tool bar, layout, tab order, status-bar
 * hints and width limits. Most tests are data-driven: a `_data` slot declares columns and adds
 * rows, and QTest runs the matching slot once per row, which reads its values with QFETCH. Entries
 * flattens a menu into a list of captions, with "-" for each separator, so a whole menu can be
 * compared in one QCOMPARE. KeyCounter, installed as an event filter, tells whether a key press
 * reached a control or was taken by a window shortcut first.
 */
#include "GuiTest.h"
#include "Window.h"
#include "forms/StatusBar.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

using namespace kalvex;
using kalvex::test::Window;

namespace {

// Counts the key presses that reach a control, other than those of the modifier keys.
class KeyCounter final : public QObject {
public:
    // Only KeyPress events count, so one QTest::keyClick adds at most one. Releases and
    // shortcut-override events pass by uncounted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            !kModifierKeys.contains(static_cast<const QKeyEvent*>(event)->key())) {
            ++presses;
        }
        // Returning false lets every event go on to the control: the counter only watches and
        // never swallows.
        return false;
    }
    // Static and inline, so the one list is shared by all counters without a separate definition.
    static inline const QList<int> kModifierKeys = {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt,
                                                    Qt::Key_Meta};
    // Starts at zero for each counter, so a test's count covers only the keys sent after the
    // filter is installed.
    int presses = 0;
};

// Captions keep their "&" mnemonic markers, and a submenu shows as the text of its menu action.
// For example, the File menu yields {"&New", "&Open...", ..., "-", "E&xit"}.
QStringList Entries(const QMenu& menu) {
    QStringList entries;
    for (const QAction* action : menu.actions()) {
        entries.append(action->isSeparator() ? QString("-") : action->text());
    }
    return entries;
}

}  // namespace

class TestMainWindow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is named after the action's object name, so a failing row names the action. An
    // empty shortcut string stands for "no shortcut", and the last two columns give the starting
    // state of a fresh window.
    void actionTable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shortHint");
        QTest::addColumn<QString>("longHint");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<bool>("hasImage");
        QTest::addColumn<bool>("enabled");
        // Wraps newRow so each action takes one call. The values must be streamed in the same
        // order as the addColumn calls above.
        const auto row = [](const char* name, const char* caption, const char* shortHint,
                            const char* longHint, const char* shortcut, bool image, bool enabled) {
            QTest::newRow(name) << QString(name) << QString(caption) << QString(shortHint)
                                << QString(longHint) << QString(shortcut) << image << enabled;
        };
        // In a fresh window the commands that need a selected row, a profile or a running
        // synchronization start disabled. The File, Help and Add commands start enabled.
        row("actEditAdd", "&Add...", "Add", "Adds a new profile to the current project.", "", true,
            true);
        row("actEditDelete", "&Delete", "Delete", "Deletes the selected profile.", "Del", true,
            false);
        row("actFileNew", "&New", "New", "Creates a new project.", "Ctrl+N", true, true);
        row("actFileOpen", "&Open...", "Open", "Opens an existing project.", "Ctrl+O", true, true);
        row("actSyncAll", "Synchronize &All", "Sync All", "Synchronizes the checked profile(s).",
            "F5", true, false);
        row("actFileSave", "&Save", "Save", "Saves the current project.", "Ctrl+S", true, true);
        row("actFileSaveAs", "Save &As...", "Save As", "Saves the current project with a new name.",
            "", false, true);
        row("actHelpAbout", "&About...", "About", "Displays program information.", "", false, true);
        row("actFileExit", "E&xit", "Exit", "Quits the application.", "", false, true);
        row("actEditMoveUp", "Move &Up", "Move Up", "Moves up the selected profile.", "", true,
            false);
        row("actEditMoveDown", "Move &Down", "Move Down", "Moves down the selected profile.", "",
            true, false);
        row("actEditProperties", "P&roperties...", "Properties",
            "Displays the properties of the selected profile.", "Enter", true, false);
        row("actSyncSelected", "Synchronize &Selected", "Synchronize Selected",
            "Synchronizes only the selected profile.", "F4", false, false);
        row("actHelpContents", "&Help...", "Help", "Displays the help contents.", "F1", true, true);
        row("actSyncAbort", "A&bort", "Abort", "Aborts the current synchronization.", "Esc", true,
            false);
        row("actFileSetAsDefault", "&Default Project", "Default",
            "Sets this project as a default project.", "", false, true);
        row("actPreviewAll", "&Preview All", "Preview All",
            "Shows what synchronizing the checked profile(s) would do, without changing anything.",
            "Shift+F5", true, false);
        row("actPreviewSelected", "Preview S&elected", "Preview Selected",
            "Shows what synchronizing only the selected profile would do, without changing "
            "anything.",
            "Shift+F4", false, false);
    }
    // Every row builds its own Window, so no state carries over from an earlier row.
    void actionTable() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, shortHint);
        QFETCH(QString, longHint);
        QFETCH(QString, shortcut);
        QFETCH(bool, hasImage);
        QFETCH(bool, enabled);
        const Window window;
        const QAction* action = window.Action(name);
        // Checked first so that a missing action fails here rather than dereferencing null below.
        QVERIFY(action != nullptr);
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->toolTip(), shortHint);
        QCOMPARE(action->statusTip(), longHint);
        // toString() with no argument gives the portable form, e.g. "Ctrl+N", which reads the same
        // on every platform. menusShowTheKeys uses the native form instead.
        QCOMPARE(action->shortcut().toString(), shortcut);
        // The column says whether an image is set; a null icon means none.
        QCOMPARE(!action->icon().isNull(), hasImage);
        QCOMPARE(action->isEnabled(), enabled);
    }

    // Rows list each menu's entries top to bottom, with mnemonics and "-" separators.
    // "popEditExplore" is the submenu that appears as "&Explore" inside the pop-up "popEdit".
    void menusAndToolBar_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("File") << "mnuFile"
                              << QStringList{"&New", "&Open...",         "&Save", "Save &As...",
                                             "-",    "&Default Project", "-",     "E&xit"};
        QTest::newRow("Edit") << "mnuEdit" << QStringList{"&Add...",       "&Delete",    "-",
                                                          "Move &Up",      "Move &Down", "-",
                                                          "P&roperties..."};
        QTest::newRow("Synchronization") << "mnuSync" << QStringList{"Synchronize &All",
                                                                     "&Preview All",
                                                                     "Synchronize &Selected",
                                                                     "Preview S&elected",
                                                                     "-",
                                                                     "A&bort"};
        QTest::newRow("Help") << "mnuHelp" << QStringList{"&Help...", "-", "&About..."};
        QTest::newRow("pop-up") << "popEdit"
                                << QStringList{"Synchronize This Item",
                                               "Preview This Item",
                                               "-",
                                               "&Explore",
                                               "-",
                                               "&Add...",
                                               "&Delete",
                                               "-",
                                               "Move &Up",
                                               "Move &Down",
                                               "-",
                                               "P&roperties..."};
        QTest::newRow("Explore") << "popEditExplore" << QStringList{"Directory &A", "Directory &B"};
    }
    void menusAndToolBar() {
        QFETCH(QString, menu);
        QFETCH(QStringList, entries);
        const Window window;
        // findChild searches all descendants of the window by object name, so menus owned by the
        // window but not on the menu bar are found too.
        const QMenu* found = window->findChild<QMenu*>(menu);
        QVERIFY(found != nullptr);
        QCOMPARE(Entries(*found), entries);
    }

    // The key of each entry, as the menu shows it beside the caption.
    void menusShowTheKeys_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("shown");
        // Entries without a shortcut carry no tab part, and separators stay "-". The pop-up's two
        // run entries show F4 and Shift+F4, the same keys as the commands they follow.
        QTest::newRow("Synchronization") << "mnuSync"
                                         << QStringList{"Synchronize &All\tF5",
                                                        "&Preview All\tShift+F5",
                                                        "Synchronize &Selected\tF4",
                                                        "Preview S&elected\tShift+F4",
                                                        "-",
                                                        "A&bort\tEsc"};
        QTest::newRow("Edit")
            << "mnuEdit"
            << QStringList{"&Add...", "&Delete\tDel",         "-", "Move &Up", "Move &Down",
                           "-",       "P&roperties...\tEnter"};
        QTest::newRow("pop-up") << "popEdit"
                                << QStringList{"Synchronize This Item\tF4",
                                               "Preview This Item\tShift+F4",
                                               "-",
                                               "&Explore",
                                               "-",
                                               "&Add...",
                                               "&Delete\tDel",
                                               "-",
                                               "Move &Up",
                                               "Move &Down",
                                               "-",
                                               "P&roperties...\tEnter"};
    }
    // Builds each entry the way a menu displays it: caption, a tab, then the shortcut in native
    // text. For example, actSyncAll becomes "Synchronize &All\tF5".
    void menusShowTheKeys() {
        QFETCH(QString, menu);
        QFETCH(QStringList, shown);
        const Window window;
        QStringList entries;
        for (const QAction* action : window->findChild<QMenu*>(menu)->actions()) {
            // NativeText gives the platform's own spelling of the key. An empty string means the
            // entry has no shortcut, and then no tab is appended.
            const QString key = action->shortcut().toString(QKeySequence::NativeText);
            entries.append(action->isSeparator()
                               ? QString("-")
                               : action->text() + (key.isEmpty() ? "" : "\t" + key));
        }
        QCOMPARE(entries, shown);
    }

    // Each entry of the pop-up that stands for a run command follows that command.
    void popUpRunEntriesFollowTheirCommands_data() {
        // Pairs the object name of a pop-up entry with the object name of the command it mirrors.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("command");
        QTest::newRow("Synchronize This Item") << "popSyncSelected"
                                               << "actSyncSelected";
        QTest::newRow("Preview This Item") << "popPreviewSelected"
                                           << "actPreviewSelected";
    }
    // Opens a one-profile project so there is a row to select. It then checks that the pop-up
    // entry has the command's status tip and switches on and off together with it.
    void popUpRunEntriesFollowTheirCommands() {
        QFETCH(QString, entry);
        QFETCH(QString, command);
        const Window window;
        // The temporary directory and the project written into it are removed when `dir` leaves
        // scope at the end of the test.
        QTemporaryDir dir;
        const QString project = dir.filePath("p.kvx");
        // Each profile is given as checked flag, name, Directory A and Directory B.
        QVERIFY(test::WriteProject(project, {{true, "one", "/a", "/b"}}));
        window->FormCreate({project});
        // The entry is looked up under the pop-up menu, not the window, so only the pop-up's own
        // entry can match.
        const QAction* proxy = window->findChild<QMenu*>("popEdit")->findChild<QAction*>(entry);
        QVERIFY(proxy != nullptr);
        const QAction* target = window.Action(command);
        QCOMPARE(proxy->statusTip(), target->statusTip());
        // Right after opening, no row is selected, so the entry starts disabled.
        QVERIFY(!proxy->isEnabled());
        window.SelectRow(0);
        QVERIFY(target->isEnabled() && proxy->isEnabled());
        // -1 clears the selection, which must switch the command and its entry off again.
        window.SelectRow(-1);
        QVERIFY(!target->isEnabled() && !proxy->isEnabled());
    }

    void menuBarOrderAndToolButtons() {
        const Window window;
        QStringList top;
        // Top-level menus in menu-bar order.
        for (const QAction* action : window->menuBar()->actions()) {
            top.append(action->text());
        }
        QCOMPARE(top, (QStringList{"&File", "&Edit", "&Synchronization", "&Help"}));

        const QToolBar* toolBar = window->findChild<QToolBar*>("tbrMain");
        QStringList buttons;
        for (QAction* action : toolBar->actions()) {
            // A separator's widget is not a QToolButton, so the cast gives null there. `button` is
            // used only for entries that are not separators.
            const auto* button = qobject_cast<const QToolButton*>(toolBar->widgetForAction(action));
            // Buttons show their own short text, which may differ from the tool tip. For example,
            // the Move Up button reads "Up" while its tool tip is "Move Up".
            buttons.append(action->isSeparator() ? QString("|") : button->text());
            if (!action->isSeparator()) {
                QCOMPARE(button->toolTip(), action->toolTip());
                QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            }
        }
        QCOMPARE(buttons, (QStringList{"New", "Open", "Save", "|", "Add", "Delete", "Up", "Down",
                                       "|", "Sync All", "Preview", "Abort"}));
        // The preview has an image of its own, not Synchronize All's.
        const QImage syncImage = window.Action("actSyncAll")->icon().pixmap(16).toImage();
        // Both icons are drawn at 16×16 and compared pixel by pixel, so sharing one image file
        // would fail.
        const QImage previewImage = window.Action("actPreviewAll")->icon().pixmap(16).toImage();
        QCOMPARE(previewImage.size(), QSize(16, 16));
        QVERIFY(previewImage != syncImage);
        // The pop-up's default entry must be the very Properties action object, not a copy.
        QCOMPARE(window->findChild<QMenu*>("popEdit")->defaultAction(),
                 window.Action("actEditProperties"));
    }

    // The window is shown and exposed first, because focus, geometry and splitter sizes only take
    // effect on a laid-out window.
    void composition() {
        const Window window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        // Column 1 of the profile list holds Directory A. Column 0 is the name, as the row tests
        // read it.
        QCOMPARE(window.SyncList()->headerItem()->text(1), QString("Directory A"));
        QCOMPARE(window.LogList()->model()->headerData(0, Qt::Horizontal).toString(),
                 QString("File Name"));
        // The profile list allows one selected row; the log list allows many.
        QCOMPARE(window.SyncList()->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(window.LogList()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(window.LogList()->uniformRowHeights());
        // At rest the status bar is in its single-panel mode.
        QVERIFY(window.StatusBar()->SimplePanel());
        // The progress bar stays hidden outside a run.
        QVERIFY(window.Progress()->isHidden());
        // The log list comes first in the tab order, then the profile list.
        QTRY_COMPARE(QApplication::focusWidget(), window.LogList());
        QTest::keyClick(window.LogList(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window.SyncList());
        // Five pixels of splitter between the lists; dragged all the way up, the profile list
        // keeps 30 pixels instead of collapsing.
        auto* splitter = window->findChild<QSplitter*>("Splitter1");
        // bottom() is y + height − 1, so the gap is the log list's top minus (bottom + 1). For
        // example, a profile list ending at 99 and a log list at y = 105 give 105 − 99 − 1 = 5.
        QCOMPARE(window.LogList()->y() - window.SyncList()->geometry().bottom() - 1, 5);
        QVERIFY(!splitter->childrenCollapsible());
        // Asks for a zero-height profile list. A non-collapsible splitter clamps it to the list's
        // minimum instead.
        splitter->setSizes({0, splitter->height()});
        QCOMPARE(window.SyncList()->height(), 30);
        // The Explore submenu needs a selected row, and a fresh window has none.
        QVERIFY(window->findChild<QMenu*>("popEditExplore")->isEnabled() == false);
    }

    // Every route to a disabled command: none of them starts a run.
    void disabledCommandNeverRuns_data() {
        // Two commands times four routes gives eight rows, tagged like "actSyncAll, key".
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("route");
        for (const char* command : {"actSyncAll", "actPreviewAll"}) {
            for (const char* route : {"trigger", "key", "button", "menu"}) {
                QTest::addRow("%s, %s", command, route) << command << route;
            }
        }
    }
    // With FormCreate({}) no project is open, so Synchronize All and Preview All start disabled.
    // Each route then tries to start them anyway.
    void disabledCommandNeverRuns() {
        QFETCH(QString, command);
        QFETCH(QString, route);
        const Window window;
        window->FormCreate({});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        QAction* action = window.Action(command);
        QVERIFY(!action->isEnabled());
        if (route == "trigger") {
            // The programmatic route, bypassing menus, buttons and keys.
            action->trigger();
        } else if (route == "key") {
            window.LogList()->setFocus();
            // Sends the command's own key sequence (F5 or Shift+F5) with the log list focused, so
            // the window's shortcut handling is exercised.
            QTest::keySequence(window.LogList(), action->shortcut());
        } else if (route == "button") {
            auto* toolBar = window->findChild<QToolBar*>("tbrMain");
            // Clicks the tool-bar button bound to the action.
            QTest::mouseClick(toolBar->widgetForAction(action), Qt::LeftButton);
        } else {
            // The menu route: the action must be an entry of the Synchronization menu, and that
            // entry is activated.
            const QList<QAction*> entries = window->findChild<QMenu*>("mnuSync")->actions();
            QVERIFY(entries.contains(action));
            entries.at(entries.indexOf(action))->activate(QAction::Trigger);
        }
        // Lets any queued work run, so a run that was about to start would show in the checks
        // below.
        QCoreApplication::processEvents();
        // Signs of a run: Abort enabled, a live worker, or lines in the log. None may appear.
        QVERIFY(!window.Action("actSyncAbort")->isEnabled());
        QVERIFY(!window->WorkerAlive());
        QCOMPARE(window.LogList()->model()->rowCount(), 0);
    }

    // The key of a disabled command is swallowed; other keys reach the control.
    void keysOfDisabledCommandsDoNotReachTheControl_data() {
        // Key and modifiers are stored as ints and cast back in the test.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // `reaching` is the expected KeyCounter count: 0 when the disabled command's shortcut
        // takes the key, 1 when the key belongs to no command and reaches the log list.
        QTest::addColumn<int>("reaching");
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        QTest::newRow("Esc outside a run") << int(Qt::Key_Escape) << none << 0;
        QTest::newRow("F4 without a selection") << int(Qt::Key_F4) << none << 0;
        QTest::newRow("Shift+F4 without a selection") << int(Qt::Key_F4) << shift << 0;
        QTest::newRow("Shift+F5 without a profile") << int(Qt::Key_F5) << shift << 0;
        // Return is the key of Properties, shown in the menus as "Enter".
        QTest::newRow("Enter without a selection") << int(Qt::Key_Return) << none << 0;
        QTest::newRow("Del without a selection") << int(Qt::Key_Delete) << none << 0;
        QTest::newRow("a key of no command") << int(Qt::Key_Down) << none << 1;
        // Shift+F6 belongs to no command, so it reaches the control. The Shift press itself is not
        // counted.
        QTest::newRow("a shifted key of no command") << int(Qt::Key_F6) << shift << 1;
    }
    // The counter is installed on the focused log list, so it sees only what the window's
    // shortcuts let through.
    void keysOfDisabledCommandsDoNotReachTheControl() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, reaching);
        const Window window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        KeyCounter counter;
        window.LogList()->installEventFilter(&counter);
        window.LogList()->setFocus();
        QTest::keyClick(window.LogList(), static_cast<Qt::Key>(key),
                        static_cast<Qt::KeyboardModifiers>(modifiers));
        QCOMPARE(counter.presses, reaching);
    }

    void shortcutActsWhereverTheFocusIs_data() {
        // Object names of the two lists that can hold the focus.
        QTest::addColumn<QString>("focus");
        QTest::newRow("log list") << "lvLog";
        QTest::newRow("profile list") << "lvSyncList";
    }
    void shortcutActsWhereverTheFocusIs() {
        QFETCH(QString, focus);
        const Window window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        // A fresh window has an empty title. Ctrl+N (New) then gives it the untitled caption,
        // whichever list has the focus.
        QCOMPARE(window->windowTitle(), QString());
        QWidget* control = window->findChild<QWidget*>(focus);
        control->setFocus();
        QTest::keyClick(control, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(window->windowTitle(), QString("(Untitled) - Kalvex"));
    }

    void hintsGoToTheStatusBar_data() {
        // Object name of an action and the long hint it must show.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("hint");
        QTest::newRow("Save As") << "actFileSaveAs"
                                 << "Saves the current project with a new name.";
    }
    void hintsGoToTheStatusBar() {
        QFETCH(QString, entry);
        QFETCH(QString, hint);
        const Window window;
        window->show();
        // showStatusText sends the action's status tip to the window as a status-tip event.
        window->findChild<QAction*>(entry)->showStatusText(&*window);
        QCOMPARE(window.StatusBar()->SimpleText(), hint);
        // The hint must land only in the simple panel's text. QStatusBar's own temporary message
        // must stay empty.
        QCOMPARE(window.StatusBar()->currentMessage(), QString());
    }

    void hoverInThePopUpShowsTheHint_data() {
        // The Explore submenu's entries, the submenu itself (hinted through its menu action) and a
        // plain pop-up entry.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("hint");
        QTest::newRow("Directory A") << "popEditExploreDirA"
                                     << "Opens directory A with the file manager.";
        QTest::newRow("Directory B") << "popEditExploreDirB"
                                     << "Opens directory B with the file manager.";
        QTest::newRow("Explore") << "popEditExplore"
                                 << "Opens the file manager.";
        QTest::newRow("Add") << "actEditAdd"
                             << "Adds a new profile to the current project.";
    }
    // Opens the pop-up and hovers the entry with the mouse. If the entry lives in the Explore
    // submenu, the mouse first hovers Explore until the submenu shows.
    void hoverInThePopUpShowsTheHint() {
        QFETCH(QString, entry);
        QFETCH(QString, hint);
        const Window window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        auto* popEdit = window->findChild<QMenu*>("popEdit");
        auto* explore = window->findChild<QMenu*>("popEditExplore");
        // Explore is disabled without a selected row, so it is enabled by hand to let the submenu
        // open.
        explore->setEnabled(true);
        popEdit->popup(window->mapToGlobal(QPoint(50, 120)));
        QVERIFY(QTest::qWaitForWindowExposed(popEdit));
        QMenu* menu = popEdit;
        // The submenu's own hint belongs to its menu action, which is not a child QAction found by
        // name.
        QAction* action =
            entry == "popEditExplore" ? explore->menuAction() : window->findChild<QAction*>(entry);
        if (!popEdit->actions().contains(action)) {
            QTest::mouseMove(popEdit, popEdit->actionGeometry(explore->menuAction()).center());
            // The submenu opens after a hover delay, so QTRY polls until it is visible.
            QTRY_VERIFY(explore->isVisible());
            menu = explore;
        }
        QTest::mouseMove(menu, menu->actionGeometry(action).center());
        // QTRY because the hint arrives through hover events processed after the move.
        QTRY_COMPARE(window.StatusBar()->SimpleText(), hint);
        // Closes the pop-up before the window is destroyed at the end of the row.
        popEdit->close();
    }

    // A deep folder or a long hint is cut, never makes the window wider.
    void longTextsDoNotWidenTheWindow_data() {
        // true puts the long text in the single hint panel. false uses the panel mode a run shows,
        // with the folder in panel 2.
        QTest::addColumn<bool>("simple");
        QTest::newRow("hint at rest") << true;
        QTest::newRow("folder during a run") << false;
    }
    void longTextsDoNotWidenTheWindow() {
        QFETCH(bool, simple);
        const Window window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        // QTRY waits for the window manager to apply the 640-pixel width before long texts are
        // set.
        window->resize(640, 480);
        QTRY_COMPARE(window->width(), 640);
        // "folder\\" is 7 characters, so 300 repeats make 2100 characters, far wider than 640
        // pixels.
        const QString text = QString("folder\\").repeated(300);
        window.StatusBar()->SetSimplePanel(simple);
        window.StatusBar()->SetSimpleText(text);
        window.StatusBar()->SetPanelText(2, text);
        // Panel 1 is given a 3000-pixel width, as a long profile name would need.
        window.StatusBar()->SetPanelWidth(1, 3000);  // a long profile name
        QCoreApplication::processEvents();
        QCOMPARE(window->width(), 640);
        // The minimum size hint must stay under the window width, or a layout could force the
        // window wider.
        QVERIFY(window->minimumSizeHint().width() < 640);
    }

    void selectionEnablesTheRowCommands() {
        const Window window;
        QTemporaryDir dir;
        const QString project = dir.filePath("p.kvx");
        // Two rows, so that row 1 can be selected.
        QVERIFY(
            test::WriteProject(project, {{true, "one", "/a", "/b"}, {true, "two", "/c", "/d"}}));
        window->FormCreate({project});
        const QStringList rowCommands = {"actEditDelete",   "actEditMoveUp",
                                         "actEditMoveDown", "actEditProperties",
                                         "actSyncSelected", "actPreviewSelected"};
        // Lists the enabled row commands in `rowCommands` order. Comparing with `rowCommands`
        // itself therefore checks that all six are on.
        const auto enabled = [&] {
            QStringList on;
            for (const QString& name : rowCommands) {
                if (window.Action(name)->isEnabled()) {
                    on.append(name);
                }
            }
            return on;
        };
        QCOMPARE(enabled(), QStringList());
        window.SelectRow(1);
        QCOMPARE(enabled(), rowCommands);
        // The Explore submenu follows the selection too, but it is a QMenu, so it is checked
        // separately.
        QVERIFY(window->findChild<QMenu*>("popEditExplore")->isEnabled());
        window.SelectRow(-1);
        QCOMPARE(enabled(), QStringList());
    }

    void exitClosesTheWindow() {
        // Runs the Exit command on an open window, which must then be hidden.
        const Window window;
        window->FormCreate({});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        // Trigger returns false when the action could not be triggered, so the check also covers
        // the command being enabled.
        QVERIFY(window.Trigger("actFileExit"));
        QVERIFY(!window->isVisible());
    }
};

// The class declares Q_OBJECT inside a .cpp file, so the moc output included below is what
// provides its meta-object and slots.
KALVEX_GUI_TEST(TestMainWindow);

#include "TestMainWindow.moc"
