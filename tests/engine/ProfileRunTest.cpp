// The profile run and the worker around it: folder checks, the log-file question, the order
// of profiles, abort, and the new log file.
#include "SyncFixture.h"

#include "engine/ProfileRun.h"

#include "Faults.h"

#include <QThread>

namespace kalvex::test {
namespace {

// The question a run asks when Directory A holds no usable log; tests compare the frontend's
// messages with it word for word, so a change to the run's wording must be copied here.
const QString kMissingLog = QStringLiteral(
    "Confirmation: Couldn't find the previous log file.\nTherefore, no files or folders will be "
    "deleted.\n\nDo you want to continue?");

// Builds on the fixture's first profile, "Test", which pairs Directory A with Directory B; SideA,
// SideB, Log and RawLog look at that pair.
class ProfileRunTest : public SyncFixture {
protected:
    // Makes both folders, empty, before the profile points at them, so the run finds them; tests
    // that want content call box.Make on the same folder afterwards. A new profile is checked
    // unless told otherwise, so it runs in turn after the ones before it.
    void AddProfile(const QString& name, const QString& a, const QString& b, bool checked = true) {
        box.Make(a, {});
        box.Make(b, {});
        frontend.profiles.append(Profile{checked, name, box.Path(a), box.Path(b)});
    }
};

// With both folders missing only A is named, so the checks stop at the first missing folder. Each
// named path gets a trailing "/", and the run ends with only "Done." and is not completed. The
// second run, where only B is missing, shows that B is checked as well.
TEST_F(ProfileRunTest, MissingFoldersAreNamedInTheOrderAThenB) {
    const QString missing = box.Path("nowhere");
    frontend.profiles = {Profile{true, "both", missing + "A", missing + "B"}};
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages,
              QStringList{"Error!: Couldn't find the parent folder:" + missing + "A/"});
    EXPECT_EQ(frontend.rows, QStringList{"Done."});
    EXPECT_FALSE(frontend.completed);

    frontend.messages.clear();
    frontend.profiles = {Profile{true, "b", box.Path("A"), missing + "B"}};
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages,
              QStringList{"Error!: Couldn't find the parent folder:" + missing + "B/"});
}

// An empty Directory A is shown as "/" in the error yet is refused like any missing folder, and
// the file in B is left untouched.
TEST_F(ProfileRunTest, EmptyFolderPathNeverMeansTheRootOfTheFileSystem) {
    box.Make("B", {{"f", "x"}});
    frontend.profiles = {Profile{true, "empty", QString(), box.Path("B")}};
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages, QStringList{"Error!: Couldn't find the parent folder:/"});
    EXPECT_EQ(SideB(), QStringList{"f=x@0"});
}

// The refused profile is first, yet "Second" does not run either: D stays empty although C holds a
// file. So a refusal ends the whole run, and no log is written.
TEST_F(ProfileRunTest, ProfileThatMayHaveBeenCutIsRefusedAndTouchesNothing) {
    box.Make("A", {{"a", "1"}});
    frontend.profiles[0].MayBeCut = true;
    AddProfile("Second", "C", "D");
    box.Make("C", {{"c", "1"}});
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages,
              QStringList{"Error!: The profile \"Test\" was not run: its name or a folder in the "
                          "project file is 2047 bytes or longer and may have been cut."});
    EXPECT_EQ(frontend.rows, QStringList{"Done."});
    EXPECT_TRUE(SideB().isEmpty());
    EXPECT_TRUE(box.Describe("D").isEmpty());
    EXPECT_EQ(Log(), QByteArray("(none)"));
    EXPECT_FALSE(frontend.completed);
}

// box.Make with an empty folder name puts "plain" at the top of the sandbox as a regular file,
// which the run reports the same way as a path that does not exist.
TEST_F(ProfileRunTest, FileInPlaceOfAFolderIsMissing) {
    box.Make("", {{"plain", "x"}});
    frontend.profiles = {Profile{true, "p", box.Path("plain"), box.Path("B")}};
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages,
              QStringList{"Error!: Couldn't find the parent folder:" + box.Path("plain") + "/"});
}

