// What a run must never do: delete for good, delete or overwrite what it cannot compare,
// follow links, or take names that its log file cannot hold.
#include "SyncFixture.h"

#include "Faults.h"

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvex::test {
namespace {

// Every test here starts from the SyncFixture sandbox: empty folders A and B, the checked profile
// "Test" over them, and a trash emptied before and after the test.
class SafetyTest : public SyncFixture {};

// With an empty log, d and f exist only on A, so both are planned as copies to B. B refuses
// writes, so each top-level entry fails once and is reported in name order. The rows still show
// the planned ">>": the folder row with "*" and image 0, the file row with its time and image 1.
TEST_F(SafetyTest, CopyIntoAFolderThatRefusesWritesIsReported) {
    box.Make("A", {{"d/"}, {"d/x", "x"}, {"f", "y"}});
    WriteLog({});
    // The guard is a local that lives to the end of the test, so the run below happens while B
    // refuses writes.
    const ImmutableFolder locked(box.Path("B"));
    if (!locked.Supported()) {
        GTEST_SKIP() << "the file system cannot make a folder immutable";
    }
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages,
              (QStringList{"Error!: Failed to copy: d", "Error!: Failed to copy: f"}));
    EXPECT_EQ(frontend.rows, (QStringList{Header("Test", 1), Row("d", "*", ">>", "-", 0),
                                          Row("f", T(0), ">>", "-", 1), "Done."}));
}

// Only "sub" is listed, so sub/file and sub/folder are new on B and are planned as copies into
// A/sub. That copy fails because A/sub is read-only.
TEST_F(SafetyTest, CopyIntoAThatFailsInTheSecondPassIsNotListed) {
    box.Make("A", {{"sub/"}});
    box.Make("B", {{"sub/"}, {"sub/file", "f"}, {"sub/folder/"}, {"sub/folder/in", "i"}});
    WriteLog({"sub"});
    {
        // The read-only mount is confined to this block, so the second run below finds A/sub
        // writable again.
        const ReadOnlyMount readOnly(box.Path("A/sub"));
        if (!readOnly.Mounted()) {
            GTEST_SKIP() << "cannot mount a folder read-only here";
        }
        RunToEnd(frontend);
    }
    // Names in messages and in the log use backslashes between parts, as in "sub\\file".
    EXPECT_EQ(frontend.messages, (QStringList{"Error!: Failed to copy: sub\\file",
                                              "Error!: Failed to copy: sub\\folder"}));
    // Listed, they would count as deleted in A, and the next run would trash B's only copies.
    EXPECT_EQ(Log(), "sub\r\n");
    frontend.messages.clear();
    // Once the mount is gone, the same plan succeeds: both entries reach A with no message and
    // nothing in the trash.
    RunToEnd(frontend);
    EXPECT_TRUE(frontend.messages.isEmpty()) << frontend.messages.join(u'\n').toStdString();
    EXPECT_EQ(SideA(), (QStringList{"sub/", "sub/file=f@0", "sub/folder/", "sub/folder/in=i@0"}));
    EXPECT_EQ(SideB(), SideA());
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

// z is listed and present only on A, so the plan reads it as deleted on B and removes it from A.
// The hook puts z back on B when the walk shows folder "a", which comes before z. The run must see
// that B holds z again and report a failed delete instead of trashing A's copy. The exists check
// keeps later calls of the hook from writing z again.
TEST_F(SafetyTest, EntryPutBackOnTheOtherSideDuringTheRunIsNotDeleted) {
    box.Make("A", {{"a/"}, {"z", "doc"}});
    box.Make("B", {{"a/"}});
    WriteLog({"a", "z"});
    // The user restores z on B after the run listed both sides, before it comes to z.
    frontend.afterFolder = [this](const QString& folder) {
        if (folder == u"a" && !QFile::exists(box.Path("B/z"))) {
            box.Make("B", {{"z", "doc"}});
        }
    };
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages, QStringList{"Error!: Failed to delete: z"});
    EXPECT_EQ(SideA(), (QStringList{"a/", "z=doc@0"}));
    EXPECT_EQ(SideB(), SideA());
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty())
        << Sandbox::TrashContent().join(u' ').toStdString();
}

