// A log decides what is deleted, so it counts only where it surely speaks for the pair: not
// for another disk mounted where Directory B was, not when another user wrote it or could
// have, and not when names were paired under the other letter case mode.
#include "ExfatStick.h"
#include "Faults.h"
#include "OtherUser.h"
#include "SyncFixture.h"

#include <QDir>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace kalvex::test {
namespace {

const QString kMissingLog = QStringLiteral(
    "Confirmation: Couldn't find the previous log file.\nTherefore, no files or folders will be "
    "deleted.\n\nDo you want to continue?");

// Copies a tree with its times, the stamp among it, as a backup or a second stick holds it.
bool CopyTree(const QString& from, const QString& to) {
    return QProcess::execute(QStringLiteral("cp"), {"-a", from + "/.", to}) == 0;
}

class LogTrustTest : public SyncFixture {
protected:
    QByteArray StampOf(const QString& folder) const {
        QFile file(box.Path(folder + "/kvx_proj.stamp.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
};

// Two disks used in turn at one mount point, the second holding last week's copy: the log
// written with the first says nothing of what was deleted on the second.
struct SecondDisk {
    const char* name;
    bool withOldStamp;  // last week's copy, made after a run, holds that run's stamp
};
KALVEX_NAMED_CASE(SecondDisk)

class SecondDiskTest : public LogTrustTest, public testing::WithParamInterface<SecondDisk> {};

TEST_P(SecondDiskTest, AtTheSamePlaceCountsAsNoLogAndNothingIsDeleted) {
    box.Make("A", {{"doc", "d"}});
    std::optional<SmallFileSystem> disk(std::in_place, box.Path("B"), 4 << 20);
    if (!disk->Mounted()) {
        GTEST_SKIP() << "cannot mount a file system of its own here";
    }
    EXPECT_EQ(RunMessages(), QStringList{kMissingLog});
    box.Make("week", {});
    ASSERT_TRUE(CopyTree(box.Path("B"), box.Path("week")));
    if (!GetParam().withOldStamp) {
        ASSERT_TRUE(QFile::remove(box.Path("week/kvx_proj.stamp.log")));
    }

    box.Make("A", {{"new", "n", 10}});
    EXPECT_TRUE(RunMessages().isEmpty());
    EXPECT_EQ(SideB(), (QStringList{"doc=d@0", "new=n@10"}));
    EXPECT_EQ(Log(), "doc\r\nnew\r\n");

    disk.emplace(box.Path("B"), 4 << 20);
    ASSERT_TRUE(disk->Mounted());
    ASSERT_TRUE(CopyTree(box.Path("week"), box.Path("B")));
    EXPECT_EQ(RunMessages(), QStringList{kMissingLog});
    EXPECT_EQ(SideA(), (QStringList{"doc=d@0", "new=n@10"}));
    EXPECT_EQ(SideB(), SideA());
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, SecondDiskTest,
                         testing::Values(SecondDisk{"copy_with_the_stamp_of_its_time", true},
                                         SecondDisk{"copy_without_a_stamp", false}),
                         kCaseName);

TEST_F(LogTrustTest, LogRestoredFromABackupCountsAsNoLog) {
    box.Make("A", {{"doc", "d"}, {"old", "o"}});
    EXPECT_EQ(RunMessages(), QStringList{kMissingLog});
    const QByteArray backup = RawLog();
    ASSERT_TRUE(QFile::remove(box.Path("A/old")));
    EXPECT_TRUE(RunMessages().isEmpty());
    EXPECT_EQ(SideB(), QStringList{"doc=d@0"});
    // Only the newest log's id is left in B: the older one no longer speaks for it.
    const QByteArray id = RawLog().split('\n').value(1).trimmed().mid(7);
    EXPECT_EQ(StampOf("B"), "\\stamp=" + id + "\r\n");
    Sandbox::EmptyTrash();

    box.Make("B", {{"old", "o"}});
    QFile restored(box.Path("A/kvx_proj.log"));
    ASSERT_TRUE(restored.open(QIODevice::WriteOnly));
    restored.write(backup);
    restored.close();
    EXPECT_EQ(RunMessages(), QStringList{kMissingLog});
    EXPECT_EQ(SideA(), (QStringList{"doc=d@0", "old=o@0"}));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

TEST_F(LogTrustTest, ProfilesThatShareDirectoryBKeepTheirIdsInOneStamp) {
    box.Make("A", {{"a", "1"}});
    box.Make("A2", {{"a2", "2"}});
    frontend.profiles.append(Profile{true, "second", box.Path("A2"), box.Path("B")});
    EXPECT_EQ(RunMessages(), (QStringList{kMissingLog, kMissingLog}));
    for (int run = 0; run < 2; ++run) {
        EXPECT_TRUE(RunMessages().isEmpty()) << run;
    }
    EXPECT_EQ(StampOf("B").count("\\stamp="), 2);
    // A deletion in B reaches both.
    ASSERT_TRUE(QFile::remove(box.Path("B/a")));
    EXPECT_TRUE(RunMessages().isEmpty());
    EXPECT_EQ(SideA(), QStringList{"a2=2@0"});
    EXPECT_EQ(Without(box.Describe("A2")), QStringList{"a2=2@0"});
}

TEST_F(LogTrustTest, FolderThatIsBOfOneProfileAndAOfAnotherHoldsStampAndLogApart) {
    box.Make("A", {{"doc", "d"}, {"gone", "g"}});
    frontend.profiles.append(Profile{true, "next", box.Path("B"), box.Path("C")});
    box.Make("C", {});
    EXPECT_EQ(RunMessages(), (QStringList{kMissingLog, kMissingLog}));
    EXPECT_TRUE(RunMessages().isEmpty());
    EXPECT_TRUE(QFile::exists(box.Path("B/kvx_proj.log")));
    EXPECT_TRUE(QFile::exists(box.Path("B/kvx_proj.stamp.log")));
    // A deletion in A reaches B, and from there C.
    ASSERT_TRUE(QFile::remove(box.Path("A/gone")));
    EXPECT_TRUE(RunMessages().isEmpty());
    EXPECT_EQ(SideB(), QStringList{"doc=d@0"});
    EXPECT_EQ(Without(box.Describe("C")), QStringList{"doc=d@0"});
}

// Runs shell commands in `folder` as the user who runs; empty when they succeeded.
QString RunShell(const QString& folder, const QString& script) {
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.start(QStringLiteral("sh"), {"-ec", script});
    return shell.waitForFinished(30'000) && shell.exitStatus() == QProcess::NormalExit &&
                   shell.exitCode() == 0
               ? QString()
               : QString::fromLocal8Bit(shell.readAllStandardError());
}

// A log of an earlier version, listing the files of Directory B, that the user who runs did
// not write, or that others could have rewritten. Directory A is shared, as /tmp is.
struct UntrustedLog {
    const char* name;
    const char* change;  // shell commands in Directory A
    bool asOtherUser;
};
KALVEX_NAMED_CASE(UntrustedLog)

class UntrustedLogTest : public LogTrustTest, public testing::WithParamInterface<UntrustedLog> {};

TEST_P(UntrustedLogTest, CountsAsNoLogAndNothingIsDeleted) {
    const SmallFileSystem shared(box.Path("A"), 4 << 20, "mode=1777");
    if (!shared.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    box.Make("B", {{"private", "p"}, {"secret/"}, {"secret/s", "s"}});
    const UntrustedLog& row = GetParam();
    const QString changed = row.asOtherUser ? RunAsOtherUser(box.Path("A"), row.change)
                                            : RunShell(box.Path("A"), row.change);
    ASSERT_TRUE(changed.isEmpty()) << changed.toStdString();

    EXPECT_EQ(RunMessages(), QStringList{kMissingLog});
    EXPECT_EQ(SideB(), (QStringList{"private=p@0", "secret/", "secret/s=s@0"}));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UntrustedLogTest,
    testing::Values(
        UntrustedLog{"planted_by_another_user", "printf 'private\\r\\nsecret\\r\\n' > kvx_proj.log",
                     true},
        UntrustedLog{"writable_by_the_group",
                     "printf 'private\\r\\nsecret\\r\\n' > kvx_proj.log; chmod 664 kvx_proj.log",
                     false},
        UntrustedLog{"writable_by_others",
                     "printf 'private\\r\\nsecret\\r\\n' > kvx_proj.log; chmod 646 kvx_proj.log",
                     false},
        UntrustedLog{"a_link_to_a_log",
                     "printf 'private\\r\\nsecret\\r\\n' > kvx_real.log; chmod 644 kvx_real.log; "
                     "ln -s kvx_real.log kvx_proj.log",
                     false}),
    kCaseName);

// The stamp in B that a real run left, changed since so that others could have written it.
struct UntrustedStamp {
    const char* name;
    const char* change;  // shell commands in Directory B
};
KALVEX_NAMED_CASE(UntrustedStamp)

class UntrustedStampTest : public LogTrustTest,
                           public testing::WithParamInterface<UntrustedStamp> {};

TEST_P(UntrustedStampTest, CountsAsNoStampAndNothingIsDeleted) {
    box.Make("A", {{"doc", "d"}});
    EXPECT_EQ(RunMessages(), QStringList{kMissingLog});
    ASSERT_TRUE(QFile::remove(box.Path("A/doc")));
    const QString changed = RunShell(box.Path("B"), GetParam().change);
    ASSERT_TRUE(changed.isEmpty()) << changed.toStdString();

    EXPECT_EQ(RunMessages(), QStringList{kMissingLog});
    EXPECT_TRUE(SideB().contains("doc=d@0"));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UntrustedStampTest,
    testing::Values(
        UntrustedStamp{"of_another_user", "chown 65534 kvx_proj.stamp.log"},
        UntrustedStamp{"writable_by_others", "chmod 666 kvx_proj.stamp.log"},
        UntrustedStamp{
            "a_link_to_a_stamp",
            "mv kvx_proj.stamp.log kvx_real.log; ln -s kvx_real.log kvx_proj.stamp.log"}),
    kCaseName);

TEST_F(LogTrustTest, LogWrittenOverAFileOfAnotherUserIsOursAndClosed) {
    const SmallFileSystem shared(box.Path("A"), 4 << 20, "mode=1777");
    if (!shared.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    box.Make("B", {{"private", "p"}});
    const QString planted =
        RunAsOtherUser(box.Path("A"), "touch kvx_proj.log && chmod 666 kvx_proj.log");
    ASSERT_TRUE(planted.isEmpty()) << planted.toStdString();
    EXPECT_EQ(RunMessages(), QStringList{kMissingLog});

    for (const char* file : {"A/kvx_proj.log", "B/kvx_proj.stamp.log"}) {
        struct stat st;
        ASSERT_EQ(::lstat(box.NativePath(file).constData(), &st), 0) << file;
        EXPECT_EQ(st.st_uid, ::geteuid()) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
    EXPECT_FALSE(RunAsOtherUser(box.Path("A"), "echo private >> kvx_proj.log").isEmpty());
    EXPECT_TRUE(RunMessages().isEmpty());
    EXPECT_EQ(SideA(), QStringList{"private=p@0"});
}

// A log written while B was on a stick, where names paired ignoring letter case, then B's
// content moved to a folder that tells them apart and edited there.
TEST_F(LogTrustTest, LogOfTheOtherLetterCaseModeCountsAsNoLog) {
    box.Make("A", {{"notes.txt", "first", 0}});
    {
        const ExfatStick stick(box.Path("B"), 16);
        if (!stick.Mounted()) {
            ASSERT_FALSE(stick.Broken()) << stick.Reason().toStdString();
            GTEST_SKIP() << "no exFAT stick on this machine: " << stick.Reason().toStdString();
        }
        box.Make("B", {{"NOTES.TXT", "first", 0}});
        EXPECT_EQ(RunMessages(), QStringList{kMissingLog});
        EXPECT_EQ(Log(), "NOTES.TXT\r\n");
        box.Make("moved", {});
        ASSERT_TRUE(CopyTree(box.Path("B"), box.Path("moved")));
    }
    box.Make("B", {});
    ASSERT_TRUE(CopyTree(box.Path("moved"), box.Path("B")));
    box.Make("B", {{"NOTES.TXT", "edited", 60}});

    EXPECT_EQ(RunMessages(), QStringList{kMissingLog});
    EXPECT_EQ(SideA(), (QStringList{"NOTES.TXT=edited@60", "notes.txt=first@0"}));
    EXPECT_EQ(SideB(), SideA());
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

}  // namespace
}  // namespace kalvex::test