// One way of naming the two folders; `refused` tells whether the pair must be turned away as
// nested or the same.
struct RootsCase {
    const char* name;
    const char* a;  // Directory A and Directory B below the sandbox
    const char* b;
    bool refused;
};
KALVEX_NAMED_CASE(RootsCase)

class NestedRootsTest : public SyncFixture, public testing::WithParamInterface<RootsCase> {};

// A holds a link toB to B, and the sandbox top holds links toA, toInner and toB, so the cases can
// reach the same folder by other spellings. The snapshot of the whole sandbox proves a refusal
// wrote nothing anywhere. Cases that are not refused only check that no refusal appeared and the
// run completed.
TEST_P(NestedRootsTest, FoldersThatHoldEachOtherAreRefusedBeforeAnythingIsTouched) {
    box.Make("A", {{"inner/"}, {"inner/deeper/"}, {"a", "1"}, {"toB", {}, 0, box.NativePath("B")}});
    box.Make("B", {{"inner/"}, {"b", "2"}});
    box.Make("AB", {});
    box.Make("", {{"toA", {}, 0, box.NativePath("A")},
                  {"toInner", {}, 0, box.NativePath("A/inner")},
                  {"toB", {}, 0, box.NativePath("B")}});
    const QString a = box.Path(GetParam().a);
    const QString b = box.Path(GetParam().b);
    frontend.profiles = {Profile{true, "Test", a, b}};
    const QStringList before = box.Describe("");
    RunToEnd(frontend);
    const QString refusal =
        "Error!: Directory A and Directory B must be two separate folders, "
        "neither inside the other.\nDirectory A: " +
        a + "/\nDirectory B: " + b + "/";
    if (GetParam().refused) {
        EXPECT_EQ(frontend.messages, QStringList{refusal});
        EXPECT_EQ(frontend.rows, QStringList{"Done."});
        EXPECT_EQ(box.Describe(""), before);
        EXPECT_FALSE(frontend.completed);
    } else {
        EXPECT_FALSE(frontend.messages.contains(refusal));
        EXPECT_TRUE(frontend.completed);
    }
}

// "siblings_sharing_a_prefix" shows that nesting is judged by whole folder names: "AB" starts with
// the letters of "A" but is not inside it. "b_named_through_a_link_in_a" is accepted because the
// link toB in A leads to B, which lies outside A.
INSTANTIATE_TEST_SUITE_P(
    Table, NestedRootsTest,
    testing::Values(RootsCase{"same_folder", "A", "A", true},
                    RootsCase{"same_with_a_trailing_separator", "A/", "A", true},
                    RootsCase{"same_through_a_dot_segment", "A", "./A", true},
                    RootsCase{"same_through_dot_dot", "A/inner/..", "A", true},
                    RootsCase{"same_through_a_link", "toA", "A", true},
                    RootsCase{"b_inside_a", "A", "A/inner", true},
                    RootsCase{"b_deep_inside_a", "A", "A/inner/deeper/", true},
                    RootsCase{"a_inside_b", "B/inner", "B", true},
                    RootsCase{"a_inside_b_spelled_with_dot_dot", "A/../B/inner", "B/./", true},
                    RootsCase{"b_inside_a_through_a_link", "A", "toInner", true},
                    RootsCase{"a_inside_b_through_a_link_on_the_way", "toB/inner", "B", true},
                    RootsCase{"siblings_sharing_a_prefix", "A", "AB", false},
                    RootsCase{"b_named_through_a_link_in_a", "A", "A/toB", false}),
    kCaseName);

// A pair in which one folder is the place where a bind mount shows a folder of the other.
struct BindCase {
    const char* name;
    const char* shown;  // the folder that a bind mount shows at "shown"
    const char* a;
    const char* b;
};
KALVEX_NAMED_CASE(BindCase)

class BindMountedRootsTest : public SyncFixture, public testing::WithParamInterface<BindCase> {};

