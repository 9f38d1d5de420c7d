// Directory B, or Directory A, on a USB stick: exFAT folds letter case, keeps no permission
// bits, keeps times to 10 ms, and has neither hard links nor exclusive or exchanging renames.
#include "SyncFixture.h"

#include "ExfatStick.h"
#include "Spellings.h"

#include <QDir>

#include <memory>

namespace kalvex::test {
namespace {

// A run between A in the sandbox and B on a stick mounted on the sandbox's folder B.
class DriveTest : public SyncFixture {
protected:
    void SetUp() override {
        stick = std::make_unique<ExfatStick>(box.Path("B"), 64);
        ASSERT_FALSE(stick->Broken()) << stick->Reason().toStdString();
        if (!stick->Mounted()) {
            GTEST_SKIP() << "no exFAT stick on this machine: " << stick->Reason().toStdString();
        }
    }
    void TearDown() override { stick.reset(); }

    // B without the trash at the top of the stick, and without the stamp.
    QStringList StickSide() const {
        QStringList lines = Without(box.Describe("B"));
        lines.removeIf([](const QString& line) { return line.startsWith(u".Trash-"); });
        return lines;
    }
    QStringList StickTrash() const { return box.Describe("B/.Trash-0/files"); }
    // Runs to the end; the rows between the header and "Done.", and no message.
    QStringList Run() {
        frontend.rows.clear();
        frontend.messages.clear();
        RunToEnd(frontend);
        EXPECT_TRUE(frontend.completed);
        EXPECT_TRUE(frontend.messages.isEmpty()) << frontend.messages.join(u'\n').toStdString();
        return frontend.rows.mid(1, frontend.rows.size() - 2);
    }