// A refuses changes, so removing the listed f and d, which are gone from B, fails. Both are
// reported in name order, d before f. "both" is unchanged on both sides, needs no step and gives
// no message.
TEST_F(SafetyTest, DeletionThatFailsIsReportedAndTheEntryStays) {
    box.Make("A", {{"f", "x"}, {"d/"}, {"both", "b"}});
    box.Make("B", {{"both", "b"}});
    WriteLog({"f", "d", "both"});
    const ImmutableFolder locked(box.Path("A"));
    if (!locked.Supported()) {
        GTEST_SKIP() << "the file system cannot make a folder immutable";
    }
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages,
              (QStringList{"Error!: Failed to delete: d", "Error!: Failed to delete: f"}));
    EXPECT_EQ(SideA(), (QStringList{"both=b@0", "d/", "f=x@0"}));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

TEST_F(SafetyTest, WithoutATrashNothingIsDeletedForGood) {
    box.Make("A", {{"f", "x"}, {"both", "b"}});
    box.Make("B", {{"both", "b"}});
    WriteLog({"f", "both"});
    // Under nohome, "Trash" is a plain file, so no trash folder can be made there while
    // XDG_DATA_HOME points at nohome.
    box.Make("nohome", {{"Trash", "a file where the trash should be"}});
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", box.NativePath("nohome"));
    RunToEnd(frontend);
    // The saved value goes back right after the run, so later tests see it whatever the
    // expectations below decide.
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_EQ(frontend.messages, QStringList{"Error!: Failed to delete: f"});
    EXPECT_EQ(SideA(), (QStringList{"both=b@0", "f=x@0"}));
    // Not deleted and not on the other side: not listed, so the next run copies it back.
    EXPECT_EQ(Log(), QByteArray("both\r\n"));
}

// d/f is newer on A (600 against 0) and listed, so the plan replaces B's copy, which first needs
// the old copy in the trash. With no trash, the replacement is refused and reported as a failed
// copy. B keeps "in step", and box.Leftovers reports nothing left behind.
TEST_F(SafetyTest, WithoutATrashNothingIsReplacedAndTheCopyIsReported) {
    box.Make("A", {{"d/"}, {"d/f", "edited in A", 600}});
    box.Make("B", {{"d/"}, {"d/f", "in step", 0}});
    WriteLog({"d", "d\\f"});
    box.Make("nohome", {{"Trash", "a file where the trash should be"}});
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", box.NativePath("nohome"));
    RunToEnd(frontend);
    qputenv("XDG_DATA_HOME", saved);
    // Reported once: after a failure nothing further happens to the entry in this run.
    EXPECT_EQ(frontend.messages, QStringList{"Error!: Failed to copy: d\\f"});
    EXPECT_EQ(SideB(), (QStringList{"d/", "d/f=in step@0"}));
    EXPECT_EQ(SideA(), (QStringList{"d/", "d/f=edited in A@600"}));
    EXPECT_TRUE(box.Leftovers().isEmpty());
}

// B is the bind mount of realB. "gone" is listed and missing on A, so it is deleted from B, and
// the trash used is .Trash-0 at the top of B rather than the home trash. The second run must not
// take that trash folder for a new entry to copy to A, so its rows hold only the header and
// "Done.".
TEST_F(SafetyTest, RootOnASecondMountKeepsItsTrashAtItsTop) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount";
    }
    // B is the folder "realB" reached through a bind mount: the home trash's device, but
    // another mount, which no rename leaves.
    box.Make("realB", {{"keep", "k"}, {"gone", "g"}});
    const BindMount bind(box.Path("realB"), box.Path("B"));
    if (!bind.Mounted()) {
        GTEST_SKIP() << "cannot bind mount here";
    }
    box.Make("A", {{"keep", "k"}});
    WriteLog({"gone", "keep"});
    RunToEnd(frontend);
    EXPECT_TRUE(frontend.messages.isEmpty()) << frontend.messages.join(u'\n').toStdString();
    EXPECT_EQ(box.Describe("B/.Trash-0/files"), QStringList{"gone=g@0"});
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    // The trash at the top of B is no entry of the user's: the next run leaves it alone.
    frontend.rows.clear();
    RunToEnd(frontend);
    EXPECT_TRUE(frontend.messages.isEmpty()) << frontend.messages.join(u'\n').toStdString();
    EXPECT_EQ(frontend.rows, (QStringList{Header("Test", 1), "Done."}));
    EXPECT_EQ(SideA(), QStringList{"keep=k@0"});
}