// Going up from the top of a bind mount leads to where it was mounted, never into the folder
// that holds what it shows.
TEST_P(BindMountedRootsTest, NestingThroughABindMountIsRefusedBeforeAnythingIsTouched) {
    box.Make("A", {{"sub/"}, {"sub/s", "1"}, {"a", "2"}});
    box.Make("B", {{"inner/"}, {"inner/i", "3"}, {"b", "4"}});
    box.Make("shown", {});
    // The mount shows the folder named by `shown` at the folder "shown". In the first case B is
    // "shown", which is really A/sub, inside A. The check must also see that no log was left in A.
    const BindMount mount(box.Path(GetParam().shown), box.Path("shown"));
    if (!mount.Mounted()) {
        GTEST_SKIP() << "cannot bind mount a folder here (needs root)";
    }
    const QString a = box.Path(GetParam().a);
    const QString b = box.Path(GetParam().b);
    frontend.profiles = {Profile{true, "Test", a, b}};
    const QStringList before = box.Describe("");
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages,
              QStringList{"Error!: Directory A and Directory B must be two separate folders, "
                          "neither inside the other.\nDirectory A: " +
                          a + "/\nDirectory B: " + b + "/"});
    EXPECT_EQ(frontend.rows, QStringList{"Done."});
    EXPECT_EQ(box.Describe(""), before);
    EXPECT_FALSE(QFile::exists(a + "/kvx_proj.log"));
    EXPECT_FALSE(frontend.completed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BindMountedRootsTest,
    testing::Values(BindCase{"b_shows_a_folder_inside_a", "A/sub", "A", "shown"},
                    BindCase{"a_shows_a_folder_inside_b", "B/inner", "shown", "B"}),
    kCaseName);

// A separate file system is mounted at A/drive, and A/drive is used as Directory A with its parent
// as B. Even on another device the pair counts as nested, and A's listing, the mount point
// included, stays as it was.
TEST_F(ProfileRunTest, FileSystemMountedInsideDirectoryAIsInsideIt) {
    box.Make("A", {{"drive/"}, {"a", "1"}});
    const SmallFileSystem drive(box.Path("A/drive"), 1 << 20);
    if (!drive.Mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here (needs root and tmpfs)";
    }
    box.Make("A/drive", {{"d", "2"}});
    frontend.profiles = {Profile{true, "Test", box.Path("A/drive"), box.Path("A")}};
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages.size(), 1);
    EXPECT_TRUE(frontend.messages.value(0).startsWith("Error!: Directory A and Directory B must"));
    EXPECT_EQ(box.Describe("A"), (QStringList{"a=1@0", "drive/", "drive/d=2@0"}));
}

// Both paths end in "/"; the copy to B and the log in A come out as with plain paths.
TEST_F(ProfileRunTest, TrailingSeparatorGivesTwoAndEverythingStillWorks) {
    box.Make("A", {{"f", "x"}});
    frontend.profiles = {Profile{true, "slash", box.Path("A") + "/", box.Path("B") + "/"}};
    RunToEnd(frontend);
    EXPECT_EQ(SideB(), QStringList{"f=x@0"});
    EXPECT_TRUE(QFile::exists(box.Path("A/kvx_proj.log")));
}

// The answer queue holds one No. Rows show only the first profile's header, so "Second" is never
// reached or asked, and nothing is copied or logged.
TEST_F(ProfileRunTest, NoToTheMissingLogQuestionEndsTheWholeRun) {
    box.Make("A", {{"f", "x"}});
    AddProfile("Second", "C", "D");
    frontend.answers = {Answer::No};
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages, QStringList{kMissingLog});
    EXPECT_EQ(frontend.rows, (QStringList{Header(), "Done."}));
    EXPECT_TRUE(SideB().isEmpty());
    EXPECT_EQ(Log(), QByteArray("(none)"));
    EXPECT_FALSE(frontend.completed);
}

// With nothing queued the question is still shown and the run goes on. Each side gets the other's
// file, and the new log lists both names sorted, each ending in CRLF.
TEST_F(ProfileRunTest, YesToTheQuestionCopiesBothWaysAndDeletesNothing) {
    box.Make("A", {{"a", "1"}});
    box.Make("B", {{"b", "2"}});
    RunToEnd(frontend);
    EXPECT_EQ(frontend.messages, QStringList{kMissingLog});
    EXPECT_EQ(SideA(), (QStringList{"a=1@0", "b=2@0"}));
    EXPECT_EQ(SideB(), (QStringList{"a=1@0", "b=2@0"}));
    EXPECT_EQ(Log(), QByteArray("a\r\nb\r\n"));
    EXPECT_TRUE(frontend.completed);
}

