/*
 * Tests HelpPagePath, which picks the help file from a program folder and an installed path,
 * against a fixed tree under a temporary root. initTestCase builds that tree once: a page beside
 * the program in bin, an installed page under share/kalvex, an empty folder, and a folder that is
 * itself named help.html. The data rows give folders and paths relative to the root, which are
 * made absolute before the call, except installed paths starting with "..", which are passed
 * through to be resolved from the program folder. Two further tests check the built program's own
 * layout and that an empty program folder never falls back to the current directory.
 */
#include "GuiTest.h"
#include "forms/HelpPage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kalvex;

// Which help page F1 opens: the program's own folder first, then the installed one.
class TestHelpPage final : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so every test function sees the tree created once in
    // initTestCase.
    QTemporaryDir m_root;

    QString Path(const QString& name) const { return m_root.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        // bin stands for a program folder with a page beside it, empty for one without.
        QVERIFY(QDir(m_root.path()).mkpath("bin"));
        QVERIFY(QDir(m_root.path()).mkpath("empty"));
        QVERIFY(QDir(m_root.path()).mkpath("share/kalvex"));
        QVERIFY(QDir(m_root.path()).mkpath("folder/help.html"));  // a folder of that name
        // The pages are left empty; only their existence as files matters to the lookup.
        for (const char* page : {"bin/help.html", "share/kalvex/help.html"}) {
            QFile file(Path(page));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    void findsThePage_data() {
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("expected");  // relative to the root; "" for none
        // Both candidates exist, and the one beside the program is expected.
        QTest::newRow("beside the program wins") << "bin"
                                                 << "share/kalvex/help.html"
                                                 << "bin/help.html";
        QTest::newRow("beside the program, nothing installed") << "bin"
                                                               << ""
                                                               << "bin/help.html";
        QTest::newRow("installed when not beside") << "empty"
                                                   << "share/kalvex/help.html"
                                                   << "share/kalvex/help.html";
        QTest::newRow("neither") << "empty"
                                 << "share/kalvex/missing.html"
                                 << "";
        QTest::newRow("nothing known") << "empty"
                                       << ""
                                       << "";
        // folder/help.html exists but is a directory, so the installed page is expected in its
        // place.
        QTest::newRow("a folder named help.html is no page") << "folder"
                                                             << "share/kalvex/help.html"
                                                             << "share/kalvex/help.html";
        QTest::newRow("the installed path is a folder") << "empty"
                                                        << "share/kalvex"
                                                        << "";
        // From bin this path reaches the real installed page, yet the page beside the program
        // still comes first.
        QTest::newRow("installed, relative to the program") << "bin"
                                                            << "../share/kalvex/help.html"
                                                            << "bin/help.html";
        QTest::newRow("installed, relative to the program, nothing beside")
            << "empty"
            << "../share/kalvex/help.html"
            << "share/kalvex/help.html";
        // From empty this reaches share/help.html under the root, which was never created.
        QTest::newRow("relative and missing") << "empty"
                                              << "../share/help.html"
                                              << "";
    }
    void findsThePage() {
        QFETCH(QString, programFolder);
        QFETCH(QString, installed);
        QFETCH(QString, expected);
        // Relative installed paths stay relative: they are taken from the program's folder.
        const bool relative = installed.startsWith("..");
        const QString found = HelpPagePath(
            Path(programFolder), installed.isEmpty() || relative ? installed : Path(installed));
        QCOMPARE(found, expected.isEmpty() ? QString() : Path(expected));
    }

    // The program as built finds its page, as F1 looks for it.
    void theBuiltProgramFindsItsPage() {
        // The folder of the built program must hold help.html, which is expected ahead of the
        // relative installed path.
        const QString folder = QFileInfo(QStringLiteral(KALVEX_PROGRAM)).path();
        const QString page = HelpPagePath(folder, QStringLiteral("../share/kalvex/help.html"));
        QCOMPARE(page, QDir(folder).filePath("help.html"));
    }

    // No program folder must not mean the current directory.
    void noProgramFolderIsNotTheCurrentDirectory() {
        const QString previous = QDir::currentPath();
        // bin does contain help.html, so any page found by the first two calls would have come
        // from the current directory.
        QVERIFY(QDir::setCurrent(Path("bin")));
        const QString beside = HelpPagePath(QString(), QString());
        const QString relative = HelpPagePath(QString(), "help.html");
        const QString absolute = HelpPagePath(QString(), Path("share/kalvex/help.html"));
        // Restored before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the directory changed for the tests that follow.
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(beside, QString());
        QCOMPARE(relative, QString());
        // An absolute installed path does not depend on the program folder and is still found.
        QCOMPARE(absolute, Path("share/kalvex/help.html"));
    }
};

KALVEX_GUI_TEST(TestHelpPage);

#include "TestHelpPage.moc"