// The plan sees z_doc newer on A (600 against 0) and replaces B's copy. The hook fires when the
// a_big row is recorded, before z_doc is reached, and writes a newer z_doc (1200) on B. The copy
// must then fail rather than overwrite the save, while the row still shows the planned ">" with
// both times.
TEST_F(SafetyTest, TargetSavedWhileTheRunGoesOnIsNeitherOverwrittenNorLost) {
    box.Make("A", {{"a_big", "a new file"}, {"z_doc", "edited in A", 600}});
    box.Make("B", {{"z_doc", "in step", 0}});
    WriteLog({"z_doc"});
    // While the first file is copied, the user saves the document on B.
    frontend.afterRow = [this](const LogRow& row) {
        if (row.fileName == "a_big") {
            box.Make("B", {{"z_doc", "saved in B", 1200}});
        }
    };
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages, QStringList{"Error!: Failed to copy: z_doc"});
    EXPECT_EQ(frontend.rows, (QStringList{Header(), Row("a_big", T(0), ">>", "-", 1),
                                          Row("z_doc", T(600), ">", T(0), 1), "Done."}));
    // Nothing further happens to it in this run: the plan did not see the save.
    EXPECT_EQ(SideB(), (QStringList{"a_big=a new file@0", "z_doc=saved in B@1200"}));
    EXPECT_EQ(SideA(), (QStringList{"a_big=a new file@0", "z_doc=edited in A@600"}));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    // The next run takes the save as the newer version; the edit goes to the trash.
    frontend.afterRow = nullptr;
    // With no hook, B's 1200 is newer than A's 600, so A's edit is replaced and its old copy goes
    // to the trash.
    RunToEnd(frontend);
    EXPECT_EQ(SideA(), SideB());
    EXPECT_EQ(SideB(), (QStringList{"a_big=a new file@0", "z_doc=saved in B@1200"}));
    EXPECT_EQ(Sandbox::TrashContent(), QStringList{"z_doc=edited in A@600"});
}

// z_listed is listed and only on A, so the plan deletes it from A. After the a_new row, the hook
// rewrites it with time 60, so the deletion is refused. The name is dropped from the log, which
// leaves a_new and both, and the next run copies z_listed to B as a new entry.
TEST_F(SafetyTest, EntryWrittenAfterItWasListedIsNotTrashed) {
    box.Make("A", {{"a_new", "n"}, {"both", "b"}, {"z_listed", "old"}});
    box.Make("B", {{"both", "b"}});
    WriteLog({"both", "z_listed"});
    frontend.afterRow = [this](const LogRow& row) {
        if (row.fileName == "a_new") {
            box.Make("A", {{"z_listed", "written during the run", 60}});
        }
    };
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages, QStringList{"Error!: Failed to delete: z_listed"});
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    EXPECT_EQ(Log(), "a_new\r\nboth\r\n");

    // Not listed now: the next run copies it.
    frontend.afterRow = nullptr;
    frontend.messages.clear();
    RunToEnd(frontend);
    EXPECT_TRUE(frontend.messages.isEmpty());
    EXPECT_EQ(SideB(),
              (QStringList{"a_new=n@0", "both=b@0", "z_listed=written during the run@60"}));
}

