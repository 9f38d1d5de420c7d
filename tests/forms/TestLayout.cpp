/*
 * Tests how the main window saves and restores its layout: place, size, window state, the sync
 * list's height and the column widths of the sync and log lists, all stored under UI/ keys. Values
 * are planted through the test Window's store before FormCreate, the window is shown with
 * ShowRestored, and what it displays is read back; closing writes the keys, which are then
 * compared with the window. Further cases cover geometry the screen cannot show, text that is no
 * number, closing while maximised, and the save question on unsaved changes, answered from answers
 * queued on the test prompts.
 */
#include "GuiTest.h"
#include "Window.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

using namespace kalvex;
using kalvex::test::Window;
using SaveAnswer = TPrompts::SaveAnswer;

// Lets SaveAnswer values travel through QTest data columns.
Q_DECLARE_METATYPE(SaveAnswer)

namespace {

// The thirteen layout keys in a fixed order; value lists below are indexed by it, so index 4 is
// WindowState, 5 the sync list height and 6 to 12 the column widths.
const QStringList kKeys = {
    "Left",           "Top",        "Width",      "Height",     "WindowState",
    "SyncListHeight", "SyncListC0", "SyncListC1", "SyncListC2", "LogListC0",
    "LogListC1",      "LogListC2",  "LogListC3"};

// Seven widths in the order of kKeys from index 6: the sync list's three columns, then the log
// list's four.
QList<int> Columns(const Window& window) {
    QList<int> widths;
    for (int column = 0; column < 3; ++column) {
        widths.append(window.SyncList()->header()->sectionSize(column));
    }
    for (int column = 0; column < 4; ++column) {
        widths.append(window.LogList()->header()->sectionSize(column));
    }
    return widths;
}

QVariant Stored(const Window& window, const QString& key) {
    return window.Stored("UI/" + key);
}

void Store(const Window& window, const QString& key, const QVariant& value) {
    window.Store("UI/" + key, value);
}

bool Shown(const Window& window) {
    // Waits until the window is exposed, so geometry read afterwards is what was actually applied.
    window->ShowRestored();
    return QTest::qWaitForWindowExposed(&*window);
}

}  // namespace

