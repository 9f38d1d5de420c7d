/*
 * Checks that the main window's keyboard shortcuts still reach their actions after the Open dialog
 * was answered by key clicks, including when its name completion list was left open or closed with
 * Esc. A repeating timer drives the modal dialog from inside the nested event loop that Ctrl+O
 * starts: it points the dialog at a temporary folder, waits until both project files are listed,
 * types a prefix and then the row's keys. Every click goes to whichever window would receive real
 * typing, so an open popup gets keys before the dialog. Once the dialog has closed, the title
 * shows which project was loaded, and each shortcut must fire its action exactly once.
 */
#include "GuiTest.h"
#include "Window.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace kalvex;
using kalvex::test::Window;

namespace {

// Where a key typed now goes: an open pop-up holds the keyboard, as it does on a display.
QWindow* KeyboardWindow(const QWidget& fallback) {
    // Checked first so that keys reach an open popup, such as the completion list, rather than the
    // window beneath it.
    if (const QWidget* popup = QApplication::activePopupWidget()) {
        return popup->windowHandle();
    }
    if (QWindow* focus = QGuiApplication::focusWindow()) {
        return focus;
    }
    // Used when no window of the application has focus yet.
    return fallback.windowHandle();
}

// Clicks each byte as its own key and looks up the target again for every key, so a popup that
// opens partway through a word receives the remaining characters.
void Type(const QWidget& fallback, const QByteArray& text) {
    for (const char c : text) {
        QTest::keyClick(KeyboardWindow(fallback), c);
    }
}

}  // namespace

// The window's keys after its dialogs, with the keyboard as a user types.
class TestDialogKeys final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The Open dialog, answered by typing the start of a name: its completion list pops up.
    void shortcutsWorkAfterTheOpenDialog_data() {
        QTest::addColumn<QByteArrayList>("keys");  // after "ba"; "Esc" and "Enter" are keys
        QTest::addColumn<QString>("title");
        // Typing "ba" matches both backup.kvx and bank.kvx; completing the name and pressing Enter
        // opens backup.kvx in place of the bank.kvx loaded at start.
        QTest::newRow("the name typed out, Enter")
            << QByteArrayList{"ckup.kvx", "Enter"} << "backup.kvx - Kalvex";
        // The first Esc only hides the list and the second rejects the dialog, so bank.kvx stays
        // in the title.
        QTest::newRow("Esc closes the list, Esc the dialog")
            << QByteArrayList{"Esc", "Esc"} << "bank.kvx - Kalvex";
        // This Esc closes only the completion list, so the following Enter still accepts the typed
        // name.
        QTest::newRow("Esc with the list open, then Enter on the name")
            << QByteArrayList{"ckup.kvx", "Esc", "Enter"} << "backup.kvx - Kalvex";
    }
    void shortcutsWorkAfterTheOpenDialog() {
        QFETCH(QByteArrayList, keys);
        QFETCH(QString, title);
        const QTemporaryDir dir;
        // Unchecked profiles: a run starts and ends at once, asking nothing.
        const QList<Profile> profiles = {{false, "one", dir.filePath("a"), dir.filePath("b")}};
        QVERIFY(test::WriteProject(dir.filePath("backup.kvx"), profiles));
        QVERIFY(test::WriteProject(dir.filePath("bank.kvx"), profiles));
        const Window window({}, Window::Boxes::Real);
        window->FormCreate({dir.filePath("bank.kvx")});
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(&*window));

        // Keeps the script to a single answer, because the timer goes on firing until
        // script.stop().
        bool answered = false;
        QTimer script;
        // The dialog runs modally inside the Ctrl+O click below, so the test can reach it only
        // from a timer firing within that nested event loop.
        connect(&script, &QTimer::timeout, this, [&] {
            auto* dialog = window->findChild<QFileDialog*>();
            if (dialog == nullptr || !dialog->isVisible() || answered) {
                return;
            }
            answered = true;
            dialog->setDirectory(dir.path());
            const auto* files = dialog->findChild<QFileSystemModel*>();
            QVERIFY(files != nullptr);
            QVERIFY(
                QTest::qWaitFor([&] { return files->rowCount(files->index(dir.path())) == 2; }));
            Type(*window, "ba");
            // Both names start with "ba", so the completion list has to be up before the row's
            // keys are sent.
            QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
            for (const QByteArray& key : keys) {
                if (key == "Esc") {
                    QTest::keyClick(KeyboardWindow(*window), Qt::Key_Escape);
                } else if (key == "Enter") {
                    QTest::keyClick(KeyboardWindow(*window), Qt::Key_Return);
                } else {
                    Type(*window, key);
                }
            }
        });
        script.start(20);
        // A dialog the script could not answer must not hold the test forever.
        QTimer::singleShot(10000, dialogGuard(&*window));
        // Returns only after the dialog's event loop has ended.
        QTest::keyClick(KeyboardWindow(*window), Qt::Key_O, Qt::ControlModifier);
        script.stop();
        QVERIFY(answered);
        // The dialog is expected to remain a child of the window after closing, so its visibility
        // is checked rather than its existence.
        QTRY_VERIFY(!window->findChild<QFileDialog*>()->isVisible());
        QCOMPARE(window->windowTitle(), title);

        // Each key once, as a user would press it next.
        const auto pressed = [&](const char* action, QKeyCombination key) {
            QSignalSpy triggered(window.Action(action), &QAction::triggered);
            QTest::keyClick(KeyboardWindow(*window), key.key(), key.keyboardModifiers());
            // Requires exactly one trigger, and that the run it started has ended before the next
            // key is pressed.
            return triggered.count() == 1 && window.WaitForRunEnd();
        };
        QVERIFY(pressed("actSyncAll", Qt::Key_F5));
        QVERIFY(pressed("actPreviewAll", Qt::SHIFT | Qt::Key_F5));
        QVERIFY(pressed("actFileNew", Qt::CTRL | Qt::Key_N));
        // Alt+S must open the Sync menu as a popup; Esc then closes it so that nothing is left
        // holding the keyboard.
        QTest::keyClick(KeyboardWindow(*window), Qt::Key_S, Qt::AltModifier);
        const QWidget* menu = QApplication::activePopupWidget();
        QCOMPARE(menu, window->findChild<QMenu*>("mnuSync"));
        QTest::keyClick(KeyboardWindow(*window), Qt::Key_Escape);
    }

private:
    // The QPointer lets the closure do nothing if the window is already gone when the guard timer
    // fires.
    static std::function<void()> dialogGuard(QWidget* window) {
        return [guarded = QPointer<QWidget>(window)] {
            if (guarded) {
                for (QFileDialog* dialog : guarded->findChildren<QFileDialog*>()) {
                    dialog->reject();
                }
            }
        };
    }
};

KALVEX_GUI_TEST(TestDialogKeys);

#include "TestDialogKeys.moc"
