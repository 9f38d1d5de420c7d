/*
 * Tests for saving and loading project files, an INI-style text with a [General] section holding
 * NumOfItems and one [ItemN] section per profile with Checked, Name, DirA, DirB and optional
 * NumOfExcludes and ExcludeN keys. Each test makes a Sandbox, puts a file in place with
 * WriteProjectFile or the raw WriteAll, reads it back with ReadProjectFile or ReadAll, and
 * compares bytes or Profile lists. Both project calls report failure by returning false and
 * filling a QString error; the tests expect that error to name the file. Table-driven suites pass
 * ReadCase and CutCase rows through parameterized tests named by kCaseName.
 */
#include "engine/ProjectFile.h"

#include "Sandbox.h"
#include "TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kalvex {

// Profiles in failure messages as their texts.
void PrintTo(const Profile& profile, std::ostream* out) {
    *out << (profile.Checked ? "[x] " : "[ ] ")
         << QStringList{profile.Name, profile.DirA, profile.DirB}.join(" | ").toStdString()
         << " excludes {" << profile.Excludes.join(", ").toStdString() << "}"
         << (profile.MayBeCut ? " may be cut" : "");
}

namespace test {
namespace {

// Returns "(none)" when the file cannot be opened, so a missing file fails a byte comparison with
// a visible value instead of matching an empty expectation.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// Writes raw bytes past WriteProjectFile, so tests can plant malformed or foreign content. The
// ASSERT_TRUE only leaves this helper when it fails; the calling test goes on.
void WriteAll(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Builds a profile from its first four members; the rest take their defaults. Checked defaults to
// true because the reader turns a missing section into a checked, empty row.
Profile P(bool checked = true, const QString& name = {}, const QString& a = {},
          const QString& b = {}) {
    return Profile{checked, name, a, b};
}

// A profile of the folders /a and /b with the exclude patterns `excludes`.
Profile WithExcludes(const QStringList& excludes, bool mayBeCut = false) {
    // Fixed name and folders, so the cases using this differ only in their patterns and cut flag.
    return Profile{true, "x", "/a", "/b", excludes, mayBeCut};
}

// One checked and one unchecked profile with backslash paths; the byte-for-byte test shows the
// backslashes are written unescaped.
const QList<Profile> kExample = {
    Profile{true, "Documents", "C:\\Documents", "E:\\Backup\\Documents"},
    Profile{false, "Photos", "D:\\Photos", "E:\\Backup\\Photos"},
};

// Pins the format: CRLF line ends, no blank lines between sections, Checked written as 1 or 0, and
// no NumOfExcludes key for a profile without patterns.
TEST(ProjectFile, WritesTheExampleByteForByte) {
    const Sandbox box;
    QString error;
    ASSERT_TRUE(WriteProjectFile(box.Path("p.kvx"), kExample, error)) << error.toStdString();
    EXPECT_EQ(
        ReadAll(box.Path("p.kvx")),
        QByteArray("[General]\r\nNumOfItems=2\r\n[Item0]\r\nChecked=1\r\nName=Documents\r\n"
                   "DirA=C:\\Documents\r\nDirB=E:\\Backup\\Documents\r\n[Item1]\r\n"
                   "Checked=0\r\nName=Photos\r\nDirA=D:\\Photos\r\nDirB=E:\\Backup\\Photos\r\n"));
}

// Thirteen profiles in all, so section numbers reach two digits; odd i gives unchecked profiles,
// and every name holds a non-ASCII letter.
TEST(ProjectFile, RoundTripKeepsOrderChecksNamesAndFolders) {
    const Sandbox box;
    QList<Profile> profiles = kExample;
    for (int i = 0; i < 11; ++i) {
        profiles.append(Profile{i % 2 == 0, QStringLiteral("n\u00e4me %1").arg(i),
                                QStringLiteral("/a/%1/").arg(i), QStringLiteral("/b/%1").arg(i)});
    }
    QString error;
    ASSERT_TRUE(WriteProjectFile(box.Path("p.kvx"), profiles, error));
    QList<Profile> read;
    ASSERT_TRUE(ReadProjectFile(box.Path("p.kvx"), read, error)) << error.toStdString();
    EXPECT_EQ(read, profiles);
    // Item9 holds i = 7 because kExample fills Item0 and Item1. Since 7 is odd it is written
    // Checked=0, ä appears as the UTF-8 bytes C3 A4, the trailing slash of /a/7/ is kept, and
    // [Item10] follows with no zero padding.
    EXPECT_TRUE(ReadAll(box.Path("p.kvx"))
                    .contains("[Item9]\r\nChecked=0\r\nName=n\xc3\xa4me 7\r\n"
                              "DirA=/a/7/\r\nDirB=/b/7\r\n[Item10]\r\n"));
}

TEST(ProjectFile, ExcludePatternsFollowTheirProfilesFolders) {
    const Sandbox box;
    QList<Profile> profiles = kExample;
    // Patterns are written after DirB in their own profile's section only; Item0 gets no
    // NumOfExcludes line.
    profiles[1].Excludes = {"*.tmp", "node_modules/"};
    QString error;
    ASSERT_TRUE(WriteProjectFile(box.Path("p.kvx"), profiles, error)) << error.toStdString();
    EXPECT_EQ(
        ReadAll(box.Path("p.kvx")),
        QByteArray("[General]\r\nNumOfItems=2\r\n[Item0]\r\nChecked=1\r\nName=Documents\r\n"
                   "DirA=C:\\Documents\r\nDirB=E:\\Backup\\Documents\r\n[Item1]\r\n"
                   "Checked=0\r\nName=Photos\r\nDirA=D:\\Photos\r\nDirB=E:\\Backup\\Photos\r\n"
                   "NumOfExcludes=2\r\nExclude0=*.tmp\r\nExclude1=node_modules/\r\n"));
}

// Patterns come back exactly as typed, also those whose ends the reader would take away.
TEST(ProjectFile, RoundTripKeepsExcludePatternsAsTyped) {
    const Sandbox box;
    // Each pattern is one the reader would otherwise change: trailing blank, surrounding quotes, a
    // lone quote, a tab, a leading byte-order mark, an empty pattern, plus glob characters and
    // non-ASCII letters.
    const QStringList patterns = {"*.tmp",
                                  "draft\\ ",
                                  "\"quoted\"",
                                  "'single'",
                                  "\"",
                                  "\"\"",
                                  "\t",
                                  "[!a]\\[x]?/**/\u00dcbersicht \u00e4",
                                  "~$*",
                                  QChar(0xFEFF) + QStringLiteral("starts with a byte-order mark"),
                                  ""};
    // The middle profile has no patterns and the last has one, checking that one profile's count
    // does not leak into the next.
    const QList<Profile> profiles = {WithExcludes(patterns), WithExcludes({}),
                                     WithExcludes({"last"})};
    QString error;
    ASSERT_TRUE(WriteProjectFile(box.Path("p.kvx"), profiles, error)) << error.toStdString();
    QList<Profile> read;
    ASSERT_TRUE(ReadProjectFile(box.Path("p.kvx"), read, error)) << error.toStdString();
    EXPECT_EQ(read, profiles);
    // A profile with an empty pattern list has no NumOfExcludes line: nothing starting with Num
    // follows its DirB.
    EXPECT_FALSE(ReadAll(box.Path("p.kvx"))
                     .contains("[Item1]\r\nChecked=1\r\nName=x\r\n"
                               "DirA=/a\r\nDirB=/b\r\nNum"));
}

// The reader trims outer blanks and one pair of quotes: 'x' and 'y' loses only its first and last
// quote, giving x' and 'y. The missing Checked key reads as checked.
TEST(ProjectFile, ReadingLosesOuterBlanksAndOnePairOfQuotes) {
    const Sandbox box;
    WriteAll(box.Path("p.kvx"),
             "[General]\r\nNumOfItems=1\r\n[Item0]\r\nName=  padded  \r\nDirA=\"/quoted\"\r\n"
             "DirB='x' and 'y'\r\n");
    QString error;
    QList<Profile> read;
    ASSERT_TRUE(ReadProjectFile(box.Path("p.kvx"), read, error));
    EXPECT_EQ(read, (QList<Profile>{Profile{true, "padded", "/quoted", "x' and 'y"}}));
}

// What the reader would take away is saved within quotation marks: a folder whose name ends
// in a blank must not come back as another folder.
TEST(ProjectFile, ValuesWithOuterBlanksOrQuotesComeBackWhole) {
    const Sandbox box;
    // Every value here would change under those reading rules, so the writer has to quote it; the
    // check on DirB=/plain shows that a value needing no protection stays bare.
    const QList<Profile> saved = {
        Profile{true, "  padded  ", "\"/quoted\"", "/data/trailing "},
        Profile{true, "'x' and 'y'", "\t/tab", "/plain"}};
    QString error;
    ASSERT_TRUE(WriteProjectFile(box.Path("p.kvx"), saved, error));
    QList<Profile> read;
    ASSERT_TRUE(ReadProjectFile(box.Path("p.kvx"), read, error));
    EXPECT_EQ(read, saved);
    EXPECT_TRUE(ReadAll(box.Path("p.kvx")).contains("DirB=/plain\r\n"));
}

// Saving replaces the whole file: the old [Item3], [Item4] and unrelated [Other] sections vanish,
// and the count becomes 1.
TEST(ProjectFile, SavingFewerProfilesLeavesNoOldSections) {
    const Sandbox box;
    WriteAll(box.Path("p.kvx"),
             "[General]\r\nNumOfItems=5\r\n[Item3]\r\nName=x\r\n[Item4]\r\n"
             "Name=y\r\n[Other]\r\nKey=1\r\n");
    QString error;
    ASSERT_TRUE(WriteProjectFile(box.Path("p.kvx"), {kExample[0]}, error));
    const QByteArray text = ReadAll(box.Path("p.kvx"));
    EXPECT_FALSE(text.contains("Item3"));
    EXPECT_FALSE(text.contains("Other"));
    EXPECT_TRUE(text.startsWith("[General]\r\nNumOfItems=1\r\n[Item0]\r\n"));
}

// Zero profiles still write the General section. Reading it empties a list that held kExample, so
// reading replaces the list instead of appending to it.
TEST(ProjectFile, EmptyProjectIsOnlyTheCount) {
    const Sandbox box;
    QString error;
    ASSERT_TRUE(WriteProjectFile(box.Path("p.kvx"), {}, error));
    EXPECT_EQ(ReadAll(box.Path("p.kvx")), QByteArray("[General]\r\nNumOfItems=0\r\n"));
    QList<Profile> read = kExample;
    ASSERT_TRUE(ReadProjectFile(box.Path("p.kvx"), read, error));
    EXPECT_TRUE(read.isEmpty());
}

// A row for ProjectReadTest: a test name, raw file bytes, and the profiles those bytes must read
// as.
struct ReadCase {
    const char* name;
    QByteArray text;
    QList<Profile> expected;
};
KALVEX_NAMED_CASE(ReadCase)

class ProjectReadTest : public testing::TestWithParam<ReadCase> {};

// Writes the row's bytes unchanged, then requires a successful read that yields exactly the
// expected list.
TEST_P(ProjectReadTest, ReadsByTheRules) {
    const Sandbox box;
    WriteAll(box.Path("p.kvx"), GetParam().text);
    QList<Profile> read;
    QString error;
    ASSERT_TRUE(ReadProjectFile(box.Path("p.kvx"), read, error)) << error.toStdString();
    EXPECT_EQ(read, GetParam().expected);
}

// Rules shown by the rows: only Checked=0 unchecks; section and key names ignore letter case; a
// leading UTF-8 BOM is skipped; 0x2 counts as 2; sections past the count, and Item00, are ignored;
// a negative or non-numeric item count gives an empty list and still succeeds. Patterns are placed
// by index, not file order, and lose outer blanks and quotes. A missing ExcludeN reads as empty,
// while a negative or non-numeric NumOfExcludes yields one empty pattern.
INSTANTIATE_TEST_SUITE_P(
    Table, ProjectReadTest,
    testing::Values(
        ReadCase{"missing_sections_are_checked_empty_rows",
                 "[General]\nNumOfItems=3\n[Item0]\nChecked=0\nName=A\nDirA=/a\nDirB=/b\n",
                 {P(false, "A", "/a", "/b"), P(), P()}},
        ReadCase{"checked_values",
                 "[General]\nNumOfItems=5\n[Item0]\nChecked=0\n[Item1]\nChecked=1\n[Item2]\n"
                 "Checked=2\n[Item3]\nChecked=no\n[Item4]\n",
                 {P(false), P(true), P(true), P(true), P(true)}},
        ReadCase{"names_in_other_letter_case",
                 "[general]\nnumofitems=1\n[ITEM0]\nname=x\nDIRA=/a\ndirb=/b\n",
                 {P(true, "x", "/a", "/b")}},
        ReadCase{"utf8_byte_order_mark_at_the_start",
                 "\xEF\xBB\xBF[General]\r\nNumOfItems=1\r\n[Item0]\r\nName=x\r\nDirA=/a\r\n",
                 {P(true, "x", "/a")}},
        ReadCase{"hexadecimal_count", "[General]\nNumOfItems=0x2\n", {P(), P()}},
        ReadCase{"sections_beyond_the_count_are_ignored",
                 "[General]\nNumOfItems=1\n[Item0]\nName=a\n[Item1]\nName=b\n",
                 {P(true, "a")}},
        ReadCase{"negative_count_is_empty", "[General]\nNumOfItems=-4\n[Item0]\nName=a\n", {}},
        ReadCase{"count_that_is_no_integer_is_empty", "[General]\nNumOfItems=two\n", {}},
        ReadCase{"any_text_file_is_an_empty_project", "just some notes\nabout things\n", {}},
        ReadCase{
            "leading_zero_is_not_item_zero", "[General]\nNumOfItems=1\n[Item00]\nName=x\n", {P()}},
        ReadCase{"exclude_patterns",
                 "[General]\nNumOfItems=1\n[Item0]\nName=x\nDirA=/a\nDirB=/b\nNumOfExcludes=2\n"
                 "Exclude1=*.bak\nExclude0=  \"a b \"  \n",
                 {WithExcludes({"a b ", "*.bak"})}},
        ReadCase{"exclude_keys_in_other_letter_case",
                 "[General]\nNumOfItems=1\n[Item0]\nName=x\nDirA=/a\nDirB=/b\nnumofexcludes=1\n"
                 "EXCLUDE0=*.bak\n",
                 {WithExcludes({"*.bak"})}},
        ReadCase{"patterns_beyond_the_count_are_ignored",
                 "[General]\nNumOfItems=1\n[Item0]\nName=x\nDirA=/a\nDirB=/b\nNumOfExcludes=1\n"
                 "Exclude0=a\nExclude1=b\n",
                 {WithExcludes({"a"})}},
        ReadCase{"patterns_without_a_count_are_ignored",
                 "[General]\nNumOfItems=1\n[Item0]\nName=x\nDirA=/a\nDirB=/b\nExclude0=a\n",
                 {WithExcludes({})}},
        ReadCase{"zero_patterns",
                 "[General]\nNumOfItems=1\n[Item0]\nName=x\nDirA=/a\nDirB=/b\nNumOfExcludes=0\n"
                 "Exclude0=a\n",
                 {WithExcludes({})}},
        // A pattern the file lacks reads as an empty one, which no run accepts.
        ReadCase{"missing_pattern_reads_empty",
                 "[General]\nNumOfItems=1\n[Item0]\nName=x\nDirA=/a\nDirB=/b\nNumOfExcludes=3\n"
                 "Exclude0=a\nExclude2=c\n",
                 {WithExcludes({"a", "", "c"})}},
        ReadCase{"negative_pattern_count_reads_one_empty_pattern",
                 "[General]\nNumOfItems=1\n[Item0]\nName=x\nDirA=/a\nDirB=/b\n"
                 "NumOfExcludes=-2\nExclude0=a\n",
                 {WithExcludes({""})}},
        ReadCase{"pattern_count_that_is_no_number_reads_one_empty_pattern",
                 "[General]\nNumOfItems=1\n[Item0]\nName=x\nDirA=/a\nDirB=/b\n"
                 "NumOfExcludes=many\nExclude0=a\n",
                 {WithExcludes({""})}},
        ReadCase{"pattern_count_of_a_missing_profile_section",
                 "[General]\nNumOfItems=2\n[Item0]\nName=x\nDirA=/a\nDirB=/b\n",
                 {WithExcludes({}), P()}},
        ReadCase{"byte_order_mark_in_a_pattern_is_kept",
                 "\xEF\xBB\xBF[General]\nNumOfItems=1\n[Item0]\nName=x\nDirA=/a\nDirB=/b\n"
                 "NumOfExcludes=1\nExclude0=\xEF\xBB\xBF*.tmp\n",
                 {WithExcludes({QChar(0xFEFF) + QStringLiteral("*.tmp")})}}),
    kCaseName);

// Four refused inputs: binary bytes, an item count too large, a pattern count too large, and a
// missing file. Each must fail, name the path and a reason, and leave the caller's list equal to
// kExample.
TEST(ProjectFile, RefusesWhatIsNoProjectAndKeepsTheCallersList) {
    const Sandbox box;
    // The literal is split so that \x7f does not absorb the following E as a hex digit, and the
    // length 30 is given because the bytes contain NULs that would otherwise end the array early.
    WriteAll(box.Path("binary.kvx"), QByteArray("\x7f"
                                                "ELF\0\0\x01[General]\nNumOfItems=1\n",
                                                30));
    // 2147483647 is the largest 32-bit int. The expected error says the file claims more items
    // than the reader accepts.
    WriteAll(box.Path("huge.kvx"), "[General]\r\nNumOfItems=2147483647\r\n");
    // The expected error names the profile by its Name, "Docs", alongside the path.
    WriteAll(box.Path("patterns.kvx"),
             "[General]\r\nNumOfItems=1\r\n[Item0]\r\nName=Docs\r\nNumOfExcludes=2147483647\r\n");
    struct Case {
        QString file;
        QString reason;
    };
    for (const Case& c : {Case{"binary.kvx", "not a text file"}, Case{"huge.kvx", "claims"},
                          Case{"patterns.kvx", "\"Docs\" claims more exclude patterns"},
                          Case{"missing.kvx", "No such file"}}) {
        QList<Profile> profiles = kExample;
        QString error;
        EXPECT_FALSE(ReadProjectFile(box.Path(c.file), profiles, error)) << c.file.toStdString();
        EXPECT_TRUE(error.contains(box.Path(c.file))) << error.toStdString();
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_EQ(profiles, kExample);
    }
}

// 8 << 20 is 8,388,608 bytes per line. The read still succeeds, Name comes back as its first 2047
// characters, and the long unknown Junk line causes no failure.
TEST(ProjectFile, LinesOfMegabytesAreReadAndCut) {
    const Sandbox box;
    WriteAll(box.Path("p.kvx"),
             "[General]\r\nNumOfItems=1\r\n[Item0]\r\nName=" + QByteArray(8 << 20, 'n') +
                 "\r\nJunk=" + QByteArray(8 << 20, 'j') + "\r\n");
    QList<Profile> read;
    QString error;
    ASSERT_TRUE(ReadProjectFile(box.Path("p.kvx"), read, error));
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].Name, QString(2047, u'n'));
}

// A row for ProjectCutTest: the key given a long value, that value's length in bytes, and the
// MayBeCut value expected for Item0.
struct CutCase {
    const char* name;
    const char* key;
    int bytes;
    bool mayBeCut;
};
KALVEX_NAMED_CASE(CutCase)

class ProjectCutTest : public testing::TestWithParam<CutCase> {};

TEST_P(ProjectCutTest, ValueThatFillsTheBufferMarksItsProfile) {
    const Sandbox box;
    // The value is a slash plus bytes - 1 letters, so its length equals bytes exactly. Item0
    // declares two patterns, so Exclude1 is within the count and Exclude2 is not.
    WriteAll(box.Path("p.kvx"),
             "[General]\r\nNumOfItems=2\r\n[Item0]\r\nNumOfExcludes=2\r\nExclude0=*.tmp\r\n" +
                 QByteArray(GetParam().key) + "=/" + QByteArray(GetParam().bytes - 1, 'v') +
                 "\r\n[Item1]\r\nName=next\r\n");
    QList<Profile> read;
    QString error;
    ASSERT_TRUE(ReadProjectFile(box.Path("p.kvx"), read, error));
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].MayBeCut, GetParam().mayBeCut);
    EXPECT_FALSE(read[1].MayBeCut);
}

