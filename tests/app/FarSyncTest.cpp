// kalvex-sync with a folder on another machine: a real ssh to an sshd of the test's own on
// 127.0.0.1, and the built kalvex-sync as the far agent.
#include "Faults.h"
#include "Sandbox.h"
#include "SshServer.h"
#include "TestEnvironment.h"

#include "platform/TempName.h"
#include "wire/Codec.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace kalvex::test {
namespace {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

class FarSyncTest : public testing::Test {
protected:
    void SetUp() override {
        if (!server.Error().isEmpty()) {
            GTEST_SKIP() << "no sshd for the test: " << server.Error().toStdString();
        }
        box.Make("A", {});
        box.Make("B", {});
        Sandbox::EmptyTrash();
        QDir(FarTrash()).removeRecursively();
    }

    // The text of a folder of the sandbox on the far machine.
    QString Far(const QString& folder) const {
        return QStringLiteral("ssh://%1:%2%3")
            .arg(SshServer::Host())
            .arg(server.Port())
            .arg(box.Path(folder));
    }
    QString FarTrash() const { return server.FarHome() + QStringLiteral("/.local/share/Trash"); }
    // What the far user's trash holds, as Sandbox::TrashContent shows the near one.
    QStringList FarTrashContent() const {
        QStringList names = QDir(FarTrash() + QStringLiteral("/files")).entryList(QDir::Files);
        names.sort();
        return names;
    }

    QString Project(const QString& a, const QString& b) const {
        QFile file(box.Path("p.kvx"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\r\nNumOfItems=1\r\n[Item0]\r\nChecked=1\r\nName=Far\r\nDirA=" +
                   a.toUtf8() + "\r\nDirB=" + b.toUtf8() + "\r\n");
        return box.Path("p.kvx");
    }

    QProcessEnvironment Environment(SshServer::Client client = SshServer::Client::Trusted,
                                    const QString& program = QStringLiteral(KALVEX_SYNC_PATH)) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KALVEX_SSH"), server.SshCommand(client));
        environment.insert(QStringLiteral("KALVEX_REMOTE_PROGRAM"), program);
        return environment;
    }

