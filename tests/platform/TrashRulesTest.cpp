// The trash at the top of a file system that other users share, a second mount of one file
// system, names too long for an info file, a file system that cannot take a trash, and the
// leftovers of interrupted writes.
#include "platform/Folder.h"
#include "platform/TempName.h"
#include "platform/Trash.h"

#include "Faults.h"
#include "OtherUser.h"
#include "Sandbox.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace kalvex::platform {
namespace {

using test::Sandbox;
using test::SmallFileSystem;

// Root of the home trash under the test's private home; tests read its files and info folders
// directly.
QString HomeTrash() {
    return test::PrivateHome::Path() + "/.local/share/Trash";
}

QByteArray Content(const QString& path) {
    QFile file(path);
    // Gives the marker "(unreadable)" when the file cannot be opened, so a failed read shows in a
    // failure message instead of passing as empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Every entry below `root`: folders with owner and permission bits, links with their target,
// files with owner; info files as "(info)" with the Path they give.
QStringList Tree(const QString& root) {
    QStringList lines;
    // Hidden and System are needed so dot entries such as .Trash and .Trash-0 and links are
    // listed; Subdirectories walks the whole tree.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Drops root and the slash after it, so "<root>/.Trash-0/files" becomes ".Trash-0/files".
        const QString relative = path.mid(root.size() + 1);
        struct stat st;
        // lstat, not stat, so a link is described as a link and not as its target; an entry
        // removed between listing and lstat shows as "(gone)".
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            lines << relative + " (gone)";
        } else if (S_ISLNK(st.st_mode)) {
            // symLinkTarget gives an absolute path, cut by the same length as the entry's path, so
            // a target under root reads relative, as in ".Trash/0 -> theirs".
            lines << relative + " -> " + QFile::symLinkTarget(path).mid(root.size() + 1);
        } else if (S_ISDIR(st.st_mode)) {
            // Folders get owner uid and permission bits in octal; 07777 keeps the set-id and
            // sticky bits, so a sticky world-writable folder prints 1777 and a private one 700.
            lines
                << QString("%1/ %2 %3").arg(relative).arg(st.st_uid).arg(st.st_mode & 07777, 0, 8);
        } else if (path.endsWith(".trashinfo")) {
            const QByteArray info = Content(path);
            const qsizetype start = info.indexOf("Path=");
            // Keeps only the text from "Path=" to the end of that line, such as
            // "Path=private/doc", so no other line of the info file enters the comparison.
            lines << relative + " " + info.mid(start, info.indexOf('\n', start) - start);
        } else {
            // Other files: path and owner uid only; their content is not compared.
            lines << QString("%1 %2").arg(relative).arg(st.st_uid);
        }
    }
    // Sorted so the expectations do not depend on the order QDirIterator visits entries in.
    lines.sort();
    return lines;
}

// ---- A shared file system (mode 1777) where another user was first ----

struct SharedTopCase {
    const char* name;
    const char* planted;  // shell commands the other user ran at the top beforehand
    QStringList after;    // the whole file system afterwards
    QStringList home;     // what the home trash holds afterwards
};
KALVEX_NAMED_CASE(SharedTopCase)

class SharedTopTest : public testing::TestWithParam<SharedTopCase> {
protected:
    // The home trash is emptied before and after each row, since rows that fall back to it expect
    // exactly what they list there.
    void SetUp() override { Sandbox::EmptyTrash(); }
    void TearDown() override { Sandbox::EmptyTrash(); }

    // The mount made in the test body is a local and is undone before this member is destroyed, so
    // the sandbox removal meets an unmounted folder.
    Sandbox box;
};

TEST_P(SharedTopTest, OnlyTheUsersOwnFoldersTakeTheEntry) {
    // Root is needed both to mount the tmpfs and to run commands as the other user; every row
    // skips otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a file system and to act as another user";
    }
    box.Make("shared", {});
    // A 4 MiB tmpfs (4 << 20 bytes) whose top is world-writable and sticky, so the other user can
    // plant entries there.
    const SmallFileSystem shared(box.Path("shared"), 4 << 20, "mode=1777");
    if (!shared.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // The other user's commands run in the top of the shared file system; any text returned is
    // reported and fails the row.
    const QString planted = test::RunAsOtherUser(box.Path("shared"), GetParam().planted);
    ASSERT_TRUE(planted.isEmpty()) << planted.toStdString();
    // The deleted file sits in a folder that only root may enter.
    box.Make("shared", {{"private/"}, {"private/doc", "secret"}});
    ::chmod(box.NativePath("shared/private").constData(), 0700);
    // The effective user is root, so the per-user trash names carry uid 0: ".Trash/0" inside a
    // shared .Trash, or ".Trash-0" at the top.
    const Folder folder = Folder::Open(box.NativePath("shared/private"));
    const Result trashed = MoveToTrash(folder, "doc");
    EXPECT_TRUE(trashed) << trashed;
    // The whole shared file system is compared, so a trash made in an unexpected place, a changed
    // mode or a removed planted entry fails the row.
    EXPECT_EQ(Tree(box.Path("shared")), GetParam().after);
    // Rows with no usable trash at the top expect the entry in the home trash instead, listed as
    // name and owner.
    EXPECT_EQ(Tree(HomeTrash() + "/files"), GetParam().home);
}

