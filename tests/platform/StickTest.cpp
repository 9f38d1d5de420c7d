// Copies, safe writes and the trash on a real exFAT stick (through FUSE): no RENAME_NOREPLACE,
// no hard links, no permission bits, owners or extended attributes, and names that differ
// only in letter case are one name.
#include "platform/FileOps.h"
#include "platform/Folder.h"
#include "platform/SafeWrite.h"
#include "platform/Trash.h"

#include "ExfatStick.h"
#include "Faults.h"
#include "OtherUser.h"
#include "Sandbox.h"
#include "Spellings.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kalvex::platform {
namespace {

using test::Node;
using test::Sandbox;
using test::SpellingCase;

// kAll accepts every entry, so nothing is filtered out of a copy.
constexpr auto kAll = [](const QByteArray&, const EntryStatus&) { return true; };
// NeverStop means no stop request ever comes.
constexpr auto NeverStop = [] { return false; };
// kStickMebibytes is the size of the stick image in mebibytes.
constexpr int kStickMebibytes = 16;

QByteArray Content(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The stick's trash: what its files folder holds, and the Path of each info file.
QStringList TrashOnStick(const QString& stick) {
    // The stick's trash is .Trash-<effective uid> at the top of the stick.
    const QString trash = stick + "/.Trash-" + QString::number(::geteuid());
    QStringList lines;
    QDirIterator it(trash, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(trash.size() + 1);
        if (path.endsWith(".trashinfo")) {
            const QByteArray info = Content(path);
            const qsizetype start = info.indexOf("Path=");
            // The line keeps only the Path= entry of each info file, up to its newline.
            lines << relative + " " + info.mid(start, info.indexOf('\n', start) - start);
        } else {
            lines << relative + (QFileInfo(path).isDir() ? "/" : "=" + Content(path));
        }
    }
    // Sorting gives a fixed order, since the order of directory iteration is not fixed.
    lines.sort();
    return lines;
}

class StickTest : public testing::Test {
protected:
    void SetUp() override {
        // A broken stick fails the test, while a stick that could not be mounted only skips it.
        ASSERT_FALSE(stick.Broken()) << stick.Reason().toStdString();
        if (!stick.Mounted()) {
            GTEST_SKIP() << stick.Reason().toStdString();
        }
        Sandbox::EmptyTrash();
        onStick = Folder::Open(QFile::encodeName(stick.Path()));
        ASSERT_TRUE(onStick.IsOpen());
    }
    void TearDown() override { Sandbox::EmptyTrash(); }

    Sandbox box;
    // Members are initialized in declaration order, so box exists before stick uses box.Path.
    test::ExfatStick stick{box.Path("stick"), kStickMebibytes};
    Folder onStick;
};

TEST_F(StickTest, FileCopiesAreCommittedAndNeverReplaceANameThatFoldsToTheirs) {
    box.Make("from", {{"new.txt", "new", 40}, {"Taken.txt", "mine", 50}});
    // What the stick cannot keep does not fail the copy.
    if (::geteuid() == 0) {
        ::chown(box.NativePath("from/new.txt").constData(), test::kOtherUser, test::kOtherUser);
    }
    ::setxattr(box.NativePath("from/new.txt").constData(), "user.note", "n", 1, 0);
    // The name TAKEN.TXT folds to the same name as Taken.txt on the stick.
    box.Make("stick", {{"TAKEN.TXT", "theirs", 0}});
    const Folder from = Folder::Open(box.NativePath("from"));
    const Result copied = CopyEntry(from, "new.txt", onStick);
    EXPECT_TRUE(copied) << copied;
    const Result overTaken = CopyEntry(from, "Taken.txt", onStick);
    EXPECT_FALSE(overTaken);
    EXPECT_EQ(overTaken.Error(), EEXIST);
    // new.txt is already on the stick, so copying it again must fail.
    EXPECT_FALSE(CopyEntry(from, "new.txt", onStick));
    EXPECT_EQ(box.Describe("stick"), (QStringList{"TAKEN.TXT=theirs@0", "new.txt=new@40"}));
    EXPECT_TRUE(box.Leftovers("stick").isEmpty());
}

TEST_F(StickTest, FolderCopiesAreCommittedWhole) {
    box.Make("from", {{"d/"},
                      {"d/a.txt", "a", 10},
                      {"d/sub/"},
                      {"d/sub/b.txt", "b", 20},
                      {"d/sub/deeper/"},
                      {"d/sub/deeper/c.txt", "c", 30},
                      {"e/"},
                      {"e/x", "x"}});
    // E folds to the same name as e, so the second folder copy must fail and leave E empty.
    box.Make("stick", {{"E/"}});
    const Folder from = Folder::Open(box.NativePath("from"));
    std::vector<QByteArray> leftOut;
    const Result copied = CopyFolder(from, "d", onStick, kAll, std::nullopt, NeverStop, leftOut);
    ASSERT_TRUE(copied) << copied;
    EXPECT_EQ(box.Describe("stick/d"), box.Describe("from/d"));
    const Result overTaken = CopyFolder(from, "e", onStick, kAll, std::nullopt, NeverStop, leftOut);
    EXPECT_FALSE(overTaken);
    EXPECT_EQ(overTaken.Error(), EEXIST);
    EXPECT_EQ(box.Describe("stick/E"), QStringList{});
    EXPECT_TRUE(box.Leftovers("stick").isEmpty());
}

TEST_F(StickTest, SafeWritesMakeAndReplaceTheLogAndTheProject) {
    // The first pass creates both files, and the second pass replaces them.
    for (const QByteArray content : {"first", "second"}) {
        const Result log = WriteFileAtomicallyIn(onStick, "kvx_proj.log", content + "\r\n");
        ASSERT_TRUE(log) << log;
        const Result project = WriteFileAtomically(QFile::encodeName(stick.Path() + "/proj.kvx"),
                                                   "[General]\n" + content);
        ASSERT_TRUE(project) << project;
    }
    EXPECT_EQ(Content(stick.Path() + "/kvx_proj.log"), QByteArray("second\r\n"));
    EXPECT_EQ(Content(stick.Path() + "/proj.kvx"), QByteArray("[General]\nsecond"));
    EXPECT_TRUE(box.Leftovers("stick").isEmpty());
}

TEST_F(StickTest, DeletedEntriesGoToTheTrashAtTheTopOfTheStick) {
    box.Make("stick", {{"sub/"}, {"sub/doc", "first"}, {"sub/dir/"}, {"sub/dir/x", "x"}});
    const Folder sub = onStick.OpenChild("sub");
    const Result doc = MoveToTrash(sub, "doc");
    ASSERT_TRUE(doc) << doc;
    const Result dir = MoveToTrash(sub, "dir");
    ASSERT_TRUE(dir) << dir;
    // A new doc appears under the name already trashed, so the second one is trashed as doc.2.
    box.Make("stick", {{"sub/doc", "second"}});
    const Result docAgain = MoveToTrash(sub, "doc");
    ASSERT_TRUE(docAgain) << docAgain;
    EXPECT_EQ(box.Describe("stick/sub"), QStringList{});
    EXPECT_EQ(
        TrashOnStick(stick.Path()),
        (QStringList{"files/", "files/dir/", "files/dir/x=x", "files/doc.2=second",
                     "files/doc=first", "info/", "info/dir.trashinfo Path=sub/dir",
                     "info/doc.2.trashinfo Path=sub/doc", "info/doc.trashinfo Path=sub/doc"}));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

class StickSpellingTest : public StickTest, public testing::WithParamInterface<SpellingCase> {};

TEST_P(StickSpellingTest, TheStickFindsTheEntryUnderTheOtherSpellingOnlyWhereItIsOneName) {
    const SpellingCase& c = GetParam();
    box.Make("stick", {{c.first, "first"}});
    const EntryStatus first = onStick.Status(c.first);
    ASSERT_TRUE(first.Exists());
    // Under the other spelling the stick finds the entry exactly where it is one name, with a
    // number of that spelling's own.
    const EntryStatus found = onStick.Status(c.second);
    EXPECT_EQ(found.Exists(), c.oneName);
    if (c.oneName) {
        EXPECT_NE(found.inode, first.inode);
    }
    // The stick gives each spelling a number of its own, matching the different inodes checked
    // above.
    EXPECT_TRUE(onStick.NumbersEachSpelling());
    // The second spelling makes an entry of its own exactly where it is another name.
    const Descriptor second(
        ::openat(onStick.Descriptor(), c.second, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    EXPECT_EQ(second.IsOpen(), !c.oneName);
    std::vector<DirEntry> entries;
    ASSERT_TRUE(onStick.List(entries));
    QList<QByteArray> names;
    for (const DirEntry& entry : entries) {
        names << entry.name;
    }
    QList<QByteArray> expected{c.first};
    if (!c.oneName) {
        expected << c.second;
    }
    // Both lists are sorted because the listing order is not fixed.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StickSpellingTest, testing::ValuesIn(test::kSpellings),
                         test::kCaseName);

TEST_F(StickTest, ReadOnlyStickKeepsTheEntryAndTheMoveFails) {
    box.Make("stick", {{"doc", "keep me"}});
    ASSERT_TRUE(stick.SetReadOnly(true));
    const Result trashed = MoveToTrash(onStick, "doc");
    EXPECT_FALSE(trashed);
    EXPECT_EQ(trashed.Error(), EROFS);
    EXPECT_EQ(Content(stick.Path() + "/doc"), QByteArray("keep me"));
    // Making the stick writable again lets TearDown and the unmount proceed.
    EXPECT_TRUE(stick.SetReadOnly(false));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

struct FullStickCase {
    const char* name;
    bool withTrash;  // whether the stick's trash was made before it filled up
};
KALVEX_NAMED_CASE(FullStickCase)

class FullStickTest : public StickTest, public testing::WithParamInterface<FullStickCase> {};

TEST_P(FullStickTest, EntryGoesToTheHomeTrashAsACopy) {
    box.Make("stick", {{"doc", "keep me", 30}, {"earlier", "e"}});
    // With withTrash set, .Trash-<uid> already exists on the stick before it fills up.
    if (GetParam().withTrash) {
        const Result earlier = MoveToTrash(onStick, "earlier");
        ASSERT_TRUE(earlier) << earlier;
    }
    test::FillUp(stick.Path());
    const Result trashed = MoveToTrash(onStick, "doc");
    ASSERT_TRUE(trashed) << trashed;
    // The entry leaves the stick even though its copy went to the home trash.
    EXPECT_FALSE(QFile::exists(stick.Path() + "/doc"));
    EXPECT_EQ(Sandbox::TrashContent(), QStringList{"doc=keep me@30"});
    const QByteArray info =
        Content(test::PrivateHome::Path() + "/.local/share/Trash/info/doc.trashinfo");
    // In the home trash, Path is the absolute path on the stick.
    EXPECT_TRUE(info.contains("\nPath=" + QFile::encodeName(stick.Path()) + "/doc\n"))
        << info.constData();
}

INSTANTIATE_TEST_SUITE_P(Table, FullStickTest,
                         testing::Values(FullStickCase{"full", false},
                                         FullStickCase{"full_with_a_trash", true}),
                         test::kCaseName);

}  // namespace
}  // namespace kalvex::platform