class TestLayout final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStartTakesTheDefaults() {
        const Window window;
        window->FormCreate({});
        QVERIFY(Shown(window));
        QCOMPARE(window.SyncList()->height(), 200);
        // The defaults: sync columns 80, 400 and 400, then log columns 550, 140, 50 and 140.
        QCOMPARE(Columns(window), (QList<int>{80, 400, 400, 550, 140, 50, 140}));
        QVERIFY(!window->isMaximized());
    }

    void closeInNormalStateWritesAllThirteen() {
        const Window window;
        window->FormCreate({});
        QVERIFY(Shown(window));
        // A changed width shows that close writes the current size, not the one read at start.
        window.LogList()->header()->resizeSection(0, 321);
        QVERIFY(window->close());
        // Both lists are sorted because the order in which the store returns its keys is not under
        // test.
        QStringList stored = window.StoredKeys();
        stored.sort();
        QStringList expected;
        for (const QString& key : kKeys) {
            expected.append("UI/" + key);
        }
        expected.sort();
        QCOMPARE(stored, expected);
        QCOMPARE(Stored(window, "LogListC0").toInt(), 321);
        QCOMPARE(Stored(window, "Width").toInt(), window->width());
        QCOMPARE(Stored(window, "Height").toInt(), window->height());
        QCOMPARE(Stored(window, "SyncListHeight").toInt(), window.SyncList()->height());
        // 0 stands for the normal state.
        QCOMPARE(Stored(window, "WindowState").toInt(), 0);
    }

    void storedValuesTakeEffect_data() {
        QTest::addColumn<bool>("asText");
        QTest::newRow("numbers") << false;
        // The same numbers stored as decimal strings must give the same layout.
        QTest::newRow("decimal texts") << true;
    }
    void storedValuesTakeEffect() {
        QFETCH(bool, asText);
        // In kKeys order: Left 30, Top 40, Width 700, Height 500, WindowState 0, sync list height
        // 150, then the seven column widths.
        const QList<int> values = {30, 40, 700, 500, 0, 150, 90, 210, 220, 300, 100, 60, 110};
        const Window window;
        for (int i = 0; i < kKeys.size(); ++i) {
            Store(window, kKeys[i],
                  asText ? QVariant(QString::number(values[i])) : QVariant(values[i]));
        }
        window->FormCreate({});
        QVERIFY(Shown(window));
        QCOMPARE(window->pos(), QPoint(30, 40));
        QCOMPARE(window->size(), QSize(700, 500));
        QCOMPARE(window.SyncList()->height(), 150);
        QCOMPARE(Columns(window), values.mid(6));
    }

    // A stored place and size that the screen cannot show: the window comes onto it whole,
    // as large as it was where that fits.
    void storedGeometryIsBroughtOntoTheScreen_data() {
        QTest::addColumn<QRect>("stored");
        QTest::newRow("on a monitor that is gone") << QRect(5000, 4000, 700, 500);
        QTest::newRow("left of the screen") << QRect(-2000, 40, 700, 500);
        QTest::newRow("partly past the right edge") << QRect(500, 40, 700, 500);
        QTest::newRow("larger than the screen") << QRect(30, 40, 3000, 2000);
    }
    void storedGeometryIsBroughtOntoTheScreen() {
        QFETCH(QRect, stored);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Each row must really lie off the available area, or the case would prove nothing.
        QVERIFY(!screen.contains(stored));
        const Window window;
        Store(window, "Left", stored.x());
        Store(window, "Top", stored.y());
        Store(window, "Width", stored.width());
        Store(window, "Height", stored.height());
        window->FormCreate({});
        QVERIFY(Shown(window));
        const QRect shown(window->pos(), window->size());
        QVERIFY2(screen.contains(shown), qPrintable(QString("%1,%2 %3x%4")
                                                        .arg(shown.x())
                                                        .arg(shown.y())
                                                        .arg(shown.width())
                                                        .arg(shown.height())));
        // The size is kept and only shrunk where it is larger: a stored 3000 by 2000 on an
        // available area of 1920 by 1040 comes out 1920 by 1040, while 700 by 500 stays as it was.
        QCOMPARE(shown.size(), stored.size().boundedTo(screen.size()));
        // Moved no further than needed: a coordinate that fits stays.
        if (stored.y() >= screen.top() && stored.y() + shown.height() <= screen.bottom() + 1) {
            QCOMPARE(shown.y(), stored.y());
        }
    }

    void textThatIsNoNumberGivesTheDefault() {
        const Window window;
        // Each unreadable value falls back to its own default, 80 for the first column and 200 for
        // the list height.
        Store(window, "SyncListC0", QString("wide"));
        Store(window, "SyncListHeight", QString("tall"));
        window->FormCreate({});
        QVERIFY(Shown(window));
        QCOMPARE(Columns(window).first(), 80);
        QCOMPARE(window.SyncList()->height(), 200);
    }

    void closingMaximisedKeepsTheNormalValues() {
        const QList<int> values = {30, 40, 700, 500, 0, 150, 90, 210, 220, 300, 100, 60, 110};
        // Both windows on one store: the second starts from what the first left.
        const QTemporaryDir store;
        const QString settings = store.filePath("Kalvex.conf");
        {
            const Window window(settings);
            for (int i = 0; i < kKeys.size(); ++i) {
                Store(window, kKeys[i], values[i]);
            }
            window->FormCreate({});
            QVERIFY(Shown(window));
            // Maximised only after the restored layout is shown, so the window already knows the
            // normal geometry that must be written.
            window->showMaximized();
            QTRY_VERIFY(window->isMaximized());
            // Column 0 is resized while maximised; the check below expects the stored 90 to
            // survive, so widths are not taken from this state.
            window.SyncList()->header()->resizeSection(0, 33);
            QVERIFY(window->close());
            // 2 marks the maximised state, and the list height is read from the maximised window.
            QCOMPARE(Stored(window, "WindowState").toInt(), 2);
            QCOMPARE(Stored(window, "SyncListHeight").toInt(), window.SyncList()->height());
            // Every key except WindowState (4) and SyncListHeight (5) keeps its planted value,
            // place and size included.
            for (const int i : {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12}) {
                QCOMPARE(Stored(window, kKeys[i]).toInt(), values[i]);
            }
        }
        const Window window(settings);
        window->FormCreate({});
        QVERIFY(Shown(window));
        // The second window reads state 2 and opens maximised, with column 0 back at 90 rather
        // than 33.
        QVERIFY(window->isMaximized());
        QCOMPARE(Columns(window).first(), 90);
    }

    void closingWithUnsavedChanges_data() {
        QTest::addColumn<bool>("titled");
        QTest::addColumn<SaveAnswer>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Cancel keeps the window") << true << SaveAnswer::Cancel << false << false;
        QTest::newRow("No closes without saving") << true << SaveAnswer::No << true << false;
        QTest::newRow("Yes saves and closes") << true << SaveAnswer::Yes << true << true;
        // Untitled, Yes leads to the Save dialog, whose queued name std::nullopt stands for
        // cancelling it, so the window stays.
        QTest::newRow("Yes, untitled, Save dialog cancelled keeps the window")
            << false << SaveAnswer::Yes << false << false;
    }
    void closingWithUnsavedChanges() {
        QFETCH(bool, titled);
        QFETCH(SaveAnswer, answer);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        const QString project = dir.filePath("p.kvx");
        // The file starts with one profile and is then emptied on disk, so its profile count after
        // close tells whether the window wrote its own copy.
        QVERIFY(test::WriteProject(project, {{true, "one", "/a", "/b"}}));
        const Window window;
        window->FormCreate(titled ? QStringList{project} : QStringList{});
        QVERIFY(Shown(window));
        QVERIFY(test::WriteProject(project, {}));
        window->SetModified(true);
        // One answer and one Save name are queued for the single question; the name is used only
        // in the untitled row.
        window.Prompts().saveAnswers.append(answer);
        window.Prompts().saveNames.append(std::nullopt);

        // close() returns false when the answer keeps the window open.
        QCOMPARE(window->close(), closes);
        QCOMPARE(window.Prompts().saveQuestions, 1);
        QCOMPARE(test::ReadProject(project).size(), saved ? 1 : 0);
        // The layout is written whether or not the window closes.
        QCOMPARE(Stored(window, "WindowState").toInt(), 0);
        QVERIFY(Stored(window, "SyncListHeight").isValid());
    }

    void closingWithoutChangesAsksNothing() {
        const Window window;
        window->FormCreate({});
        QVERIFY(Shown(window));
        QVERIFY(window->close());
        QCOMPARE(window.Prompts().saveQuestions, 0);
        // beeps must stay at zero as well.
        QCOMPARE(window.Prompts().beeps, 0);
    }
};

KALVEX_GUI_TEST(TestLayout);

#include "TestLayout.moc"
