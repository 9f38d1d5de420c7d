#include "GuiTest.h"
#include "RunFixture.h"
#include "Window.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace {

// Whether SIGTERM is in a mask of the process's main thread (Linux: /proc status).
bool SigtermIn(qint64 pid, const QByteArray& mask) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(mask + ':')) {
            return (line.mid(mask.size() + 1).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) &
                   1;
        }
    }
    return false;
}

// Whether the process has its SIGTERM handler in place (the caught-signals mask).
bool CatchesSigterm(qint64 pid) {
    return SigtermIn(pid, "SigCgt");
}

}  // namespace

using namespace kalvex;

// The kalvex program itself, started as a user would and ended by a signal.
class TestProgram final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { test::ClearSettings(); }

    void signalEndsTheProgram_data() {
        QTest::addColumn<bool>("withRun");
        QTest::newRow("idle window") << false;
        QTest::newRow("while the run waits at a question") << true;
    }
    void signalEndsTheProgram() {
        QFETCH(bool, withRun);
        test::RunSandbox sandbox;
        const QString project = sandbox.Path("p.kvx");
        QVERIFY(test::WriteProject(project, {sandbox.MakeProfile("one", {{"a.txt", "a"}}, {})}));
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(KALVEX_PROGRAM, withRun ? QStringList{"/SYNC", project} : QStringList{});
        QVERIFY(program.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return CatchesSigterm(program.processId()); }, 20000));
        // Time to reach the question about the missing log file, which a slower start may
        // not: a quit requested before it comes answers it No all the same.
        QVERIFY(!program.waitForFinished(500));
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The question was never answered Yes: nothing was copied.
        QCOMPARE(sandbox.Describe("one/B"), QStringList());
    }

    // A signal that comes while the program is still starting (its libraries loading, its
    // window being made) quits it as a later one does: it is not killed.
    void signalDuringTheStartQuitsCleanly() {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(KALVEX_PROGRAM, QStringList{});
        QVERIFY(program.waitForStarted());
        // From its first lines the program holds the signal until it can take it.
        QVERIFY(QTest::qWaitFor([&] { return SigtermIn(program.processId(), "SigBlk"); }, 20000));
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

KALVEX_GUI_TEST(TestProgram);

#include "TestProgram.moc"
