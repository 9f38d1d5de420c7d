// What a profile's exclude patterns mean for a run: what they leave out is never copied,
// replaced, deleted or walked into, on either side, gets no row and is not listed.
#include "SyncFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kalvex::test {
namespace {

class ExcludeRunTest : public SyncFixture {
protected:
    void Exclude(const QStringList& patterns) { frontend.profiles[0].Excludes = patterns; }
};

TEST_F(ExcludeRunTest, WhatIsLeftOutIsNeitherCopiedNorListedNorShown) {
    Exclude({"*.tmp", "build/", "/top-only"});
    box.Make("A", {{"keep.txt", "k"},
                   {"x.tmp", "a temporary file"},
                   {"build/"},
                   {"build/out", "o"},
                   {"d/"},
                   {"d/y.tmp", "deeper"},
                   {"d/top-only", "anchored at the root only"},
                   {"top-only", "t"},
                   {"new/"},
                   {"new/z.tmp", "inside a folder copied whole"},
                   {"new/kept", "n"}});
    box.Make("B", {{"build", "a file, not a folder"}, {"d/"}});
    WriteLog({"d"});
    EXPECT_TRUE(RunMessages().isEmpty()) << frontend.messages.join(u'\n').toStdString();
    EXPECT_EQ(SideB(), (QStringList{"build=a file, not a folder@0", "d/",
                                    "d/top-only=anchored at "
                                    "the root only@0",
                                    "keep.txt=k@0", "new/", "new/kept=n@0"}));
    for (const QString& row : std::as_const(frontend.rows)) {
        EXPECT_FALSE(row.contains(".tmp") || row.contains("build") || row.contains("  top-only"))
            << row.toStdString();
    }
    EXPECT_EQ(Log(), "d\r\nd\\top-only\r\nkeep.txt\r\nnew\r\nnew\\kept\r\n");
}

TEST_F(ExcludeRunTest, AddingAPatternNeverDeletesAndRemovingItOnlyCopies) {
    box.Make("A", {{"cache/"}, {"cache/c", "c"}, {"f", "f"}});
    EXPECT_EQ(RunMessages().size(), 1);  // no log yet
    // The cache goes from B, then a pattern leaves it out: A's is no longer a deletion to
    // carry over.
    ASSERT_TRUE(QDir(box.Path("B/cache")).removeRecursively());
    Exclude({"cache/"});
    EXPECT_TRUE(RunMessages().isEmpty());
    EXPECT_EQ(SideA(), (QStringList{"cache/", "cache/c=c@0", "f=f@0"}));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    EXPECT_EQ(Log(), "f\r\n");
    // Without the pattern the cache is new to the log: copied, not deleted.
    Exclude({});
    EXPECT_TRUE(RunMessages().isEmpty());
    EXPECT_EQ(SideB(), SideA());
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

TEST_F(ExcludeRunTest, AFolderDeletedOnOneSideKeepsWhatIsLeftOutOnTheOther) {
    Exclude({"node_modules/"});
    box.Make("A", {{"app/"},
                   {"app/main.js", "m"},
                   {"app/docs/"},
                   {"app/docs/readme", "r"},
                   {"app/lib/"},
                   {"app/lib/util.js", "u"},
                   {"app/lib/node_modules/"},
                   {"app/lib/node_modules/dep.js", "d"},
                   {"other", "o"}});
    EXPECT_EQ(RunMessages().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(box.Path("B/app/lib/node_modules")));
    ASSERT_TRUE(QDir(box.Path("B/app")).removeRecursively());
    for (int run = 0; run < 2; ++run) {
        EXPECT_TRUE(RunMessages().isEmpty()) << frontend.messages.join(u'\n').toStdString();
        // Emptied of the rest, and it stays; the next run neither copies it back nor asks.
        EXPECT_EQ(SideA(), (QStringList{"app/", "app/lib/", "app/lib/node_modules/",
                                        "app/lib/node_modules/dep.js=d@0", "other=o@0"}));
        EXPECT_EQ(SideB(), QStringList{"other=o@0"});
    }
    // A sub-folder that keeps nothing goes to the trash whole.
    EXPECT_EQ(Sandbox::TrashContent(),
              (QStringList{"docs/", "docs/readme=r@0", "main.js=m@0", "util.js=u@0"}));
}

TEST_F(ExcludeRunTest, ASideHoldingOnlyWhatIsLeftOutCountsAsEmpty) {
    box.Make("A", {{"f", "f"}, {"g", "g"}});
    EXPECT_EQ(RunMessages().size(), 1);
    ASSERT_TRUE(QFile::remove(box.Path("B/f")));
    ASSERT_TRUE(QFile::remove(box.Path("B/g")));
    box.Make("B", {{"Thumbs.db", "t"}});
    Exclude({"Thumbs.db"});
    frontend.messages.clear();
    frontend.answers = {Answer::No};
    RunToEnd(frontend);
    EXPECT_TRUE(frontend.messages.value(0).startsWith("Confirmation: The folder " + box.Path("B")))
        << frontend.messages.join(u'\n').toStdString();
    EXPECT_EQ(SideA(), (QStringList{"f=f@0", "g=g@0"}));
}

TEST_F(ExcludeRunTest, APatternThatDoesNotParseStopsTheProfile) {
    box.Make("A", {{"f", "f"}});
    Exclude({"[oops"});
    RunToEnd(frontend);
    EXPECT_FALSE(frontend.completed);
    ASSERT_EQ(frontend.messages.size(), 1);
    EXPECT_TRUE(frontend.messages[0].startsWith("Error!: The profile \"Test\" was not run:"))
        << frontend.messages[0].toStdString();
    EXPECT_TRUE(frontend.messages[0].contains("[oops"));
    EXPECT_TRUE(SideB().isEmpty());
}

}  // namespace
}  // namespace kalvex::test