// A 2047-byte value sets MayBeCut and a 2046-byte one does not. Only Name, DirA, DirB and patterns
// within the count set it; Exclude2 and an unknown key do not. Item1 must stay unmarked, so the
// flag does not carry over to the next profile.
INSTANTIATE_TEST_SUITE_P(
    Table, ProjectCutTest,
    testing::Values(CutCase{"long_directory_a", "DirA", 3000, true},
                    CutCase{"long_directory_b", "DirB", 3000, true},
                    CutCase{"long_name", "Name", 3000, true},
                    CutCase{"exactly_the_buffer", "DirA", 2047, true},
                    CutCase{"one_byte_short", "DirA", 2046, false},
                    CutCase{"long_pattern", "Exclude1", 3000, true},
                    CutCase{"pattern_of_exactly_the_buffer", "Exclude1", 2047, true},
                    CutCase{"pattern_one_byte_short", "Exclude1", 2046, false},
                    CutCase{"pattern_beyond_the_count", "Exclude2", 3000, false},
                    CutCase{"other_key", "Notes", 3000, false}),
    kCaseName);

// Mode 0444 makes the file read-only, so the save fails; the error names the path, and the old
// "old" content must survive untouched.
TEST(ProjectFile, FailedSaveNamesTheFileAndKeepsTheOldOne) {
    const Sandbox box;
    WriteAll(box.Path("ro.kvx"), "old");
    ::chmod(box.NativePath("ro.kvx").constData(), 0444);
    QString error;
    EXPECT_FALSE(WriteProjectFile(box.Path("ro.kvx"), kExample, error));
    EXPECT_TRUE(error.contains(box.Path("ro.kvx"))) << error.toStdString();
    EXPECT_EQ(ReadAll(box.Path("ro.kvx")), QByteArray("old"));

    // A missing parent folder must also fail, and the error must name the path as given.
    EXPECT_FALSE(WriteProjectFile(box.Path("no/such/folder/p.kvx"), kExample, error));
    EXPECT_TRUE(error.contains("no/such/folder/p.kvx")) << error.toStdString();
}

// A newline inside a value would add a line of its own, here a forged NumOfItems, so the writer
// refuses the whole save, leaves the old file, and mentions a line break. Both \n and \r are tried
// inside an exclude pattern.
TEST(ProjectFile, LineBreakInAValueIsRefusedRatherThanWrittenAsANewLine) {
    const Sandbox box;
    WriteAll(box.Path("p.kvx"), "old");
    QString error;
    EXPECT_FALSE(WriteProjectFile(box.Path("p.kvx"),
                                  {Profile{true, "x", "/a\nNumOfItems=99", "/b"}}, error));
    EXPECT_EQ(ReadAll(box.Path("p.kvx")), QByteArray("old"));
    for (const char* lineEnd : {"\n", "\r"}) {
        EXPECT_FALSE(WriteProjectFile(
            box.Path("p.kvx"), {WithExcludes({"*.tmp", QStringLiteral("a%1[Item5]").arg(lineEnd)})},
            error));
        EXPECT_TRUE(error.contains("line break")) << error.toStdString();
        EXPECT_EQ(ReadAll(box.Path("p.kvx")), QByteArray("old"));
    }
}

}  // namespace
}  // namespace test
}  // namespace kalvex