// A sticky shared .Trash takes a private 0 folder; a link or a foreign folder as .Trash/0, a
// .Trash without the sticky bit, or a .Trash that is a link each lead to a private .Trash-0
// instead; a linked or foreign .Trash-0 with no usable .Trash sends the entry home. Every row
// leaves the planted entries in place.
INSTANTIATE_TEST_SUITE_P(
    Table, SharedTopTest,
    testing::Values(
        SharedTopCase{"shared_trash_of_the_administrators_kind",
                      "mkdir -m 1777 .Trash",
                      {".Trash/ 65534 1777", ".Trash/0/ 0 700", ".Trash/0/files/ 0 700",
                       ".Trash/0/files/doc 0", ".Trash/0/info/ 0 700",
                       ".Trash/0/info/doc.trashinfo Path=private/doc", "private/ 0 700"},
                      {}},
        SharedTopCase{
            "user_folder_in_the_shared_trash_is_a_link",
            "mkdir theirs; mkdir -m 1777 .Trash; ln -s ../theirs .Trash/0",
            {".Trash-0/ 0 700", ".Trash-0/files/ 0 700", ".Trash-0/files/doc 0",
             ".Trash-0/info/ 0 700", ".Trash-0/info/doc.trashinfo Path=private/doc",
             ".Trash/ 65534 1777", ".Trash/0 -> theirs", "private/ 0 700", "theirs/ 65534 755"},
            {}},
        SharedTopCase{"user_folder_in_the_shared_trash_is_someone_elses",
                      "mkdir -m 1777 .Trash; mkdir -m 777 .Trash/0",
                      {".Trash-0/ 0 700", ".Trash-0/files/ 0 700", ".Trash-0/files/doc 0",
                       ".Trash-0/info/ 0 700", ".Trash-0/info/doc.trashinfo Path=private/doc",
                       ".Trash/ 65534 1777", ".Trash/0/ 65534 777", "private/ 0 700"},
                      {}},
        SharedTopCase{"shared_trash_without_the_sticky_bit",
                      "mkdir -m 777 .Trash",
                      {".Trash-0/ 0 700", ".Trash-0/files/ 0 700", ".Trash-0/files/doc 0",
                       ".Trash-0/info/ 0 700", ".Trash-0/info/doc.trashinfo Path=private/doc",
                       ".Trash/ 65534 777", "private/ 0 700"},
                      {}},
        SharedTopCase{
            "shared_trash_is_a_link",
            "mkdir -m 1777 theirs; ln -s theirs .Trash",
            {".Trash -> theirs", ".Trash-0/ 0 700", ".Trash-0/files/ 0 700", ".Trash-0/files/doc 0",
             ".Trash-0/info/ 0 700", ".Trash-0/info/doc.trashinfo Path=private/doc",
             "private/ 0 700", "theirs/ 65534 1777"},
            {}},
        // No trash of the user's own there: the home trash takes a copy.
        SharedTopCase{"own_trash_is_a_link",
                      "mkdir theirs; ln -s theirs .Trash-0",
                      {".Trash-0 -> theirs", "private/ 0 700", "theirs/ 65534 755"},
                      {"doc 0"}},
        SharedTopCase{"own_trash_is_someone_elses",
                      "mkdir -m 777 .Trash-0",
                      {".Trash-0/ 65534 777", "private/ 0 700"},
                      {"doc 0"}},
        SharedTopCase{"both_planted",
                      "mkdir -m 1777 theirs; mkdir -m 1777 .Trash; ln -s ../theirs .Trash/0; "
                      "ln -s theirs .Trash-0",
                      {".Trash-0 -> theirs", ".Trash/ 65534 1777", ".Trash/0 -> theirs",
                       "private/ 0 700", "theirs/ 65534 1777"},
                      {"doc 0"}}),
    test::kCaseName);