// One table row: a name for the case, what A and B hold, and the previous log lines. A Node with a
// fourth field is a link to that target, as the "->" entries in LinksAreNeverFollowed show.
struct ConflictCase {
    const char* name;
    std::vector<Node> a;
    std::vector<Node> b;
    QStringList log;
};
KALVEX_NAMED_CASE(ConflictCase)

class KindConflictTest : public SyncFixture, public testing::WithParamInterface<ConflictCase> {};

// x is a different kind on each side (file, folder or link), with and without a log entry. Neither
// side may change, x is reported twice, and the log ends with no lines, so x is not listed.
TEST_P(KindConflictTest, NeitherSideIsTouchedAndTheNameIsReportedInBothPasses) {
    box.Make("A", GetParam().a);
    box.Make("B", GetParam().b);
    WriteLog(GetParam().log);
    const QStringList beforeA = SideA();
    const QStringList beforeB = SideB();
    RunToEnd(frontend);
    EXPECT_EQ(SideA(), beforeA);
    EXPECT_EQ(SideB(), beforeB);
    EXPECT_EQ(frontend.messages,
              (QStringList{"Error!: Failed to copy: x", "Error!: Failed to copy: x"}));
    EXPECT_EQ(Log(), QByteArray());
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, KindConflictTest,
    testing::Values(ConflictCase{"file_and_folder", {{"x", "file"}}, {{"x/"}, {"x/in", "i"}}, {}},
                    ConflictCase{"folder_and_file_listed", {{"x/"}}, {{"x", "file"}}, {"x"}},
                    ConflictCase{"file_and_link", {{"x", "file"}}, {{"x", {}, 0, "elsewhere"}}, {}},
                    ConflictCase{"folder_and_link", {{"x/"}}, {{"x", {}, 0, "elsewhere"}}, {"x"}}),
    kCaseName);

// A backslash, a line feed or a carriage return in a name cannot be kept in the log's CR LF lines
// with backslash separators. The messages come in byte order: "back\\slash", then
// "d\\carriage\rreturn", then "line\nfeed".
TEST_F(SafetyTest, NamesALogFileCannotHoldAreLeftAlone) {
    box.Make("A", {{"back\\slash", "1"},
                   {"line\nfeed", "2"},
                   {"ok", "3"},
                   {"d/"},
                   {"d/carriage\rreturn", "4"},
                   {"d/fine", "5"}});
    WriteLog({});
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages, (QStringList{"Error!: Failed to copy: back\\slash",
                                              "Error!: Failed to copy: d\\carriage\rreturn",
                                              "Error!: Failed to copy: line\nfeed"}));
    // The folder is copied whole without the name it could not list.
    EXPECT_EQ(SideB(), (QStringList{"d/", "d/fine=5@0", "ok=3@0"}));
    EXPECT_EQ(Log(), QByteArray("d\r\nd\\fine\r\nok\r\n"));
}

// "out" is an absolute link to the sandbox's outside folder, and "loop" links to itself. Both are
// copied as links, no folder is shown as walked into, and outside keeps its one file.
TEST_F(SafetyTest, LinksAreNeverFollowed) {
    box.Make("outside", {{"secret", "s"}});
    box.Make("A",
             {{"out", {}, 0, QFile::encodeName(box.Path("outside"))}, {"loop", {}, 0, "loop"}});
    WriteLog({});
    RunToEnd(frontend);
    EXPECT_EQ(SideB(), (QStringList{"loop->loop@0", "out->" + box.Path("outside") + "@0"}));
    EXPECT_EQ(frontend.folders, QStringList{});
    EXPECT_EQ(box.Describe("outside"), QStringList{"secret=s@0"});

    // Listed and gone from B: the link goes to the trash, what it leads to stays.
    QFile::remove(box.Path("B/out"));
    // With out listed and gone from B, the plan deletes A's out. The trash then holds the link
    // itself, and the target stays.
    WriteLog({"out"});
    RunToEnd(frontend);
    EXPECT_EQ(box.Describe("outside"), QStringList{"secret=s@0"});
    EXPECT_EQ(Sandbox::TrashContent(), QStringList{"out->" + box.Path("outside") + "@0"});
}