    Result Run(const QString& project, const QProcessEnvironment& environment,
               const std::function<void(QProcess&)>& meanwhile = {}) {
        QProcess process;
        process.setProgram(QStringLiteral(KALVEX_SYNC_PATH));
        process.setArguments({QStringLiteral("--yes"), project});
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        if (meanwhile) {
            meanwhile(process);
        }
        EXPECT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(60000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

    // A side without the log and the stamp.
    QStringList Side(const QString& root) const {
        QStringList lines = box.Describe(root);
        lines.removeIf([](const QString& line) { return line.startsWith(u"kvx_p."); });
        return lines;
    }

    SshServer server;
    Sandbox box;
};

// Something of every kind to do on a pair whose earlier run left both sides alike.
void MakeChangedPair(const Sandbox& box, const QString& a, const QString& b) {
    box.Make(a, {{"kept", "same", 0},
                 {"edited-in-a", "new in a", 100},
                 {"edited-in-b", "old", 0},
                 {"deleted-in-b", "x", 0},
                 {"new-in-a", "a", 5},
                 {"da/"},
                 {"da/sub/"},
                 {"da/sub/deep", "d", 5},
                 {"shared/"},
                 {"shared/gone-from-a-later", "y", 0},
                 {"link", {}, 0, "kept"}});
    box.Make(b, {{"kept", "same", 0},
                 {"edited-in-a", "old", 0},
                 {"edited-in-b", "new in b", 200},
                 {"new-in-b", "b", 6},
                 {"db/"},
                 {"db/x", "x", 7},
                 {"shared/"},
                 {"link", {}, 0, "kept"}});
}

struct Way {
    const char* name;
    bool farA;  // Directory A is the far one, else Directory B
};
KALVEX_NAMED_CASE(Way)

class FarWayTest : public FarSyncTest, public testing::WithParamInterface<Way> {};

// A run with a far folder says, writes, trashes and leaves what the same run with two folders
// of this machine does.
TEST_P(FarWayTest, RunsAsALocalPairDoes) {
    const bool farA = GetParam().farA;
    const QString log = QStringLiteral(
        "kept\r\nedited-in-a\r\nedited-in-b\r\ndeleted-in-b\r\n"
        "shared\r\nshared\\gone-from-a-later\r\nlink\r\n");
    for (const char* folder : {"A", "B", "C", "D"}) {
        box.Make(folder, {});
    }
    MakeChangedPair(box, "A", "B");
    MakeChangedPair(box, "C", "D");
    for (const char* folder : {"A", "C"}) {
        QFile file(box.Path(folder) + "/kvx_p.log");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        file.write(log.toUtf8());
    }
    QFile::remove(box.Path("A/shared/gone-from-a-later"));
    QFile::remove(box.Path("C/shared/gone-from-a-later"));

    const Result local = Run(Project(box.Path("C"), box.Path("D")), Environment());
    ASSERT_EQ(local.exitCode, 0) << local.err.toStdString();
    const QStringList localTrash = Sandbox::TrashContent();
    Sandbox::EmptyTrash();

    const Result far = Run(
        Project(farA ? Far("A") : box.Path("A"), farA ? box.Path("B") : Far("B")), Environment());
    EXPECT_EQ(far.exitCode, 0) << far.err.toStdString();
    EXPECT_EQ(far.out, local.out);
    EXPECT_EQ(far.err, local.err);
    EXPECT_EQ(Side("A"), Side("C"));
    EXPECT_EQ(Side("B"), Side("D"));
    EXPECT_EQ(Side("A"), Side("B"));
    // What went to the trash went to the trash of the user of its own machine.
    QStringList trashed = Sandbox::TrashContent() + FarTrashContent();
    trashed.sort();
    QStringList expectedTrash = localTrash;
    for (QString& entry : expectedTrash) {
        entry = entry.section(u'=', 0, 0);
    }
    for (QString& entry : trashed) {
        entry = entry.section(u'=', 0, 0);
    }
    EXPECT_EQ(trashed, expectedTrash);
    EXPECT_FALSE(FarTrashContent().isEmpty());

    // The next run finds both sides alike, and the log the far run wrote speaks for them.
    const Result again = Run(box.Path("p.kvx"), Environment());
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_FALSE(again.err.contains(u"Couldn't find the previous log file"))
        << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(u"0 copied, 0 replaced, 0 deleted")) << again.err.toStdString();
    EXPECT_TRUE(box.Leftovers("A").isEmpty());
    EXPECT_TRUE(box.Leftovers("B").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ways, FarWayTest, testing::Values(Way{"far_B", false}, Way{"far_A", true}),
                         kCaseName);

// What stops a run before anything is touched, and what the user is told.
struct Refusal {
    const char* name;
    SshServer::Client client;
    const char* program;  // the far program: the built one where empty
    const char* dirA;     // "FAR" for the sandbox's A on the far machine; empty: A here
    const char* dirB;     // "FAR" for the sandbox's B on the far machine
    QStringList said;     // all on standard error
};
KALVEX_NAMED_CASE(Refusal)

class FarRefusalTest : public FarSyncTest, public testing::WithParamInterface<Refusal> {};

TEST_P(FarRefusalTest, SaysWhyBeforeAnythingIsTouched) {
    const Refusal& refusal = GetParam();
    box.Make("A", {{"a", "1", 0}});
    box.Make("B", {{"b", "2", 0}});
    // A far program of another version, speaking first as the agent does.
    QFile newer(box.Path("newer-version"));
    ASSERT_TRUE(newer.open(QIODevice::WriteOnly));
    newer.write(wire::EncodeHello({2, 0, {}}));
    newer.close();
    QFile script(box.Path("far-program"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nif [ \"$1\" != --serve ]; then exit 2; fi\ncat '" +
                 box.NativePath("newer-version") + "'\nexec cat >/dev/null\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile banner(box.Path("banner-program"));
    ASSERT_TRUE(banner.open(QIODevice::WriteOnly));
    banner.write("#!/bin/sh\necho 'Welcome to the far machine!'\nexec cat >/dev/null\n");
    banner.close();
    ASSERT_TRUE(banner.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QString program = QString::fromUtf8(refusal.program);
    program = program.isEmpty()          ? QStringLiteral(KALVEX_SYNC_PATH)
              : program.startsWith(u'/') ? program
                                         : box.Path(program);
    const QString dirB = QString::fromUtf8(refusal.dirB).replace(QStringLiteral("FAR"), Far("B"));
    const QString dirA = QString::fromUtf8(refusal.dirA).replace(QStringLiteral("FAR"), Far("A"));
    const Result result = Run(Project(dirA.isEmpty() ? box.Path("A") : dirA, dirB),
                              Environment(refusal.client, program));
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    for (const QString& said : refusal.said) {
        const QString expected = said.contains(u'%') ? said.arg(Far("B")) : said;
        EXPECT_TRUE(result.err.contains(expected)) << result.err.toStdString();
    }
    EXPECT_EQ(box.Describe("A"), QStringList{"a=1@0"});
    EXPECT_EQ(box.Describe("B"), QStringList{"b=2@0"});
}

using Client = SshServer::Client;
INSTANTIATE_TEST_SUITE_P(
    Cases, FarRefusalTest,
    testing::Values(
        Refusal{"login_refused", Client::StrangerKey, "", "", "FAR", {"Permission denied"}},
        Refusal{"unknown_host_key",
                Client::UnknownHost,
                "",
                "",
                "FAR",
                {"Host key verification failed"}},
        Refusal{"far_program_missing",
                Client::Trusted,
                "/nonexistent/kalvex-sync",
                "",
                "FAR",
                {"has no program", "KALVEX_REMOTE_PROGRAM"}},
        Refusal{"far_program_of_another_version",
                Client::Trusted,
                "far-program",
                "",
                "FAR",
                {"2.0", "1.0", "kalvex-sync"}},
        Refusal{"far_login_that_prints_a_banner",
                Client::Trusted,
                "banner-program",
                "",
                "FAR",
                {"Welcome to the far machine!"}},
        Refusal{"far_folder_missing",
                Client::Trusted,
                "",
                "",
                "FAR/missing",
                {"Couldn't find the parent folder:%1/missing/"}},
        Refusal{"both_folders_far", Client::Trusted, "", "FAR", "FAR", {"both on other machines"}}),
    kCaseName);

// ssh killed in the middle of a copy: nothing half-written under a real name on either side,
// no new log, the machine and what ssh said named, exit 1; the next run ends the work.
TEST_F(FarSyncTest, AConnectionLostMidRunLosesNothingAndTheNextRunFinishes) {
    box.Make("A", {{"small", "s", 0}});
    box.Make("B", {{"keep", "k", 0}});
    {
        QFile big(box.Path("A/big"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'x');
        for (int i = 0; i < 256; ++i) {
            big.write(block);
        }
    }
    QFile log(box.Path("A/kvx_p.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    ASSERT_TRUE(log.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    log.close();
    const QString project = Project(box.Path("A"), Far("B"));
    // ssh, started through a script that says which process it is.
    QFile wrapper(box.Path("ssh-wrapper"));
    ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
    wrapper.write("#!/bin/sh\necho $$ > '" + box.NativePath("ssh.pid") + "'\nexec " +
                  server.SshCommand().toUtf8() + " \"$@\"\n");
    wrapper.close();
    ASSERT_TRUE(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("KALVEX_SSH"), box.Path("ssh-wrapper"));

    const Result cut = Run(project, environment, [&](QProcess&) {
        // Once the far side has a temporary file growing, the connection goes.
        for (int tries = 0; tries < 500; ++tries) {
            if (!box.Leftovers("B").isEmpty()) {
                break;
            }
            QThread::msleep(10);
        }
        QFile pid(box.Path("ssh.pid"));
        ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
        ASSERT_EQ(::kill(pid.readAll().trimmed().toInt(), SIGKILL), 0);
    });
    EXPECT_EQ(cut.exitCode, 1) << cut.err.toStdString();
    EXPECT_TRUE(cut.err.contains(u"far")) << cut.err.toStdString();
    // Names only: the content of a large file is no message.
    for (const QString& name : QDir(box.Path("B")).entryList(QDir::Files)) {
        EXPECT_TRUE(name == u"keep" || platform::IsTempName(name.toUtf8())) << name.toStdString();
    }
    QFile stillOld(box.Path("A/kvx_p.log"));
    ASSERT_TRUE(stillOld.open(QIODevice::ReadOnly));
    EXPECT_EQ(stillOld.readAll(), QByteArray());

    const Result next = Run(project, Environment());
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_TRUE(Side("B") == Side("A")) << "both sides alike";
    EXPECT_TRUE(box.Leftovers("B").isEmpty());
}

// Ctrl-C while ssh hangs on its way to the far machine ends the run at once, and says nothing
// of a connection that the user gave up.
TEST_F(FarSyncTest, AnInterruptWhileSshHangsEndsTheRunAtOnce) {
    QFile hung(box.Path("hung-ssh"));
    ASSERT_TRUE(hung.open(QIODevice::WriteOnly));
    hung.write("#!/bin/sh\nexec sleep 600\n");
    hung.close();
    ASSERT_TRUE(hung.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("KALVEX_SSH"), box.Path("hung-ssh"));
    QElapsedTimer sinceInterrupt;
    const Result result = Run(Project(box.Path("A"), Far("B")), environment, [&](QProcess& run) {
        QThread::msleep(500);
        sinceInterrupt.start();
        ::kill(static_cast<pid_t>(run.processId()), SIGINT);
        EXPECT_TRUE(run.waitForFinished(5000));
        EXPECT_LT(sinceInterrupt.elapsed(), 1000);
    });
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    EXPECT_FALSE(result.err.contains(u"Error!")) << result.err.toStdString();
}

// A far side that fills up: the failures are reported and the run ends with status 3. Its
// file system runs out of entries, which no estimate of bytes foresees.
TEST_F(FarSyncTest, AFarDiskThatFillsUpReportsTheFailures) {
    const SmallFileSystem small(box.Path("B"), 1 << 20, "nr_inodes=4");
    if (!small.Mounted()) {
        GTEST_SKIP() << "no tmpfs for the test";
    }
    box.Make("A", {{"f1", "1", 0},
                   {"f2", "2", 0},
                   {"f3", "3", 0},
                   {"f4", "4", 0},
                   {"f5", "5", 0},
                   {"f6", "6", 0}});
    const Result result = Run(Project(box.Path("A"), Far("B")), Environment());
    EXPECT_EQ(result.exitCode, 3) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(u"Failed to copy: f")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(u"No space left on device")) << result.err.toStdString();
    EXPECT_TRUE(box.Leftovers("B").isEmpty());
}

}  // namespace
}  // namespace kalvex::test