    std::unique_ptr<ExfatStick> stick;
};

TEST_F(DriveTest, FirstRunCopiesEverythingAndASecondRunHasNothingToDo) {
    box.Make("A", {{"top.txt", "t", 0}, {"odd.txt", "o", 1}, {"d/"}, {"d/in.txt", "i", 3}});
    WriteLog({});
    const QStringList first = Run();
    EXPECT_EQ(first.size(), 3) << first.join(u'\n').toStdString();
    EXPECT_EQ(StickSide(), (QStringList{"d/", "d/in.txt=i@3", "odd.txt=o@1", "top.txt=t@0"}));
    EXPECT_TRUE(box.Leftovers().isEmpty());
    EXPECT_EQ(Run(), QStringList());
}

TEST_F(DriveTest, EditsAndDeletionsFlowBothWays) {
    box.Make("A", {{"a_edit", "1"}, {"b_edit", "1"}, {"gone_a", "1"}, {"gone_b", "1"}});
    WriteLog({});
    Run();
    box.Make("A", {{"a_edit", "edited in A", 600}});
    box.Make("B", {{"b_edit", "edited on the stick", 600}});
    ASSERT_TRUE(QFile::remove(box.Path("A/gone_a")));
    ASSERT_TRUE(QFile::remove(box.Path("B/gone_b")));
    Run();
    const QStringList both{"a_edit=edited in A@600", "b_edit=edited on the stick@600"};
    EXPECT_EQ(SideA(), both);
    EXPECT_EQ(StickSide(), both);
    // What the stick lost went to the stick's own trash; what A lost, to the home trash.
    EXPECT_EQ(StickTrash(), (QStringList{"a_edit=1@0", "gone_a=1@0"}));
    EXPECT_EQ(Sandbox::TrashContent(), (QStringList{"b_edit=1@0", "gone_b=1@0"}));
    EXPECT_EQ(Run(), QStringList());
}

TEST_F(DriveTest, NamesThatDifferOnlyInLetterCaseAreOneEntry) {
    box.Make("A", {{"Notes.txt", "newer in A", 600}, {"same.txt", "s", 0}});
    box.Make("B", {{"NOTES.TXT", "older", 0}, {"SAME.TXT", "s", 0}});
    WriteLog({"Notes.txt", "same.txt"});
    EXPECT_EQ(Run(), QStringList{Row("Notes.txt", T(600), ">", T(0), 1)});
    EXPECT_EQ(SideA(), (QStringList{"Notes.txt=newer in A@600", "same.txt=s@0"}));
    // The stick keeps its own spelling.
    EXPECT_EQ(StickSide(), (QStringList{"NOTES.TXT=newer in A@600", "SAME.TXT=s@0"}));
    EXPECT_EQ(StickTrash(), QStringList{"NOTES.TXT=older@0"});
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    EXPECT_EQ(Run(), QStringList());
}

TEST_F(DriveTest, CaseOnlyRenameWithAnEditEndsWithTheEditOnBothSides) {
    box.Make("A", {{"Report.txt", "first", 0}});
    WriteLog({});
    Run();
    ASSERT_TRUE(QFile::rename(box.Path("A/Report.txt"), box.Path("A/report.txt")));
    box.Make("A", {{"report.txt", "edited", 600}});
    Run();
    EXPECT_EQ(SideA(), QStringList{"report.txt=edited@600"});
    EXPECT_EQ(StickSide(), QStringList{"Report.txt=edited@600"});
    EXPECT_EQ(StickTrash(), QStringList{"Report.txt=first@0"});
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    EXPECT_EQ(Run(), QStringList());
}

TEST_F(DriveTest, TwoNamesThatFoldToOneAreBothLeftAlone) {
    box.Make("A", {{"Foo.txt", "upper", 0}, {"foo.txt", "lower", 60}, {"other", "o"}});
    WriteLog({});
    for (int run = 0; run < 2; ++run) {
        frontend.messages.clear();
        RunToEnd(frontend);
        EXPECT_EQ(frontend.messages, (QStringList{"Error!: Failed to copy: Foo.txt",
                                                  "Error!: Failed to copy: foo.txt"}))
            << run;
        EXPECT_EQ(SideA(), (QStringList{"Foo.txt=upper@0", "foo.txt=lower@60", "other=o@0"}));
        EXPECT_EQ(StickSide(), QStringList{"other=o@0"});
        EXPECT_FALSE(Log().contains("oo.txt")) << Log().constData();
    }
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

class DriveSpellingTest : public DriveTest, public testing::WithParamInterface<SpellingCase> {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        box.Make("A", {{GetParam().first, "from A", 600}});
        box.Make("B", {{GetParam().second, "from the stick", 0}});
    }
    static QStringList Sorted(QStringList lines) {
        lines.sort();
        return lines;
    }
    // The newer document in A under A's spelling, and where exFAT takes the two spellings for
    // one name, on the stick under the stick's, the older one in the stick's trash.
    void ExpectPairedOrApart() const {
        const SpellingCase& c = GetParam();
        const QString a = QString::fromUtf8(c.first);
        const QString stick = QString::fromUtf8(c.second);
        if (c.oneName) {
            EXPECT_EQ(SideA(), QStringList{a + "=from A@600"});
            EXPECT_EQ(StickSide(), QStringList{stick + "=from A@600"});
            EXPECT_EQ(StickTrash(), QStringList{stick + "=from the stick@0"});
        } else {
            const QStringList both = Sorted({a + "=from A@600", stick + "=from the stick@0"});
            EXPECT_EQ(SideA(), both);
            EXPECT_EQ(StickSide(), both);
            EXPECT_EQ(StickTrash(), QStringList());
        }
        EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    }
};

TEST_P(DriveSpellingTest, TwoNamesToTheStickAreTwoDocumentsOnBothSides) {
    WriteLog({});
    Run();
    ExpectPairedOrApart();
    EXPECT_EQ(Run(), QStringList());
    ExpectPairedOrApart();
}

// The last run left the stick's document on both sides, and A's was renamed since: the log's
// line names the stick's spelling alone, so only that document goes.
TEST_P(DriveSpellingTest, TheLogNamesOnlyTheSpellingItHolds) {
    const SpellingCase& c = GetParam();
    WriteLog({QString::fromUtf8(c.second)});
    Run();
    const QString a = QString::fromUtf8(c.first);
    const QString stick = QString::fromUtf8(c.second);
    EXPECT_EQ(SideA(), QStringList{a + "=from A@600"});
    EXPECT_EQ(StickSide(), QStringList{(c.oneName ? stick : a) + "=from A@600"});
    EXPECT_EQ(StickTrash(), QStringList{stick + "=from the stick@0"});
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    EXPECT_EQ(Run(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Table, DriveSpellingTest, testing::ValuesIn(kSpellings), kCaseName);

// Several names of a side that sort as one name, "ſ.txt" and "s.txt": two names to exFAT.
struct SeveralNamesCase {
    const char* name;
    std::vector<Node> inA;
    std::vector<Node> onStick;
    QStringList log;
    QStringList sideA;
    QStringList stick;
    QStringList stickTrash;
};
KALVEX_NAMED_CASE(SeveralNamesCase)

class DriveSeveralNamesTest : public DriveTest,
                              public testing::WithParamInterface<SeveralNamesCase> {};

TEST_P(DriveSeveralNamesTest, EachNameFindsItsOwnPartner) {
    const SeveralNamesCase& c = GetParam();
    box.Make("A", c.inA);
    box.Make("B", c.onStick);
    WriteLog(c.log);
    Run();
    EXPECT_EQ(SideA(), c.sideA);
    EXPECT_EQ(StickSide(), c.stick);
    EXPECT_EQ(StickTrash(), c.stickTrash);
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    EXPECT_EQ(Run(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriveSeveralNamesTest,
    testing::Values(SeveralNamesCase{"the_stick_holds_both",
                                     {},
                                     {{"\u017f.txt", "long", 0}, {"s.txt", "short", 4}},
                                     {},
                                     {"s.txt=short@4", "\u017f.txt=long@0"},
                                     {"s.txt=short@4", "\u017f.txt=long@0"},
                                     {}},
                    SeveralNamesCase{
                        "both_deleted_in_a",
                        {{"other", "o", 0}},
                        {{"other", "o", 0}, {"\u017f.txt", "long", 0}, {"s.txt", "short", 4}},
                        {"other", "\u017f.txt", "s.txt"},
                        {"other=o@0"},
                        {"other=o@0"},
                        {"s.txt=short@4", "\u017f.txt=long@0"}},
                    SeveralNamesCase{"a_holds_both",
                                     {{"\u017f.txt", "long", 0}, {"s.txt", "short", 4}},
                                     {},
                                     {},
                                     {"s.txt=short@4", "\u017f.txt=long@0"},
                                     {"s.txt=short@4", "\u017f.txt=long@0"},
                                     {}},
                    SeveralNamesCase{"a_holds_both_and_the_stick_one_in_another_case",
                                     {{"\u017f.txt", "long", 0}, {"s.txt", "short", 600}},
                                     {{"S.txt", "old", 0}},
                                     {},
                                     {"s.txt=short@600", "\u017f.txt=long@0"},
                                     {"S.txt=short@600", "\u017f.txt=long@0"},
                                     {"S.txt=old@0"}}),
    kCaseName);

// "Ä.txt" and "ä.txt" are one name to exFAT: the first goes to the stick, the second is
// refused there and reported, and then both stay as they are.
TEST_F(DriveTest, ASecondSpellingOfOneNameNeverReplacesTheFirst) {
    box.Make("A", {{"\u00c4.txt", "upper", 0}, {"\u00e4.txt", "lower", 60}});
    WriteLog({});
    const QStringList sideA{"\u00c4.txt=upper@0", "\u00e4.txt=lower@60"};
    for (int run = 0; run < 2; ++run) {
        frontend.messages.clear();
        RunToEnd(frontend);
        EXPECT_TRUE(frontend.messages.contains("Error!: Failed to copy: \u00e4.txt"))
            << frontend.messages.join(u'\n').toStdString();
        EXPECT_EQ(SideA(), sideA);
        EXPECT_EQ(StickSide(), QStringList{"\u00c4.txt=upper@0"});
        EXPECT_FALSE(Log().contains(".txt")) << Log().constData();
    }
    EXPECT_TRUE(StickTrash().isEmpty());
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

TEST_F(DriveTest, DirectoryAOnTheStickKeepsItsLogThere) {
    box.Make("C", {{"c.txt", "c", 0}, {"sub/"}, {"sub/s.txt", "s", 2}});
    box.Make("B", {{"b.txt", "b", 4}, {"kvx_proj.log", ""}});
    frontend.profiles = {Profile{true, "Stick", box.Path("B"), box.Path("C")}};
    EXPECT_EQ(Run().size(), 3);
    EXPECT_TRUE(QFile::exists(box.Path("B/kvx_proj.log")));
    EXPECT_EQ(Without(box.Describe("C")),
              (QStringList{"b.txt=b@4", "c.txt=c@0", "sub/", "sub/s.txt=s@2"}));
    EXPECT_EQ(Run(), QStringList());
    ASSERT_TRUE(QFile::remove(box.Path("C/b.txt")));
    EXPECT_EQ(Run(), QStringList{Row("b.txt", T(4), "X-", "-", 3)});
    EXPECT_EQ(StickTrash(), QStringList{"b.txt=b@4"});
}

}  // namespace
}  // namespace kalvex::test