// A small file system of its own on the sandbox's folder "top", as a stick or a disk.
class OwnTopTest : public testing::Test {
protected:
    // A skip here stops the test body from running, so no test reaches the null `top`.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to mount a file system";
        }
        box.Make("top", {});
        // Held by pointer so the mount is made only after the root check passes.
        top = std::make_unique<SmallFileSystem>(box.Path("top"), 4 << 20);
        if (!top->Mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here";
        }
    }

    Sandbox box;
    // Declared after box, so the tmpfs is unmounted before the sandbox folder is removed.
    std::unique_ptr<SmallFileSystem> top;
};

TEST_F(OwnTopTest, OwnTrashLeftOpenIsClosedBeforeUse) {
    // A .Trash-0 that already exists but is opened to 0755 below; the expected tree shows it at
    // 700 after the move, with files and info made inside.
    box.Make("top", {{".Trash-0/"}, {"doc", "d"}});
    ::chmod(box.NativePath("top/.Trash-0").constData(), 0755);
    const Folder folder = Folder::Open(box.NativePath("top"));
    const Result trashed = MoveToTrash(folder, "doc");
    // ASSERT, since the tree comparison means nothing if the move failed.
    ASSERT_TRUE(trashed) << trashed;
    EXPECT_EQ(Tree(box.Path("top")),
              (QStringList{".Trash-0/ 0 700", ".Trash-0/files/ 0 700", ".Trash-0/files/doc 0",
                           ".Trash-0/info/ 0 700", ".Trash-0/info/doc.trashinfo Path=doc"}));
}

TEST_F(OwnTopTest, FileSystemThatCannotTakeATrashKeepsTheEntry) {
    box.Make("top", {{"doc", "d"}});
    // Remounted read-only after doc is made, so the entry exists while nothing can be created on
    // that file system.
    ASSERT_TRUE(top->MakeReadOnly());
    const Folder folder = Folder::Open(box.NativePath("top"));
    const Result trashed = MoveToTrash(folder, "doc");
    EXPECT_FALSE(trashed);
    // The file system's EROFS comes back as the error, and doc stays with content d and time 0.
    EXPECT_EQ(trashed.Error(), EROFS);
    EXPECT_EQ(box.Describe("top"), QStringList{"doc=d@0"});
}

// ---- A second mount of the home trash's file system (mount --bind) ----

// The sandbox's folder "real" reached again as "bound": one device, two mounts.
class BindMountTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to mount";
        }
        // The tests check that the home trash stays empty or holds exactly the fallback copies, so
        // it is emptied first.
        Sandbox::EmptyTrash();
        // real gets sub/ beforehand, so bound/sub exists once real is mounted on bound.
        box.Make("real", {{"sub/"}});
        box.Make("bound", {});
        bind = std::make_unique<test::BindMount>(box.Path("real"), box.Path("bound"));
        if (!bind->Mounted()) {
            GTEST_SKIP() << "cannot bind mount here";
        }
    }
    void TearDown() override {
        // Undoes the mount before the home trash is emptied and before box goes away.
        bind.reset();
        Sandbox::EmptyTrash();
    }

    Sandbox box;
    std::unique_ptr<test::BindMount> bind;
};

TEST_F(BindMountTest, ItsTopIsTheTopOfAMount) {
    // bound is the top of a mount though it shares a device with real; real and bound/sub are
    // plain folders.
    EXPECT_TRUE(Folder::Open(box.NativePath("bound")).IsFileSystemTop());
    EXPECT_FALSE(Folder::Open(box.NativePath("bound/sub")).IsFileSystemTop());
    EXPECT_FALSE(Folder::Open(box.NativePath("real")).IsFileSystemTop());
}