// They may be a user's entries that only look like leftovers: never removed for good.
TEST_F(SafetyTest, LeftoversOfSafeWritesAreNeverTakenAndGoToTheTrash) {
    // The leftovers on both sides, including one inside d, end up in the trash without rows or
    // messages. Only d stays on each side.
    box.Make("A", {{".kvx~0123456789abcdef.tmp", "half"},
                   {".kvx~fedcba9876543210.tmp/"},
                   {".kvx~fedcba9876543210.tmp/part", "p"},
                   {"d/"},
                   {"d/.kvx~00000000000000aa.tmp", "half"}});
    box.Make("B", {{"d/"}, {".kvx~00000000000000bb.tmp", "on b"}});
    WriteLog({});
    RunToEnd(frontend);
    EXPECT_EQ(SideA(), QStringList{"d/"});
    EXPECT_EQ(SideB(), QStringList{"d/"});
    EXPECT_EQ(frontend.rows, (QStringList{Header("Test", 3), "Done."}));
    EXPECT_TRUE(frontend.messages.isEmpty());
    EXPECT_EQ(Sandbox::TrashContent(),
              (QStringList{".kvx~00000000000000aa.tmp=half@0", ".kvx~00000000000000bb.tmp=on b@0",
                           ".kvx~0123456789abcdef.tmp=half@0", ".kvx~fedcba9876543210.tmp/",
                           ".kvx~fedcba9876543210.tmp/part=p@0"}));
}

// B is empty while the log lists three entries (a, d and d\x), so the run asks before deleting
// them from A. The No answer stops the profile with nothing deleted and completed false.
TEST_F(SafetyTest, EmptySideWithAListingLogAsksBeforeDeletingTheOtherSide) {
    box.Make("A", {{"a", "1"}, {"d/"}, {"d/x", "2"}});
    WriteLog({"a", "d", "d\\x"});
    frontend.answers = {Answer::No};
    RunToEnd(frontend);
    const QString question =
        QStringLiteral(
            "Confirmation: The folder %1/ is empty, but the previous run left 3 entries in it.\n"
            "If you go on, everything listed in the log file will be deleted from the other "
            "folder, "
            "%2/.\n\nDo you want to continue?")
            .arg(box.Path("B"), box.Path("A"));
    EXPECT_EQ(frontend.messages, QStringList{question});
    EXPECT_EQ(SideA(), (QStringList{"a=1@0", "d/", "d/x=2@0"}));
    EXPECT_EQ(frontend.rows, (QStringList{Header("Test", 1), "Done."}));
    EXPECT_FALSE(frontend.completed);

    frontend.messages.clear();
    // The answer script is now empty, so the same question gets Yes and all three entries of A go
    // to the trash.
    RunToEnd(frontend);  // answered Yes
    EXPECT_EQ(frontend.messages, QStringList{question});
    EXPECT_TRUE(SideA().isEmpty());
    EXPECT_EQ(Sandbox::TrashContent().size(), 3);
}

TEST_F(SafetyTest, SecondRunOnAPairThatIsBeingSynchronisedIsRefused) {
    box.Make("A", {{"a", "1"}});
    WriteLog({});
    // An exclusive non-blocking flock on B's folder stands for another run holding the pair. It is
    // released only after the run.
    const int held = ::open(box.NativePath("B").constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    RunToEnd(frontend);
    ::close(held);
    EXPECT_EQ(
        frontend.messages,
        QStringList{"Error!: Another run is synchronizing this folder:" + box.Path("B") + "/"});
    // The profile never begins: there is no header row and no copy, only "Done.". Once the lock is
    // closed, the next run copies a.
    EXPECT_EQ(frontend.rows, QStringList{"Done."});
    EXPECT_TRUE(SideB().isEmpty());
    EXPECT_FALSE(frontend.completed);

    frontend.messages.clear();
    RunToEnd(frontend);
    EXPECT_TRUE(frontend.messages.isEmpty());
    EXPECT_EQ(SideB(), QStringList{"a=1@0"});
}

// Opening a FIFO to read it could wait for a writer, so the pipe is only reported and B stays
// empty.
TEST_F(SafetyTest, PipesAndSocketsAreReportedNotOpened) {
    WriteLog({});
    ASSERT_EQ(::mkfifo(box.NativePath("A/pipe").constData(), 0600), 0);
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages, QStringList{"Error!: Failed to copy: pipe"});
    EXPECT_TRUE(SideB().isEmpty());
}

