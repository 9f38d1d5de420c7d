// Conflicts are reported, and big mistakes stop a profile before anything is touched: what a
// run does when one side changed what the other deleted, when both changed, when it would
// delete much of a side, when the times look like a shifted clock, and when it cannot fit.
#include "SyncFixture.h"

#include "Faults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace kalvex::test {
namespace {

const QString kMassDeletion = QStringLiteral("Confirmation: This run would delete");
const QString kClockShift = QStringLiteral("Confirmation: ");

class GuardTest : public SyncFixture {
protected:
    // A first run that leaves a log saying when it ended; later changes are after it.
    void FirstRun() {
        RunMessages();
        frontend.messages.clear();
        frontend.conflicts.clear();
        // Change times come from the kernel's clock, which may lag the run's end by a tick.
        QThread::msleep(20);
    }
    static QByteArray Content(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
};

TEST_F(GuardTest, AnEditOutweighsADeletionOnTheOtherSide) {
    box.Make("A", {{"edited", "e"},
                   {"kept", "k"},
                   {"stays", "s"},
                   {"d/"},
                   {"d/inner", "i"},
                   {"d/deep/"},
                   {"d/deep/x", "x"}});
    FirstRun();
    // Since the last run: "edited" and "d/deep/x" change in A, and B deletes all of them.
    box.Make("A", {{"edited", "edited after the run", 60}, {"d/deep/x", "x2", 60}});
    ASSERT_TRUE(QFile::remove(box.Path("B/edited")));
    ASSERT_TRUE(QFile::remove(box.Path("B/kept")));
    ASSERT_TRUE(QDir(box.Path("B/d")).removeRecursively());
    EXPECT_TRUE(RunMessages().isEmpty()) << frontend.messages.join(u'\n').toStdString();
    // The edits come back with the folders that hold them; the unchanged file goes.
    EXPECT_EQ(Content(box.Path("B/edited")), "edited after the run");
    EXPECT_EQ(Content(box.Path("B/d/deep/x")), "x2");
    EXPECT_EQ(SideA(), SideB());
    EXPECT_EQ(Sandbox::TrashContent(), QStringList{"kept=k@0"});
    EXPECT_EQ(frontend.conflicts,
              (QStringList{"d: Deleted on B, but changed on A since the last run: copied back "
                           "to B.",
                           "edited: Deleted on B, but changed on A since the last run: copied "
                           "back to B."}));
}

// The same from the other side: B's change comes back in the second pass.
TEST_F(GuardTest, AnEditInBOutweighsADeletionInA) {
    box.Make("A", {{"stays", "s"}, {"d/"}, {"d/old", "o"}, {"d/sub/"}, {"d/sub/doc", "1"}});
    FirstRun();
    box.Make("B", {{"d/sub/doc", "edited on B", 60}});
    ASSERT_TRUE(QDir(box.Path("A/d")).removeRecursively());
    EXPECT_TRUE(RunMessages().isEmpty()) << frontend.messages.join(u'\n').toStdString();
    EXPECT_EQ(Content(box.Path("A/d/sub/doc")), "edited on B");
    EXPECT_EQ(SideA(), SideB());
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    EXPECT_EQ(frontend.conflicts,
              QStringList{"d: Deleted on A, but changed on B since the last run: copied back "
                          "to A."});
    EXPECT_TRUE(frontend.rows.contains(Row("d", "-", "<<", "*", 0)))
        << frontend.rows.join(u'\n').toStdString();
}

TEST_F(GuardTest, BothSidesChangedTheNewerWinsAndTheRunSaysSo) {
    box.Make("A", {{"f", "first"}, {"quiet", "q"}});
    FirstRun();
    box.Make("A", {{"f", "A's edit", 60}});
    box.Make("B", {{"f", "B's newer edit", 120}, {"quiet", "q", 30}});
    EXPECT_TRUE(RunMessages().isEmpty());
    EXPECT_EQ(Content(box.Path("A/f")), "B's newer edit");
    EXPECT_EQ(Sandbox::TrashContent(), (QStringList{"f=A's edit@60", "quiet=q@0"}));
    // Only "f" changed on both sides; "quiet" changed on B alone.
    EXPECT_EQ(frontend.conflicts,
              QStringList{"f: Changed on both sides since the last run: B's version is newer "
                          "and was kept; A's went to the trash."});
}

struct MassCase {
    const char* name;
    int listed;   // entries the previous run left
    int deleted;  // of them, deleted from B since
    bool asks;
};
KALVEX_NAMED_CASE(MassCase)

class MassDeletionTest : public GuardTest, public testing::WithParamInterface<MassCase> {};

TEST_P(MassDeletionTest, AsksBeforeDeletingMoreThanHalfOfASide) {
    std::vector<Node> files;
    for (int i = 0; i < GetParam().listed; ++i) {
        files.emplace_back(QStringLiteral("f%1").arg(i, 3, 10, QChar(u'0')), "x");
    }
    box.Make("A", files);
    FirstRun();
    for (int i = 0; i < GetParam().deleted; ++i) {
        ASSERT_TRUE(QFile::remove(box.Path("B/" + files[i].path)));
    }
    frontend.answers = {Answer::No};
    RunToEnd(frontend);
    const bool asked = frontend.messages.size() == 1 &&
                       frontend.messages[0].startsWith(kMassDeletion) &&
                       frontend.messages[0].contains(QStringLiteral("%1 of the %2 entries")
                                                         .arg(GetParam().deleted)
                                                         .arg(GetParam().listed)) &&
                       frontend.messages[0].contains(box.Path("A"));
    EXPECT_EQ(asked, GetParam().asks) << frontend.messages.join(u'\n').toStdString();
    // No stops the profile before anything is touched; without the question all goes.
    EXPECT_EQ(SideA().size(),
              GetParam().asks ? GetParam().listed : GetParam().listed - GetParam().deleted);
    EXPECT_EQ(frontend.completed, !GetParam().asks);
}

INSTANTIATE_TEST_SUITE_P(Table, MassDeletionTest,
                         testing::Values(MassCase{"nine_of_ten", 10, 9, false},
                                         MassCase{"ten_of_nineteen", 19, 10, true},
                                         MassCase{"ten_of_twenty", 20, 10, false},
                                         MassCase{"forty_nine_of_a_hundred", 100, 49, false},
                                         MassCase{"fifty_one_of_a_hundred", 100, 51, true}),
                         kCaseName);

TEST_F(GuardTest, AnAllowedShareOfDeletionsGoesOnWithoutAQuestion) {
    box.Make("A", {{"a", "1"},
                   {"b", "2"},
                   {"d/"},
                   {"d/1", "1"},
                   {"d/2", "2"},
                   {"d/3", "3"},
                   {"d/4", "4"},
                   {"d/5", "5"},
                   {"d/6", "6"},
                   {"d/7", "7"},
                   {"d/8", "8"},
                   {"d/9", "9"}});
    FirstRun();
    // A folder counts with all it holds: 10 of the 12 entries that the log lists.
    ASSERT_TRUE(QDir(box.Path("A/d")).removeRecursively());
    frontend.answers = {Answer::No};
    RunToEnd(frontend);
    EXPECT_TRUE(frontend.messages.value(0).startsWith(kMassDeletion) &&
                frontend.messages.value(0).contains("10 of the 12 entries"))
        << frontend.messages.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.Path("B/d/8")));