TEST_F(BindMountTest, EntriesGoToTheTrashAtTheTopOfTheirMount) {
    // Entries are made through real; the link points to the relative target doc, with time 6.
    box.Make("real", {{"sub/doc", "d", 4}, {"sub/dir/"}, {"sub/link", {}, 6, "doc"}});
    const Folder folder = Folder::Open(box.NativePath("bound/sub"));
    // A file, a folder and a link are each trashed through the bound path.
    for (const QByteArray name : {"doc", "dir", "link"}) {
        const Result trashed = MoveToTrash(folder, name);
        EXPECT_TRUE(trashed) << name.constData() << " " << trashed;
    }
    // All three land in .Trash-0 at the top of bound, not in the home trash, though the device is
    // the same; Path in each info file is relative to that top, and the link still points at doc.
    EXPECT_EQ(Tree(box.Path("bound")),
              (QStringList{".Trash-0/ 0 700", ".Trash-0/files/ 0 700", ".Trash-0/files/dir/ 0 755",
                           ".Trash-0/files/doc 0", ".Trash-0/files/link -> .Trash-0/files/doc",
                           ".Trash-0/info/ 0 700", ".Trash-0/info/dir.trashinfo Path=sub/dir",
                           ".Trash-0/info/doc.trashinfo Path=sub/doc",
                           ".Trash-0/info/link.trashinfo Path=sub/link", "sub/ 0 755"}));
    // Nothing reached the home trash.
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

TEST_F(BindMountTest, WhereItsTopTakesNoTrashFilesAndLinksGoToTheHomeTrashAsCopies) {
    // A regular file named .Trash-0 at the mount's top stands where the trash would be made.
    box.Make("real", {{".Trash-0", "a file where the trash would be"},
                      {"sub/doc", "d", 4},
                      {"sub/dir/"},
                      {"sub/dir/in", "i"},
                      {"sub/link", {}, 6, "doc"}});
    const Folder folder = Folder::Open(box.NativePath("bound/sub"));
    // Files and links reach the home trash as copies, keeping content, time and link target, as
    // TrashContent shows below.
    for (const QByteArray name : {"doc", "link"}) {
        const Result trashed = MoveToTrash(folder, name);
        EXPECT_TRUE(trashed) << name.constData() << " " << trashed;
    }
    // A folder is never copied: it stays, and the move fails.
    const Result folderTrashed = MoveToTrash(folder, "dir");
    EXPECT_FALSE(folderTrashed);
    EXPECT_EQ(folderTrashed.Error(), ENOTDIR);
    // The folder stays in place with its content, and the error reported is ENOTDIR.
    EXPECT_EQ(box.Describe("bound/sub"), (QStringList{"dir/", "dir/in=i@0"}));
    // doc kept content d and time 4, link its target doc and time 6.
    EXPECT_EQ(Sandbox::TrashContent(), (QStringList{"doc=d@4", "link->doc@6"}));
    const QByteArray info = Content(HomeTrash() + "/info/doc.trashinfo");
    // A home trash entry records the full absolute path through the bound mount, not a path
    // relative to a top.
    EXPECT_TRUE(info.contains("\nPath=" + box.NativePath("bound/sub/doc") + "\n"))
        << info.constData();
}

// ---- Names too long for "<name>.trashinfo" ----

struct LongNameCase {
    const char* name;
    QByteArray entry;
    QByteArray inTrash;  // the expected name in the trash's files folder
};
KALVEX_NAMED_CASE(LongNameCase)

QByteArray Repeated(const char* part, int times) {
    // Builds names of exact byte length; Repeated("a", 3) gives "aaa".
    return QByteArray(part).repeated(times);
}

class LongNameTest : public testing::TestWithParam<LongNameCase> {
protected:
    void SetUp() override { Sandbox::EmptyTrash(); }
    void TearDown() override { Sandbox::EmptyTrash(); }
};

TEST_P(LongNameTest, TrashedUnderANameWhoseInfoFileFits) {
    const LongNameCase& row = GetParam();
    const Sandbox box;
    box.Make("r", {});
    // The entry is made under the decoded name in a fresh folder r.
    const QString path = box.Path("r/") + QFile::decodeName(row.entry);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << row.entry.size();
        file.write("content");
    }
    const Folder folder = Folder::Open(box.NativePath("r"));
    const Result trashed = MoveToTrash(folder, row.entry);
    ASSERT_TRUE(trashed) << trashed;
    // The folder r is left empty.
    EXPECT_TRUE(box.Describe("r").isEmpty());
    // Exactly one entry in the home trash's files folder, under the expected name.
    EXPECT_EQ(QDir(HomeTrash() + "/files").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QFile::decodeName(row.inTrash)});
    // The info file name is the trash name plus ".trashinfo", 10 bytes, and must fit 255 bytes:
    // 245 bytes plus 10 is exactly 255.
    EXPECT_LE(row.inTrash.size() + 10, 255);
    EXPECT_EQ(Content(HomeTrash() + "/files/" + QFile::decodeName(row.inTrash)),
              QByteArray("content"));
    const QByteArray info =
        Content(HomeTrash() + "/info/" + QFile::decodeName(row.inTrash) + ".trashinfo");
    // The info file keeps the full original path, percent-encoded with slashes left as they are.
    EXPECT_TRUE(info.contains("\nPath=" + QFile::encodeName(path).toPercentEncoding("/") + "\n"))
        << info.constData();
}