// A log that exists but lists nothing still counts as a log, so no question is asked; the file
// still reaches B.
TEST_F(ProfileRunTest, EmptyLogFileAsksNothingAndDeletesNothing) {
    box.Make("A", {{"a", "1"}});
    WriteLog({});
    RunToEnd(frontend);
    EXPECT_TRUE(frontend.messages.isEmpty());
    EXPECT_EQ(SideB(), QStringList{"a=1@0"});
}

// Expected order: "Test" runs, "Unchecked" is skipped (D stays empty), "Second" runs, and "Broken"
// fails on its missing A without showing a header. That failure keeps "Never" from running and
// leaves the run not completed.
TEST_F(ProfileRunTest, CheckedProfilesRunTopToBottomAndTheFirstFailureStops) {
    AddProfile("Unchecked", "C", "D", false);
    AddProfile("Second", "E", "F");
    frontend.profiles.append(Profile{true, "Broken", box.Path("none"), box.Path("F")});
    AddProfile("Never", "G", "H");
    box.Make("A", {{"one", "1"}});
    box.Make("E", {{"two", "2"}});
    box.Make("C", {{"untouched", "3"}});
    RunToEnd(frontend);
    EXPECT_EQ(frontend.rows,
              (QStringList{Header("Test"), Row("one", T(0), ">>", "-", 1), Header("Second"),
                           Row("two", T(0), ">>", "-", 1), "Done."}));
    EXPECT_TRUE(box.Describe("D").isEmpty());
    EXPECT_FALSE(frontend.completed);
}

// With nothing to run, the rows show only "Done." and the run still counts as completed.
TEST_F(ProfileRunTest, NoCheckedProfileShowsOnlyDone) {
    frontend.profiles[0].Checked = false;
    RunToEnd(frontend);
    EXPECT_EQ(frontend.rows, QStringList{"Done."});
    EXPECT_TRUE(frontend.completed);
}

// With false passed as the second argument, the run takes the row given by frontend.selected, even
// though that row is unchecked, and leaves the checked "Test" alone (B stays empty). With -1
// nothing is selected and only "Done." is shown.
TEST_F(ProfileRunTest, SelectedModeRunsTheSelectedRowCheckedOrNot) {
    AddProfile("Picked", "C", "D", false);
    box.Make("C", {{"c", "1"}});
    box.Make("A", {{"a", "1"}});
    frontend.selected = 1;
    RunToEnd(frontend, false);
    EXPECT_EQ(frontend.rows,
              (QStringList{Header("Picked"), Row("c", T(0), ">>", "-", 1), "Done."}));
    EXPECT_TRUE(SideB().isEmpty());

    frontend.rows.clear();
    frontend.selected = -1;
    RunToEnd(frontend, false);
    EXPECT_EQ(frontend.rows, QStringList{"Done."});
}

// The hook removes itself before it swaps, so it fires once. After the swap the unchecked row sits
// at index 0, yet the run goes on with the "Test" it already read and does not take up the
// unchecked row.
TEST_F(ProfileRunTest, RowMovedWhileTheRunReadsItRunsAsItWasRead) {
    box.Make("A", {{"a", "from A"}});
    AddProfile("Unchecked", "C", "D", false);
    box.Make("C", {{"c", "from C"}});
    WriteLog({});
    // Move Down on the first row, just after the run read it.
    frontend.afterProfileRead = [this](int index) {
        if (index == 0) {
            frontend.afterProfileRead = nullptr;
            frontend.profiles.swapItemsAt(0, 1);
        }
    };
    RunToEnd(frontend);
    EXPECT_EQ(frontend.rows.value(0), Header("Test"));
    EXPECT_EQ(SideB(), QStringList{"a=from A@0"});
    EXPECT_TRUE(box.Describe("D").isEmpty()) << "the unchecked row never runs";
}