// The folder copy of d leaves out the backslash name, both pipes and the socket, and reports each
// one with its full path. The leftover is also left out but gives no message. The run still counts
// as completed, and only d's row is shown.
TEST_F(SafetyTest, FolderCopyReportsEachEntryItLeavesOut) {
    box.Make("A", {{"d/"},
                   {"d/f", "x"},
                   {"d/back\\slash", "b"},
                   {"d/sub/"},
                   {"d/sub/g", "y"},
                   {"d/.kvx~0123456789abcdef.tmp", "a leftover of the program's own"}});
    ASSERT_EQ(::mkfifo(box.NativePath("A/d/pipe").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(box.NativePath("A/d/sub/pipe").constData(), 0600), 0);
    ASSERT_TRUE(MakeSocket(box.Path("A/d/sock")));
    WriteLog({});
    RunToEnd(frontend);
    EXPECT_EQ(
        frontend.messages,
        (QStringList{"Error!: Failed to copy: d\\back\\slash", "Error!: Failed to copy: d\\pipe",
                     "Error!: Failed to copy: d\\sock", "Error!: Failed to copy: d\\sub\\pipe"}));
    EXPECT_EQ(frontend.rows,
              (QStringList{Header("Test", 1), Row("d", "*", ">>", "-", 0), "Done."}));
    EXPECT_EQ(SideB(), (QStringList{"d/", "d/f=x@0", "d/sub/", "d/sub/g=y@0"}));
    EXPECT_TRUE(frontend.completed);
}

// A bind mount inside Directory A that shows Directory B: new, inside a new folder, and
// where B holds a folder of that name. Walked into or copied, B would grow into itself.
TEST_F(SafetyTest, OtherRootShownInsideARootIsNeverWalkedIntoNorCopied) {
    box.Make("A", {{"a", "1"}, {"both/"}, {"both/showsB/"}, {"new/"}, {"new/showsB/"}, {"top/"}});
    box.Make("B", {{"b", "2"}, {"both/"}, {"both/showsB/"}});
    // The guards are kept in the vector, so all three mounts stay until the test ends. The first
    // one that fails skips the test.
    std::vector<std::unique_ptr<BindMount>> mounts;
    for (const char* at : {"A/both/showsB", "A/new/showsB", "A/top"}) {
        mounts.push_back(std::make_unique<BindMount>(box.Path("B"), box.Path(at)));
        if (!mounts.back()->Mounted()) {
            GTEST_SKIP() << "cannot bind mount a folder here (needs root)";
        }
    }
    WriteLog({});
    const QStringList expectedB = {"a=1@0", "b=2@0", "both/", "both/showsB/", "new/"};
    // A second run must find the same state: the same four messages, with both\\showsB twice, and
    // B unchanged. B gains a and new/ without showsB, and top is never copied.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        frontend.messages.clear();
        RunToEnd(frontend);
        EXPECT_EQ(frontend.messages,
                  (QStringList{"Error!: Failed to copy: both\\showsB",
                               "Error!: Failed to copy: new\\showsB", "Error!: Failed to copy: top",
                               "Error!: Failed to copy: both\\showsB"}));
        EXPECT_EQ(SideB(), expectedB);
        EXPECT_TRUE(frontend.completed);
    }
}

}  // namespace
}  // namespace kalvex::test