// Worked numbers: 245 bytes fit as is; 246 are cut to 243 plus "~1", 245 bytes; 251 b's plus
// ".txt" become 239 b's, "~1" and ".txt", the extension kept; "x." plus 253 e's is cut to 243
// bytes plus "~1"; 127 two-byte pairs plus "x" become 121 pairs (242 bytes) plus "~1", since 243
// bytes would split a pair.
INSTANTIATE_TEST_SUITE_P(
    Table, LongNameTest,
    testing::Values(
        LongNameCase{"fits_exactly", Repeated("a", 245), Repeated("a", 245)},
        LongNameCase{"one_byte_too_long", Repeated("a", 246), Repeated("a", 243) + "~1"},
        LongNameCase{"longest_with_an_extension", Repeated("b", 251) + ".txt",
                     Repeated("b", 239) + "~1.txt"},
        LongNameCase{"long_extension_is_cut_too", "x." + Repeated("e", 253),
                     "x." + Repeated("e", 241) + "~1"},
        // Two-byte characters: the cut falls between two of them, never inside one.
        LongNameCase{"utf8", Repeated("\xc3\xa9", 127) + "x", Repeated("\xc3\xa9", 121) + "~1"}),
    test::kCaseName);

TEST(LongName, SameLongNameTwiceGetsTwoPlaces) {
    Sandbox::EmptyTrash();
    const Sandbox box;
    // 250 bytes, five too many, so each trashed copy is cut to 243 plus a suffix.
    const QString name(250, 'z');
    box.Make("r", {});
    const Folder folder = Folder::Open(box.NativePath("r"));
    for (const QByteArray content : {"first", "second"}) {
        // The file is made again each round, since the first was moved away; the content tells the
        // two apart.
        box.Make("r", {{name, content}});
        const Result trashed = MoveToTrash(folder, QFile::encodeName(name));
        ASSERT_TRUE(trashed) << trashed;
    }
    EXPECT_EQ(Sandbox::TrashContent(),
              (QStringList{QString(243, 'z') + "~1=first@0", QString(243, 'z') + "~2=second@0"}));
    // Emptied again, since this plain TEST has no fixture to do it.
    Sandbox::EmptyTrash();
}

// ---- Leftovers of interrupted writes ----

class LeftoverTest : public testing::Test {
protected:
    void SetUp() override { Sandbox::EmptyTrash(); }
    void TearDown() override { Sandbox::EmptyTrash(); }
};

TEST_F(LeftoverTest, GoesToTheTrashWithItsContent) {
    const Sandbox box;
    // Names from NewTempName, one for a folder and one for a file, stand for leftovers of
    // interrupted writes.
    const QByteArray folderName = NewTempName();
    const QByteArray fileName = NewTempName();
    box.Make("r", {{QFile::decodeName(folderName) + "/"},
                   {QFile::decodeName(folderName) + "/document", "kept", 4},
                   {QFile::decodeName(fileName), "half", 6},
                   {"report.tmp", "r"}});
    const Folder folder = Folder::Open(box.NativePath("r"));
    // A leftover folder goes to the trash with its content.
    const Result folderTrashed = TrashLeftover(folder, folderName);
    EXPECT_TRUE(folderTrashed) << folderTrashed;
    const Result fileTrashed = TrashLeftover(folder, fileName);
    EXPECT_TRUE(fileTrashed) << fileTrashed;
    const Result notOurs = TrashLeftover(folder, "report.tmp");
    EXPECT_FALSE(notOurs);
    // "report.tmp" is not such a name, so TrashLeftover refuses it with EINVAL and leaves it in
    // place.
    EXPECT_EQ(notOurs.Error(), EINVAL);
    EXPECT_EQ(box.Describe("r"), QStringList{"report.tmp=r@0"});
    QStringList expected{QFile::decodeName(folderName) + "/",
                         QFile::decodeName(folderName) + "/document=kept@4",
                         QFile::decodeName(fileName) + "=half@6"};
    // Sorted the same way TrashContent sorts its lines, so the lists compare as equal.
    expected.sort();
    // Both leftovers kept their content and times in the home trash.
    EXPECT_EQ(Sandbox::TrashContent(), expected);
}

}  // namespace
}  // namespace kalvex::platform