// The run checks for interruption on the thread it runs on, before each file. After the first row,
// file "2" is not copied and "Second" never shows a header. The old log is left exactly as
// written.
TEST_F(ProfileRunTest, AbortInTheFirstPassStopsAtTheNextFileWithoutASecondPassOrLog) {
    box.Make("A", {{"1", "a"}, {"2", "b"}, {"3", "c"}});
    box.Make("B", {{"only_b", "x"}});
    WriteLog({"old"});
    AddProfile("Second", "C", "D");
    frontend.afterRow = [](const LogRow&) { QThread::currentThread()->requestInterruption(); };
    RunToEnd(frontend);
    EXPECT_EQ(frontend.rows, (QStringList{Header(), Row("1", T(0), ">>", "-", 1), "Done."}));
    EXPECT_EQ(SideB(), (QStringList{"1=a@0", "only_b=x@0"}));
    EXPECT_EQ(RawLog(), QByteArray("old\r\n"));
    EXPECT_FALSE(frontend.completed);
}

// The interruption is asked only at the first "<<" row, so the whole first pass (a into B) and b1
// survive, but b2 never reaches A. The old log stays, and no half-written new log is left behind.
TEST_F(ProfileRunTest, AbortInTheSecondPassKeepsTheFirstPassAndTheOldLog) {
    box.Make("A", {{"a", "a"}});
    box.Make("B", {{"b1", "1"}, {"b2", "2"}});
    WriteLog({"old"});
    frontend.afterRow = [](const LogRow& row) {
        if (row.action == u"<<") {
            QThread::currentThread()->requestInterruption();
        }
    };
    RunToEnd(frontend);
    EXPECT_EQ(SideB(), (QStringList{"a=a@0", "b1=1@0", "b2=2@0"}));
    EXPECT_EQ(SideA(), (QStringList{"a=a@0", "b1=1@0"}));
    EXPECT_EQ(RawLog(), QByteArray("old\r\n"));
    EXPECT_TRUE(box.Leftovers().isEmpty()) << "the new log, half written";
}

// Because the flag is only read before a file, the first profile finishes and writes its log.
// "Second" still shows its header, but its first file d is never copied, so C stays empty.
TEST_F(ProfileRunTest, AbortAfterTheLastFileOfAProfileIsNoticedInTheNextOne) {
    // The flag is looked at before each file only: not between profiles.
    box.Make("B", {{"only_b", "b"}});
    WriteLog({});
    AddProfile("Second", "C", "D");
    box.Make("D", {{"d", "d"}});
    frontend.afterRow = [](const LogRow&) { QThread::currentThread()->requestInterruption(); };
    RunToEnd(frontend);
    EXPECT_EQ(frontend.rows, (QStringList{Header(), Row("only_b", "-", "<<", T(0), 1),
                                          Header("Second"), "Done."}));
    EXPECT_EQ(Log(), "only_b\r\n");
    EXPECT_TRUE(box.Describe("C").isEmpty());
    EXPECT_FALSE(frontend.completed);
}

// The stop callback takes the place of thread interruption. Once it is true, Run returns false
// before the second file and writes no log. The second ProfileRun copies only "2", since "1"
// already reached B, and its log lists both.
TEST_F(ProfileRunTest, RunsOnTheCallersThreadAndStopsWhenAsked) {
    box.Make("A", {{"1", "a"}, {"2", "b"}});
    WriteLog({});
    const Profile profile = frontend.profiles.front();
    // Asked before each file: once the first row is shown, the second file is not copied.
    bool stop = false;
    frontend.afterRow = [&stop](const LogRow&) { stop = true; };
    ProfileRun stopping(frontend, RunMode::Synchronize, [&stop] { return stop; });
    EXPECT_FALSE(stopping.Run(profile));
    EXPECT_EQ(frontend.rows, (QStringList{Header(), Row("1", T(0), ">>", "-", 1)}));
    EXPECT_EQ(RawLog(), QByteArray());

    frontend.rows.clear();
    frontend.afterRow = nullptr;
    ProfileRun whole(frontend, RunMode::Synchronize, [] { return false; });
    EXPECT_TRUE(whole.Run(profile)) << frontend.messages.join(u'\n').toStdString();
    EXPECT_EQ(frontend.rows, (QStringList{Header(), Row("2", T(0), ">>", "-", 1)}));
    EXPECT_EQ(Log(), "1\r\n2\r\n");
    EXPECT_FALSE(frontend.finished) << "finishing the run is the worker's";
}

