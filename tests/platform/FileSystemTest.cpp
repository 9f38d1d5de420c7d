/*
 * Tests the platform layer: listing and ordering folder entries, telling whether one folder lies
 * inside another, copying single entries and whole trees, moving entries to the home trash,
 * writing files atomically, reading files up to a limit, and recognising temporary names. Each
 * test builds a throwaway tree with Sandbox and opens Folder handles on it. It then calls the
 * function under test and checks the result as a boolean, as an errno value, or as a text listing
 * of the tree from Describe or Snapshot. The trash tests empty the trash before and after each
 * test, so the trash listing shows only what that test moved there.
 */
#include "platform/FileOps.h"
#include "platform/Folder.h"
#include "platform/SafeWrite.h"
#include "platform/TempName.h"
#include "platform/TextLines.h"
#include "platform/Trash.h"

#include "Faults.h"
#include "Sandbox.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvex::platform {
namespace {

using test::Node;
using test::Sandbox;

// Turns each entry's raw name bytes into a QString through the local 8-bit encoding, keeping the
// listing order, so that whole listings compare as one QStringList.
QStringList Names(const std::vector<DirEntry>& entries) {
    QStringList names;
    for (const DirEntry& entry : entries) {
        names << QString::fromLocal8Bit(entry.name);
    }
    return names;
}

// Cancel callback for CopyFolder that never asks the copy to stop.
bool NeverStop() {
    return false;
}

// Uses lstat, so a link reports its own mode. The 07777 mask keeps the set-user-ID, set-group-ID
// and sticky bits as well as rwx. On failure it returns ~0u, which matches no expected mode such
// as 0755.
unsigned PermissionsOf(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : ~0u;
}

// The callback is asked while the folder is read, and it counts its calls. Returning true on the
// second call must cancel with ECANCELED and leave no partial entries. The same handle must then
// still list all 3000 names.
TEST(Folder, ListingStopsWhenAskedWhileALargeFolderIsRead) {
    const Sandbox box;
    std::vector<Node> files;
    for (int i = 0; i < 3000; ++i) {
        files.emplace_back(QStringLiteral("f%1").arg(i));
    }
    box.Make("big", files);
    const Folder folder = Folder::Open(box.NativePath("big"));
    std::vector<DirEntry> entries;
    int asked = 0;
    // The callback returns false on the first call and true on the second.
    const Result stopped = folder.List(entries, [&asked] { return ++asked == 2; });
    EXPECT_EQ(stopped.Error(), ECANCELED);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(entries.empty());
    // The cancelled listing must not spoil the Folder, so it is reused here unchanged.
    const Result whole = folder.List(entries, [] { return false; });
    ASSERT_TRUE(whole) << whole;
    EXPECT_EQ(entries.size(), 3000u);
}

TEST(Folder, ListsInCaseInsensitiveOrdinalOrderWithStatus) {
    const Sandbox box;
    // A node with a fourth field is a link to that target; here "link" points at "b.txt".
    box.Make("r", {{"b.txt", "1"},
                   {"A.txt", "22"},
                   {"a.txt", "333"},
                   {"_x", "4"},
                   {"Sub/"},
                   {"link", {}, 0, "b.txt"}});
    const Folder folder = Folder::Open(box.NativePath("r"));
    ASSERT_TRUE(folder.IsOpen());
    std::vector<DirEntry> entries;
    ASSERT_TRUE(folder.List(entries));
    // Upper case decides ("_" sorts after letters), then the exact bytes.
    EXPECT_EQ(Names(entries), (QStringList{"A.txt", "a.txt", "b.txt", "link", "Sub", "_x"}));
    // entries[0] is "A.txt", whose content "22" gives size 2.
    EXPECT_EQ(entries[0].status.kind, EntryKind::File);
    EXPECT_EQ(entries[0].status.size, 2);
    // entries[3] is the link itself, reported as Link rather than followed to the file "b.txt".
    EXPECT_EQ(entries[3].status.kind, EntryKind::Link);
    EXPECT_EQ(entries[4].status.kind, EntryKind::Folder);
    // Only "Sub" counts as a subfolder: neither files nor the link to a file are counted.
    EXPECT_EQ(folder.CountSubFolders(), 1);
}

TEST(Folder, NameOrderComparesUpperCaseCharactersThenBytes) {
    struct Case {
        const char* a;
        const char* b;
        int ignoringCase;
        int exact;
    };
    // UTF-8: "é" is C3 A9, "É" is C3 89; upper-case "É" (U+00C9) sorts after "D" and "_".
    const Case cases[] = {
        {"a", "B", -1, -1},
        {"B", "a", 1, 1},
        {"abc", "ABC", 0, 1},
        {"ab", "abc", -1, -1},
        {"ab", "ab\xc3\xa9", -1, -1},
        {"ab\xc3\xa9", "abd", 1, 1},
        {"abd", "ab\xc3\xa9", -1, -1},
        {"x\xc3\xa9", "X\xc3\x89", 0, 1},
        {"\xc3\xa9z", "\xc3\x89y", 1, 1},
        {"a\xc3\xa9", "b", -1, -1},
        {"_", "\xc3\xa9", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        // Results are compared with exactly -1, 0 and 1, so both functions must return the sign
        // only, not a difference.
        EXPECT_EQ(CompareNamesIgnoringCase(c.a, c.b), c.ignoringCase);
        EXPECT_EQ(CompareNames(c.a, c.b), c.exact);
    }
}

// Letter case folds as on exFAT, FAT and NTFS: each UTF-16 unit to one upper-case unit. No
// letter becomes two ("ß", the ligature "ﬁ"), and letters beyond the Basic Multilingual Plane
// stay as they are. "ſ", "ı" and the micro sign "µ" do map to "S", "I" and "Μ": whether
// those are one name only the file system can tell.
TEST(Folder, NameOrderMapsEachLetterToOneUpperCaseLetter) {
    struct Case {
        const char* a;
        const char* b;
        int ignoringCase;
    };
    // Trace of the first case: "M" and "A" match, then "ß" (U+00DF) has no one-unit upper case and
    // stays. It meets "S" (U+0053), and 0xDF > 0x53 gives 1, so "Maße" and "MASSE" are never one
    // name.
    const Case cases[] = {
        {"Ma\u00dfe.txt", "MASSE.txt", 1},        // U+00DF after "S"
        {"\u00df", "\u1e9e", -1},                 // "ß" is no lower-case "ẞ" either
        {"\ufb01.txt", "FI.txt", 1},              // the ligature after "F"
        {"\U00010428.txt", "\U00010400.txt", 1},  // Deseret "𐐨" and "𐐀"
        {"\u017f.txt", "s.txt", 0},               // "ſ"
        {"\u0131.txt", "I.txt", 0},               // "ı"
        {"\u00b5.txt", "\u039c.txt", 0},          // "µ" and "Μ"
        {"\u00c4.txt", "\u00e4.txt", 0},          // "Ä" and "ä"
        {"\u03c2.txt", "\u03a3.txt", 0},          // "ς" and "Σ"
        {"Readme", "README", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(CompareNamesIgnoringCase(c.a, c.b), c.ignoringCase);
        // Swapping the arguments must flip the sign for every case.
        EXPECT_EQ(CompareNamesIgnoringCase(c.b, c.a), -c.ignoringCase);
        // The exact comparison reports equal only for byte-identical names, even where case
        // folding makes them equal.
        EXPECT_EQ(CompareNames(c.a, c.b) == 0, std::string(c.a) == c.b);
    }
    // A strict weak order, as a level merges two lists sorted by it.
    std::vector<QByteArray> names;
    for (const Case& c : cases) {
        names.insert(names.end(), {c.a, c.b});
    }
    names.insert(names.end(), {"S", "SS", "s\u00c4", "S\u00e4", "\xff", "\xfe", "ab", "Ab_"});
    for (const QByteArray& a : names) {
        for (const QByteArray& b : names) {
            // Antisymmetry over every pair of collected names, not only the listed cases.
            EXPECT_EQ(CompareNamesIgnoringCase(a, b), -CompareNamesIgnoringCase(b, a))
                << a.toStdString() << " / " << b.toStdString();
            for (const QByteArray& c : names) {
                const int ab = CompareNamesIgnoringCase(a, b);
                const int bc = CompareNamesIgnoringCase(b, c);
                // Transitivity check: if a ≤ b and b ≤ c, then a against c must be at most the
                // smaller of the two results. For example, ab = -1 and bc = 0 requires a < c, and
                // ab = bc = 0 requires a = c.
                if (ab <= 0 && bc <= 0) {
                    EXPECT_LE(CompareNamesIgnoringCase(a, c), std::min(ab, bc))
                        << a.toStdString() << " / " << b.toStdString() << " / " << c.toStdString();
                }
            }
        }
    }
}

TEST(Folder, OnlyAsciiLetterCaseMakesNamesTheSameWithoutAsking) {
    // Only A–Z and a–z fold. "a[" and "A{" differ by 0x20 just like a letter pair, but '[' and '{'
    // are not letters, so they stay different. Non-ASCII letters such as "ä"/"Ä" and "ſ"/"s" are
    // never matched here.
    EXPECT_TRUE(SameIgnoringAsciiCase("Readme.txt", "README.TXT"));
    EXPECT_TRUE(SameIgnoringAsciiCase("\u00e4.txt", "\u00e4.TXT"));
    EXPECT_FALSE(SameIgnoringAsciiCase("\u00e4.txt", "\u00c4.txt"));
    EXPECT_FALSE(SameIgnoringAsciiCase("\u017f.txt", "s.txt"));
    EXPECT_FALSE(SameIgnoringAsciiCase("a[", "A{"));
    // FoldedName upper-cases ASCII only: "ß" and the backslash pass through unchanged.
    EXPECT_EQ(FoldedName("Ma\u00dfe\\sub.txt"), QByteArray("MA\u00dfE\\SUB.TXT"));
}

// Unlike FUSE, whose stick StickSpellingTest asks.
TEST(Folder, AKernelFileSystemNumbersEachEntryOnce) {
    const Sandbox box;
    box.Make("r", {});
    EXPECT_FALSE(Folder::Open(box.NativePath("r")).NumbersEachSpelling());
}

// OpenChild on a link to a folder must not open anything, while Status still reports the link
// itself as Link.
TEST(Folder, NeverOpensALinkAsAFolder) {
    const Sandbox box;
    box.Make("r", {{"real/"}, {"jump", {}, 0, "real"}});
    const Folder folder = Folder::Open(box.NativePath("r"));
    EXPECT_TRUE(folder.OpenChild("real").IsOpen());
    const Folder jump = folder.OpenChild("jump");
    EXPECT_FALSE(jump.IsOpen());
    EXPECT_EQ(folder.Status("jump").kind, EntryKind::Link);
}

// Containment is reflexive and is judged by where folders really are, not by path text. "r/./" is
// r, "r/in/deep/../.." is r again, and "up" is a link to "..", the sandbox folder that holds r.
TEST(Folder, ContainsItselfAndWhatLiesBelowButNotWhatLiesAbove) {
    const Sandbox box;
    box.Make("r", {{"in/"}, {"in/deep/"}, {"up", {}, 0, ".."}});
    box.Make("rest", {});
    const auto open = [&box](const char* path) { return Folder::Open(box.NativePath(path)); };
    const Folder root = open("r");
    EXPECT_TRUE(root.Contains(open("r/./")));
    EXPECT_TRUE(root.Contains(open("r/in/deep")));
    EXPECT_TRUE(open("r/in/deep/../..").Contains(open("r/in")));
    EXPECT_FALSE(open("r/in").Contains(root));
    // "r/up" resolves to the folder above r, which is not below "r/in/deep", though its path text
    // starts inside r.
    EXPECT_FALSE(open("r/in/deep").Contains(open("r/up")));  // the link leads above
    EXPECT_TRUE(open("r/up").Contains(root));
    EXPECT_FALSE(root.Contains(open("rest")));
    EXPECT_FALSE(open("rest").Contains(root));
}

// A bind mount shows "r/in side" a second time under `shown`, so containment must see through the
// mount in both directions. "in sideways" shares the text prefix "in side" but must never count as
// inside it.
TEST(Folder, ContainsWhatABindMountShowsOfIt) {
    const Sandbox box;
    // A blank, a tab and a backslash, which the mount table writes escaped.
    box.Make("r", {{"in side/"}, {"in side/deep/"}, {"in sideways/"}});
    const QString shown = "shown\there\\";
    box.Make(shown, {});
    const test::BindMount mount(box.Path("r/in side"), box.Path(shown));
    // Mounting may be refused, for example without root, and then the test is skipped instead of
    // failing.
    if (!mount.Mounted()) {
        GTEST_SKIP() << "cannot bind mount a folder here (needs root)";
    }
    const auto open = [&box](const QString& path) { return Folder::Open(box.NativePath(path)); };
    EXPECT_TRUE(open("r").Contains(open(shown)));
    EXPECT_TRUE(open("r").Contains(open(shown + "/deep")));
    EXPECT_TRUE(open("r/in side").Contains(open(shown)));
    EXPECT_TRUE(open(shown).Contains(open("r/in side/deep")));
    EXPECT_FALSE(open(shown).Contains(open("r")));
    EXPECT_FALSE(open(shown + "/deep").Contains(open(shown)));
    EXPECT_FALSE(open(shown).Contains(open("r/in sideways")));
    EXPECT_FALSE(open("r/in sideways").Contains(open(shown)));
}

// A plain path checks the entry itself, so the link "jump" is not a folder. A trailing separator
// follows the link to "real". A file, a missing name and an empty path all give false.
TEST(Folder, FolderExistsLooksAtTheLinkUnlessASeparatorFollows) {
    const Sandbox box;
    box.Make("r", {{"real/"}, {"jump", {}, 0, "real"}, {"file", "x"}});
    EXPECT_TRUE(FolderExists(box.Path("r/real")));
    EXPECT_TRUE(FolderExists(box.Path("r/real/")));
    EXPECT_FALSE(FolderExists(box.Path("r/jump")));
    EXPECT_TRUE(FolderExists(box.Path("r/jump/")));
    EXPECT_FALSE(FolderExists(box.Path("r/file")));
    EXPECT_FALSE(FolderExists(box.Path("r/none")));
    EXPECT_FALSE(FolderExists(QString()));
}

// Fixture with source folder "from", holding "f.txt" (time 40, mode 0640) and a link "l" (time
// 60). The target folder "to" already holds an "f.txt" with content "old".
class CopyTest : public testing::Test {
protected:
    void SetUp() override {
        box.Make("from", {{"f.txt", "new content", 40}, {"l", {}, 60, "f.txt"}});
        box.Make("to", {{"f.txt", "old", 0}});
        ::chmod(box.NativePath("from/f.txt").constData(), 0640);
        from = Folder::Open(box.NativePath("from"));
        to = Folder::Open(box.NativePath("to"));
    }
    // Lists anything in "to" starting with ".kvx~", hidden entries included, which is the prefix
    // of the temporary names in the TempName test. A failed copy must leave none.
    QStringList LeftOvers() const {
        return QDir(box.Path("to")).entryList({".kvx~*"}, QDir::AllEntries | QDir::Hidden);
    }

    Sandbox box;
    Folder from;
    Folder to;
};

TEST_F(CopyTest, FailIfExistsLeavesTheTargetAlone) {
    // CopyEntry refuses to replace an existing name: EEXIST, with the old file and its time
    // untouched.
    const Result copied = CopyEntry(from, "f.txt", to);
    EXPECT_FALSE(copied);
    EXPECT_EQ(copied.Error(), EEXIST);
    EXPECT_EQ(box.Describe("to"), QStringList{"f.txt=old@0"});
    EXPECT_TRUE(LeftOvers().isEmpty());
}

TEST_F(CopyTest, ReadOnlyTargetIsNotReplacedEvenByRoot) {
    ::chmod(box.NativePath("to/f.txt").constData(), 0444);
    // Version::Of takes the target's current status as the version the caller expects to replace.
    // The 0444 mode must still make this fail with EACCES, whichever user runs the test.
    const Result replaced =
        ReplaceEntry(from, "f.txt", to, "f.txt", Version::Of(to.Status("f.txt")));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(replaced.Error(), EACCES);
    EXPECT_EQ(box.Describe("to"), QStringList{"f.txt=old@0"});
}

TEST_F(CopyTest, LinkIsCopiedAsALinkWithItsOwnTime) {
    const Result copied = CopyEntry(from, "l", to);
    ASSERT_TRUE(copied) << copied;
    // The link keeps its target "f.txt" and its own time 60, not the file's time 40.
    EXPECT_EQ(box.Describe("to"), (QStringList{"f.txt=old@0", "l->f.txt@60"}));
}

TEST_F(CopyTest, SetUserIdBitIsNotCopied) {
    ::chmod(box.NativePath("from/f.txt").constData(), 04755);
    ASSERT_TRUE(ReplaceEntry(from, "f.txt", to, "f.txt", Version::Of(to.Status("f.txt"))));
    // Mode 04755 arrives as 0755: the set-user-ID bit is dropped and all other bits are kept.
    EXPECT_EQ(PermissionsOf(box.Path("to/f.txt")), 0755u);
}

TEST_F(CopyTest, PipeIsNeverOpened) {
    // A FIFO opened for reading blocks until a writer appears, so the copy must fail without
    // opening it and create nothing in "to".
    ASSERT_EQ(::mkfifo(box.NativePath("from/pipe").constData(), 0600), 0);
    EXPECT_FALSE(CopyEntry(from, "pipe", to));
    EXPECT_FALSE(QFile::exists(box.Path("to/pipe")));
}

TEST(CopyFolder, CopiesTheWholeTreeWithTimesAndNamesWhatItLeavesOut) {
    const Sandbox box;
    box.Make("from", {{"d/"},
                      {"d/a.txt", "a", 10},
                      {"d/sub/"},
                      {"d/sub/b.txt", "b", 20},
                      {"d/sub/skip.me", "s"},
                      {"d/skip.me", "s"},
                      {"d/ln", {}, 30, "a.txt"},
                      {"d/.kvx~0123456789abcdef.tmp", "a leftover of the program's own"}});
    // The pipe names test the report order. "sub/pipe" comes before "sub-pipe" because a folder's
    // entries follow it directly, and ignoring case "SUB" sorts before "SUB-PIPE". "Tube" comes
    // last because case is ignored.
    for (const char* pipe : {"d/pipe", "d/sub/pipe", "d/sub-pipe", "d/Tube"}) {
        ASSERT_EQ(::mkfifo(box.NativePath(QString("from/") + pipe).constData(), 0600), 0);
    }
    ASSERT_TRUE(test::MakeSocket(box.Path("from/d/sock")));
    box.Make("to", {});
    const Folder from = Folder::Open(box.NativePath("from"));
    const Folder to = Folder::Open(box.NativePath("to"));
    // The filter returns false for "skip.me", so files of that name are left out at every level.
    const auto filter = [](const QByteArray& name, const EntryStatus&) {
        return name != "skip.me";
    };
    std::vector<QByteArray> leftOut;
    // std::nullopt means no folder is excluded; NeverStop lets the copy run to the end.
    const Result copied = CopyFolder(from, "d", to, filter, std::nullopt, NeverStop, leftOut);
    ASSERT_TRUE(copied) << copied;
    // Copied files and links keep their times. Pipes, the socket and filtered names are absent,
    // and so is the program's own ".kvx~" leftover, which also never appears in leftOut.
    EXPECT_EQ(box.Describe("to"),
              (QStringList{"d/", "d/a.txt=a@10", "d/ln->a.txt@30", "d/sub/", "d/sub/b.txt=b@20"}));
    // A folder's entries right after it, as a walk meets them.
    EXPECT_EQ(leftOut, (std::vector<QByteArray>{"pipe", "skip.me", "sock", "sub/pipe",
                                                "sub/skip.me", "sub-pipe", "Tube"}));
}

TEST(CopyFolder, NeverCopiesTheExcludedFolder) {
    const Sandbox box;
    box.Make("from", {{"d/"}, {"d/in/"}, {"d/in/x", "x"}, {"d/y", "y"}});
    box.Make("to", {});
    const Folder from = Folder::Open(box.NativePath("from"));
    const Folder to = Folder::Open(box.NativePath("to"));
    const auto all = [](const QByteArray&, const EntryStatus&) { return true; };
    std::vector<QByteArray> leftOut;
    // Excluding the folder being copied fails with ELOOP and creates nothing.
    const Result itself =
        CopyFolder(from, "d", to, all, from.OpenChild("d").Id(), NeverStop, leftOut);
    EXPECT_EQ(itself.Error(), ELOOP);
    EXPECT_TRUE(box.Describe("to").isEmpty());
    EXPECT_TRUE(leftOut.empty());

    // Opened by its own path rather than through `from`, so the excluded Id must identify the
    // folder, not the handle.
    const Folder in = Folder::Open(box.NativePath("from/d/in"));
    const Result copied = CopyFolder(from, "d", to, all, in.Id(), NeverStop, leftOut);
    ASSERT_TRUE(copied) << copied;
    EXPECT_EQ(box.Describe("to"), (QStringList{"d/", "d/y=y@0"}));
    // leftOut was still empty after the failed copy, so it now holds only "in", named relative to
    // "d".
    EXPECT_EQ(leftOut, std::vector<QByteArray>{"in"});
}

// Every entry below `root` with its kind, permission bits, size, time and content.
// Enough folders and files for the copy to spread over threads and split large folders,
// with times and permission bits on every level, a read-only folder among them.
TEST(CopyFolder, CopiesALargeTreeExactly) {
    const Sandbox box;
    std::vector<Node> nodes = {{"d/"}};
    for (int f = 0; f < 3; ++f) {
        const QString folder = QString("d/f%1/").arg(f);
        nodes.push_back({folder});
        for (int i = 0; i < 100; ++i) {
            nodes.push_back({folder + QString("file%1").arg(i), QByteArray::number(f * 1000 + i),
                             1'000'000 + i});
        }
        for (int s = 0; s < 3; ++s) {
            const QString sub = folder + QString("s%1/").arg(s);
            nodes.push_back({sub});
            for (int i = 0; i < 40; ++i) {
                nodes.push_back({sub + QString("g%1").arg(i), QByteArray(i, 'x'), 2'000'000 + i});
            }
            nodes.push_back({sub + "link", {}, 3'000'000, "g1"});
        }
    }
    box.Make("from", nodes);
    box.Make("to", {});
    // Folder "s2" ends read-only (0555) with 41 entries in it, and "f2" gets 0750. Snapshot
    // compares permission bits, so the copy must keep both modes and still fill "s2".
    ASSERT_EQ(::chmod(box.NativePath("from/d/f1/s2").constData(), 0555), 0);
    ASSERT_EQ(::chmod(box.NativePath("from/d/f2").constData(), 0750), 0);
    int when = 0;
    // Folder times are set after every entry exists, children before parents, because adding
    // entries changes a folder's modification time. Each folder gets 5'000'000 + its position,
    // with 7 nanoseconds.
    for (const char* folder : {"d/f0/s0", "d/f0/s1", "d/f0/s2", "d/f0", "d/f1/s0", "d/f1/s1",
                               "d/f1/s2", "d/f1", "d/f2/s0", "d/f2/s1", "d/f2/s2", "d/f2", "d"}) {
        // utimensat takes access time first and modification time second; AT_SYMLINK_NOFOLLOW
        // would act on a link itself.
        const struct timespec times[2] = {{5'000'000 + when, 7}, {5'000'000 + when, 7}};
        ++when;
        ASSERT_EQ(::utimensat(AT_FDCWD, box.NativePath(QString("from/") + folder).constData(),
                              times, AT_SYMLINK_NOFOLLOW),
                  0);
    }
    const QStringList source = test::Snapshot(box.Path("from"), test::Times::Modification);
    const Folder from = Folder::Open(box.NativePath("from"));
    const Folder to = Folder::Open(box.NativePath("to"));
    std::vector<QByteArray> leftOut;
    const Result copied = CopyFolder(
        from, "d", to, [](const QByteArray&, const EntryStatus&) { return true; }, std::nullopt,
        NeverStop, leftOut);
    ASSERT_TRUE(copied) << copied;
    EXPECT_EQ(test::Snapshot(box.Path("to"), test::Times::Modification), source);
    // 1 for "d" plus 3 × (1 folder + 100 files + 3 × (1 folder + 40 files + 1 link)) = 1 + 3 × 227
    // = 682 entries.
    EXPECT_EQ(source.size(), 1 + 3 * (1 + 100 + 3 * (1 + 40 + 1)));
}

TEST(CopyFolder, FailsWhenTheNameExistsAndLeavesNoTemporaryFolder) {
    const Sandbox box;
    box.Make("from", {{"d/"}, {"d/a.txt", "a"}});
    box.Make("to", {{"d", "a file"}});
    const Folder from = Folder::Open(box.NativePath("from"));
    const Folder to = Folder::Open(box.NativePath("to"));
    std::vector<QByteArray> leftOut;
    // "d" already exists in "to" as a file, so the copy fails. The listing must then show only
    // that file: no partly built or temporary folder remains.
    EXPECT_FALSE(CopyFolder(
        from, "d", to, [](const QByteArray&, const EntryStatus&) { return true; }, std::nullopt,
        NeverStop, leftOut));
    EXPECT_EQ(box.Describe("to"), QStringList{"d=a file@0"});
}

class TrashTest : public testing::Test {
protected:
    // Emptying the trash on both sides keeps each test's trash listing to its own entries.
    void SetUp() override { Sandbox::EmptyTrash(); }
    void TearDown() override { Sandbox::EmptyTrash(); }
};

TEST_F(TrashTest, MovesFilesFoldersAndLinksIntoTheHomeTrash) {
    const Sandbox box;
    box.Make("r", {{"f.txt", "x", 4}, {"d/"}, {"d/in.txt", "y"}, {"dangling", {}, 0, "nowhere"}});
    const Folder folder = Folder::Open(box.NativePath("r"));
    // A file, a folder with content, and a link whose target does not exist are each moved. The
    // dangling link is moved as the link itself.
    for (const QByteArray name : {"f.txt", "d", "dangling"}) {
        const Result trashed = MoveToTrash(folder, name);
        EXPECT_TRUE(trashed) << name.constData() << " " << trashed;
    }
    EXPECT_TRUE(box.Describe("r").isEmpty());
    EXPECT_EQ(Sandbox::TrashContent(),
              (QStringList{"d/", "d/in.txt=y@0", "dangling->nowhere@0", "f.txt=x@4"}));
    // The trash keeps one ".trashinfo" file per entry, laid out as in the freedesktop trash spec.
    // Only its start is checked, because the deletion date varies.
    QFile info(test::PrivateHome::Path() + "/.local/share/Trash/info/f.txt.trashinfo");
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    const QByteArray text = info.readAll();
    EXPECT_TRUE(text.startsWith("[Trash Info]\nPath=" + QFile::encodeName(box.Path("r/f.txt")) +
                                "\nDeletionDate="))
        << text.constData();
}

TEST_F(TrashTest, SecondEntryOfTheSameNameGetsItsOwnPlace) {
    const Sandbox box;
    box.Make("r", {{"same", "first"}});
    const Folder folder = Folder::Open(box.NativePath("r"));
    ASSERT_TRUE(MoveToTrash(folder, "same"));
    // Creates a new "same" in r after the first one went to the trash; the second move must not
    // overwrite the first.
    box.Make("r", {{"same", "second"}});
    ASSERT_TRUE(MoveToTrash(folder, "same"));
    EXPECT_EQ(Sandbox::TrashContent(), (QStringList{"same.2=second@0", "same=first@0"}));
}

TEST_F(TrashTest, WithoutAUsableTrashNothingIsDeleted) {
    const Sandbox box;
    box.Make("r", {{"keep.txt", "x"}});
    // The home trash is a file, not a folder: it cannot take anything.
    box.Make("home", {{"Trash", "not a folder"}});
    // XDG_DATA_HOME is pointed at a folder whose "Trash" is a file, then restored. The failed move
    // must leave "keep.txt" where it was.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", box.NativePath("home"));
    const Folder folder = Folder::Open(box.NativePath("r"));
    EXPECT_FALSE(MoveToTrash(folder, "keep.txt"));
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_EQ(box.Describe("r"), QStringList{"keep.txt=x@0"});
}

TEST(SafeWrite, ReplacesKeepingPermissionsAndLeavesNoTemporaryFile) {
    const Sandbox box;
    box.Make("r", {{"doc.kvx", "old"}});
    ::chmod(box.NativePath("r/doc.kvx").constData(), 0600);
    // Replacing keeps the old file's mode 0600, and the folder ends up with no hidden temporary
    // file beside it.
    ASSERT_TRUE(WriteFileAtomically(box.NativePath("r/doc.kvx"), "new"));
    QFile file(box.Path("r/doc.kvx"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("new"));
    EXPECT_EQ(PermissionsOf(box.Path("r/doc.kvx")), 0600u);
    EXPECT_EQ(QDir(box.Path("r")).entryList(QDir::Files | QDir::Hidden), QStringList{"doc.kvx"});
}

TEST(SafeWrite, WriterThatIsNotCommittedLeavesTheOldFileAndNothingElse) {
    const Sandbox box;
    box.Make("r", {{"kvx_a.log", "old"}});
    const Folder folder = Folder::Open(box.NativePath("r"));
    // (3 << 20) + 5 = 3,145,733 bytes per Append.
    const QByteArray big((3 << 20) + 5, 'x');  // more than the writer holds at a time
    {
        AtomicFileWriter writer(folder, "kvx_a.log");
        writer.Append(big);
        writer.Append("tail");
    }
    EXPECT_EQ(box.Describe("r"), QStringList{"kvx_a.log=old@0"});

    AtomicFileWriter writer(folder, "kvx_a.log");
    for (int i = 0; i < 3; ++i) {
        writer.Append(big);
    }
    writer.Append("tail");
    // Only Commit puts the three large blocks plus "tail" in place as one file, in the order they
    // were appended.
    const Result committed = writer.Commit();
    ASSERT_TRUE(committed) << committed;
    QFile file(box.Path("r/kvx_a.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), big + big + big + "tail");
    EXPECT_TRUE(box.Leftovers().isEmpty());
}

TEST(SafeWrite, ReadOnlyFileStaysAsItWas) {
    const Sandbox box;
    box.Make("r", {{"doc.kvx", "old"}});
    ::chmod(box.NativePath("r/doc.kvx").constData(), 0444);
    // A read-only target fails with EACCES and keeps its old content.
    const Result written = WriteFileAtomically(box.NativePath("r/doc.kvx"), "new");
    EXPECT_FALSE(written);
    EXPECT_EQ(written.Error(), EACCES);
    EXPECT_EQ(box.Describe("r"), QStringList{"doc.kvx=old@0"});
}

TEST(SafeWrite, DocumentLinkIsWrittenThroughOwnFileLinkIsReplaced) {
    const Sandbox box;
    box.Make(
        "r",
        {{"real.kvx", "old"}, {"doc.kvx", {}, 0, "real.kvx"}, {"kvx_a.log", {}, 0, "real.kvx"}});
    const Folder folder = Folder::Open(box.NativePath("r"));
    // Writing by path follows the link "doc.kvx" and writes "real.kvx", so "doc.kvx" stays a link.
    ASSERT_TRUE(WriteFileAtomically(box.NativePath("r/doc.kvx"), "through"));
    // Writing in a folder by name replaces the link "kvx_a.log" with a regular file and leaves
    // "real.kvx" holding "through".
    ASSERT_TRUE(WriteFileAtomicallyIn(folder, "kvx_a.log", "own"));
    QFile real(box.Path("r/real.kvx"));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    EXPECT_EQ(real.readAll(), QByteArray("through"));
    EXPECT_EQ(folder.Status("doc.kvx").kind, EntryKind::Link);
    EXPECT_EQ(folder.Status("kvx_a.log").kind, EntryKind::File);
}

TEST(ReadWholeFile, RefusesFilesAboveTheLimitAndLinksInAFolder) {
    const Sandbox box;
    box.Make("r", {{"big", QByteArray(100, 'x')}, {"ln", {}, 0, "big"}});
    QByteArray content;
    // The limit is inclusive: a 100-byte file fails with EFBIG at limit 99 and is read whole at
    // limit 100.
    const Result read = ReadWholeFile(box.NativePath("r/big"), 99, content);
    EXPECT_FALSE(read);
    EXPECT_EQ(read.Error(), EFBIG);
    EXPECT_TRUE(ReadWholeFile(box.NativePath("r/big"), 100, content));
    EXPECT_EQ(content.size(), 100);
    const Folder folder = Folder::Open(box.NativePath("r"));
    // Reading through a Folder refuses the link "ln", even though its 100-byte target is under the
    // limit.
    EXPECT_FALSE(ReadWholeFileIn(folder, "ln", 1000, content));
}

TEST(TempName, RecognisesOnlyItsOwnNames) {
    // Two fresh names must differ. Names with non-hex characters, with a four-digit hex part, or
    // without the ".kvx~" prefix are not recognised.
    const QByteArray name = NewTempName();
    EXPECT_TRUE(IsTempName(name));
    EXPECT_NE(NewTempName(), name);
    EXPECT_FALSE(IsTempName(".kvx~notahexnumber!.tmp"));
    EXPECT_FALSE(IsTempName(".kvx~0123.tmp"));
    EXPECT_FALSE(IsTempName("report.tmp"));
}

}  // namespace
}  // namespace kalvex::platform