    frontend.maxDeletePercent = 85;
    EXPECT_TRUE(RunMessages().isEmpty()) << frontend.messages.join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(box.Path("B/d")));
}

struct ShiftCase {
    const char* name;
    int shift;          // seconds between A's and B's times of each file
    const char* words;  // how the question names the shift; nothing when it does not ask
};
KALVEX_NAMED_CASE(ShiftCase)

class ClockShiftTest : public GuardTest, public testing::WithParamInterface<ShiftCase> {};

TEST_P(ClockShiftTest, AsksWhenTenReplacementsLookLikeAShiftedClock) {
    std::vector<Node> a;
    std::vector<Node> b;
    QStringList untouched;
    for (int i = 0; i < 10; ++i) {
        const QString name = QStringLiteral("f%1").arg(i);
        a.emplace_back(name, "same", 3600 * 24 + GetParam().shift);
        b.emplace_back(name, "same", 3600 * 24);
        untouched << name + QStringLiteral("=same@86400");
    }
    box.Make("A", a);
    box.Make("B", b);
    WriteLog({});
    frontend.answers = {Answer::No};
    RunToEnd(frontend);
    const bool asks = GetParam().words != nullptr;
    const bool asked = !frontend.messages.isEmpty() && asks &&
                       frontend.messages.last().contains(QLatin1String(GetParam().words)) &&
                       frontend.messages.last().startsWith(kClockShift);
    EXPECT_EQ(asked, asks) << frontend.messages.join(u'\n').toStdString();
    EXPECT_EQ(frontend.messages.size(), asks ? 1 : 0);
    EXPECT_EQ(SideB(), asks ? untouched : SideA());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClockShiftTest,
    testing::Values(ShiftCase{"exactly_one_hour", 3600, "1 hour later"},
                    ShiftCase{"one_hour_and_two_seconds", 3602, "1 hour later"},
                    ShiftCase{"one_hour_and_three_seconds", 3603, nullptr},
                    ShiftCase{"half_an_hour_earlier", -1800, "30 minutes earlier"},
                    ShiftCase{"seven_minutes", 420, nullptr}),
    kCaseName);

TEST_F(GuardTest, ARunThatCannotFitStopsBeforeItStarts) {
    const SmallFileSystem disk(box.Path("B"), 1 << 20);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here (needs root and tmpfs)";
    }
    box.Make("A", {{"small", "s"}, {"d/"}, {"d/big", QByteArray(2 << 20, 'b')}});
    WriteLog({});
    RunToEnd(frontend);
    EXPECT_FALSE(frontend.completed);
    ASSERT_EQ(frontend.messages.size(), 1);
    EXPECT_TRUE(
        frontend.messages[0].startsWith("Error!: There is not enough free space for "
                                        "this run on the disk of " +
                                        box.Path("B")))
        << frontend.messages[0].toStdString();
    EXPECT_TRUE(SideB().isEmpty());
    EXPECT_EQ(frontend.rows, (QStringList{Header("Test", 1), "Done."}));

    // A preview says the same as a warning, and shows the rows.
    frontend.rows.clear();
    frontend.messages.clear();
    RunToEnd(frontend, true, RunMode::Preview);
    EXPECT_TRUE(frontend.messages.isEmpty());
    EXPECT_TRUE(frontend.warnings.value(0).startsWith("Warning: There is not enough free space"));
    EXPECT_EQ(frontend.rows.size(), 4);
}

}  // namespace
}  // namespace kalvex::test