// The hook adds d/late the first time the run shows folder d, which is after the first pass has
// listed the tree. So it is neither copied nor logged in this run.
TEST_F(ProfileRunTest, FirstPassIsPlannedWholeBeforeAnythingIsTouched) {
    box.Make("A", {{"a_new", "n"}, {"d/"}, {"d/in", "i"}});
    box.Make("B", {{"d/"}, {"d/in", "i"}});
    WriteLog({"d", "d\\in"});
    // Made in A while the run shows the folder: after the tree was listed.
    frontend.afterFolder = [this](const QString& folder) {
        if (folder == u"d" && !QFile::exists(box.Path("A/d/late"))) {
            box.Make("A", {{"d/late", "l"}});
        }
    };
    RunToEnd(frontend);
    EXPECT_EQ(frontend.rows,
              (QStringList{Header("Test", 2), Row("a_new", T(0), ">>", "-", 1), "Done."}));
    EXPECT_EQ(SideB(), (QStringList{"a_new=n@0", "d/", "d/in=i@0"}));
    EXPECT_EQ(Log(), "a_new\r\nd\r\nd\\in\r\n");

    // The next run takes it.
    frontend.afterFolder = nullptr;
    frontend.rows.clear();
    RunToEnd(frontend);
    // Nested names in rows and the log are joined with a backslash, as "d\late" shows.
    EXPECT_EQ(frontend.rows,
              (QStringList{Header("Test", 2), Row("d\\late", T(0), ">>", "-", 1), "Done."}));
}

// Each level holds only the next folder, so the interruption asked while d0 is shown is noticed
// when the run goes down to the next level. Only "d0 (top)" is shown, and no log is written.
TEST_F(ProfileRunTest, AbortInATreeOfFoldersAloneStopsAtTheNextLevel) {
    // Thirty folders, one inside the other, on both sides: no file to look at the abort before.
    QString path;
    for (int depth = 0; depth < 30; ++depth) {
        path += QStringLiteral("d%1/").arg(depth);
        box.Make("A", {{path}});
        box.Make("B", {{path}});
    }
    WriteLog({});
    frontend.afterFolder = [](const QString&) { QThread::currentThread()->requestInterruption(); };
    RunToEnd(frontend);
    EXPECT_EQ(frontend.folders, QStringList{"d0 (top)"});
    EXPECT_FALSE(frontend.completed);
    EXPECT_EQ(RawLog(), QByteArray());
}

// The interruption is asked at d1, yet d2 is still copied; the run stops before f, the first file
// after the folders.
TEST_F(ProfileRunTest, AbortIsNotNoticedBeforeAFolderOnlyBeforeAFile) {
    box.Make("A", {{"d1/"}, {"d2/"}, {"f", "x"}});
    WriteLog({});
    frontend.afterFolder = [](const QString&) { QThread::currentThread()->requestInterruption(); };
    RunToEnd(frontend);
    // Both folders are copied; the file that follows them is not.
    EXPECT_EQ(SideB(), (QStringList{"d1/", "d2/"}));
    EXPECT_FALSE(frontend.completed);
}

// Both profiles ask the missing-log question: the first because its log path is a folder, the
// second because C has none. The failed write adds no message of its own, and "Second" still runs,
// once.
TEST_F(ProfileRunTest, LogThatCannotBeWrittenDoesNotStopTheRun) {
    // A folder where the log file should go: the write fails, unreported.
    box.Make("A", {{"kvx_proj.log/"}, {"a", "1"}});
    AddProfile("Second", "C", "D");
    RunToEnd(frontend);
    EXPECT_TRUE(frontend.completed);
    EXPECT_EQ(frontend.rows.count(Header("Second")), 1);
    EXPECT_EQ(frontend.messages, (QStringList{kMissingLog, kMissingLog}));
}

}  // namespace
}  // namespace kalvex::test
