// The exclude patterns of a profile: which entries of a walk they leave out, level by level,
// in memory.
#include "engine/ExcludeFilter.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

namespace kalvex::test {
namespace {

// One row of a match table: the patterns are compiled with letterCase, the level is made for the
// prefix in level, and that level is asked about entry. excludedBy holds the text of the pattern
// the filter should name, or null when the entry must be kept. In, Folder and IgnoringCase each
// return a changed copy, so a row is built from Out or Kept and then chained, as in
// Out(...).In("web\\app\\").Folder().
struct MatchCase {
    const char* name;
    QStringList patterns;
    QByteArray level;  // the level's prefix: "" at the root, else "a\b\"
    // Kept as bytes, not QString, so names that are no UTF-8, such as "\xff.c", reach the filter
    // exactly as given.
    QByteArray entry;  // raw bytes
    bool folder = false;
    LetterCase letterCase = LetterCase::Exact;
    // Compared by text with the pattern the filter returns, so for "*.o" listed before "a.o" it
    // must be "*.o" and not merely some pattern.
    const char* excludedBy = nullptr;  // the pattern that leaves it out; null: none

    // Copies the whole row and swaps only the prefix. The prefix uses backslashes and ends with
    // one, while the patterns use slashes.
    MatchCase In(const char* prefix) const {
        MatchCase c = *this;
        c.level = prefix;
        return c;
    }
    MatchCase Folder() const {
        MatchCase c = *this;
        c.folder = true;
        return c;
    }
    MatchCase IgnoringCase() const {
        MatchCase c = *this;
        c.letterCase = LetterCase::Ignored;
        return c;
    }
};
KALVEX_NAMED_CASE(MatchCase)

MatchCase Out(const char* name, QStringList patterns, const char* entry, const char* by) {
    // Fields in declaration order: the level is empty, which is the root; the entry is a file;
    // letter case is exact. Kept below differs only in a null excludedBy.
    return {name, std::move(patterns), {}, entry, false, LetterCase::Exact, by};
}
MatchCase Kept(const char* name, QStringList patterns, const char* entry) {
    return {name, std::move(patterns), {}, entry, false, LetterCase::Exact, nullptr};
}

// One test body serves both tables below, Names and Paths, each instantiated from its own list of
// rows.
class ExcludeMatchTest : public testing::TestWithParam<MatchCase> {};

// Compiles the row's patterns and asks a single level about a single entry. Every row is expected
// to compile; refused patterns are covered by ExcludeRefusalTest.
TEST_P(ExcludeMatchTest, LeavesOutWhatThePatternsName) {
    const MatchCase& c = GetParam();
    QString error;
    const std::optional<ExcludeFilter> filter =
        ExcludeFilter::Compile(c.patterns, c.letterCase, &error);
    // A failed compile stops the row here and prints the reason the filter gave.
    ASSERT_TRUE(filter) << error.toStdString();
    // The result is a pointer to the text of the first pattern in the list that leaves the entry
    // out, or null when the entry is kept.
    const QString* by = filter->ForLevel(c.level).Excludes(c.entry, c.folder);
    if (c.excludedBy == nullptr) {
        // The streamed text is built only when the check fails, that is only when by is not null.
        EXPECT_EQ(by, nullptr) << "left out by " << by->toStdString();
    } else {
        // ASSERT rather than EXPECT, so the test stops before the null pointer is dereferenced on
        // the next line.
        ASSERT_NE(by, nullptr);
        EXPECT_EQ(*by, QString::fromUtf8(c.excludedBy));
    }
}

// Rows about single names. A question mark takes one UTF-8 character, so the two bytes "\xc3\xa9"
// count as one. It also takes one byte that is no UTF-8, but never two such bytes. Letters fold
// one to one when case is ignored. A pattern ending in "/" takes only folders. A folder-only
// pattern is passed over for a file, so the next pattern in the list can match instead.
INSTANTIATE_TEST_SUITE_P(
    Names, ExcludeMatchTest,
    testing::Values(
        Out("literal_name", {"Thumbs.db"}, "Thumbs.db", "Thumbs.db"),
        Out("literal_name_at_any_depth", {"Thumbs.db"}, "Thumbs.db", "Thumbs.db").In("a\\b\\"),
        Kept("literal_is_the_whole_name", {"Thumbs.db"}, "Thumbs.db.old"),
        Kept("literal_in_another_case", {"Thumbs.db"}, "thumbs.DB"),
        Out("literal_in_another_case_where_case_folds", {"Thumbs.db"}, "thumbs.DB", "Thumbs.db")
            .IgnoringCase(),
        Out("suffix", {"*.tmp"}, "report.tmp", "*.tmp").In("x\\"),
        Out("star_may_be_empty", {"*.tmp"}, ".tmp", "*.tmp"),
        Kept("suffix_in_the_middle", {"*.tmp"}, "a.tmp.txt"),
        Kept("suffix_in_another_case", {"*.tmp"}, "A.TMP"),
        Out("suffix_in_another_case_where_case_folds", {"*.tmp"}, "A.TMP", "*.tmp").IgnoringCase(),
        Out("prefix", {"~$*"}, "~$Budget.xlsx", "~$*"),
        Out("editor_swap_file", {".*.swp"}, ".notes.txt.swp", ".*.swp"),
        Kept("swap_pattern_needs_the_dot", {".*.swp"}, "notes.swp"),
        Out("lock_file", {".~lock.*#"}, ".~lock.report.odt#", ".~lock.*#"),
        Out("backup_file", {"*~"}, "notes.txt~", "*~"), Out("star_alone", {"*"}, "anything", "*"),
        Out("two_stars_alone", {"**"}, "anything", "**").In("deep\\er\\"),
        Out("question_mark_one_character", {"?.c"}, "a.c", "?.c"),
        Kept("question_mark_not_two", {"?.c"}, "ab.c"),
        Kept("question_mark_not_none", {"?.c"}, ".c"),
        Out("question_mark_one_utf8_character", {"?.c"}, "\xc3\xa9.c", "?.c"),
        Out("question_mark_one_byte_that_is_no_utf8", {"?.c"}, "\xff.c", "?.c"),
        Kept("question_mark_not_two_bytes_that_are_no_utf8", {"?.c"}, "\xff\xfe.c"),
        Out("question_mark_one_character_beyond_the_bmp", {"?.c"}, "\xf0\x9f\x98\x80.c", "?.c"),
        Out("class", {"[abc].o"}, "b.o", "[abc].o"),
        Kept("class_without_the_letter", {"[abc].o"}, "d.o"),
        Out("range", {"v[0-9]"}, "v7", "v[0-9]"), Kept("range_without_it", {"v[0-9]"}, "vx"),
        Out("negated_with_bang", {"[!a]x"}, "bx", "[!a]x"),
        Kept("negated_with_bang_excludes_its_member", {"[!a]x"}, "ax"),
        Out("negated_with_caret", {"[^a]x"}, "bx", "[^a]x"),
        Out("negated_takes_a_byte_that_is_no_utf8", {"[!a]x"}, "\xffx", "[!a]x"),
        Kept("class_takes_no_byte_that_is_no_utf8", {"[\xc3\xbf]x"}, "\xffx"),
        Out("class_takes_non_ascii", {"[\xc3\xa4\xc3\xb6]"}, "\xc3\xb6", "[\xc3\xa4\xc3\xb6]"),
        Out("bracket_first_is_a_member", {"[]]x"}, "]x", "[]]x"),
        Out("bracket_first_after_negation", {"[!]]x"}, "ax", "[!]]x"),
        Kept("bracket_first_after_negation_is_excluded", {"[!]]x"}, "]x"),
        Out("dash_last_is_a_member", {"[a-]"}, "-", "[a-]"),
        Out("class_in_another_case_where_case_folds", {"[a-c].txt"}, "B.TXT", "[a-c].txt")
            .IgnoringCase(),
        Kept("class_in_another_case", {"[a-c].txt"}, "B.txt"),
        Out("class_of_a_capital_takes_its_small_letter", {"[\u0178]"}, "\xc3\xbf", "[\u0178]")
            .IgnoringCase(),
        Out("class_of_a_small_letter_takes_its_capital", {"[\u00ff]"}, "\xc5\xb8", "[\u00ff]")
            .IgnoringCase(),
        Kept("class_of_a_capital_in_another_case", {"[\u0178]"}, "\xc3\xbf"),
        Out("wide_class_where_case_folds", {"[\u0100-\uffff]x"}, "\xc3\xbfX", "[\u0100-\uffff]x")
            .IgnoringCase(),
        Out("escaped_bracket", {"\\[x]"}, "[x]", "\\[x]"),
        Out("bracket_in_a_class", {"[[]x]"}, "[x]", "[[]x]"),
        Out("escaped_star", {"a\\*"}, "a*", "a\\*"),
        Kept("escaped_star_is_no_wildcard", {"a\\*"}, "ab"),
        Out("escaped_question_mark", {"a\\?"}, "a?", "a\\?"),
        Kept("escaped_question_mark_is_no_wildcard", {"a\\?"}, "ab"),
        Out("escaped_backslash", {"a\\\\b"}, "a\\b", "a\\\\b"),
        Out("name_with_blanks", {"My Documents"}, "My Documents", "My Documents"),
        Out("escaped_blank_at_the_end", {"draft\\ "}, "draft ", "draft\\ "),
        Kept("escaped_blank_is_needed", {"draft\\ "}, "draft"),
        Out("wildcards_around_blanks", {"* copy*"}, "notes copy 2.txt", "* copy*"),
        Out("non_ascii_literal",
            {"\xc3\x9c"
             "ber"},
            "\xc3\x9c"
            "ber",
            "\xc3\x9c"
            "ber"),
        Out("non_ascii_where_case_folds",
            {"\xc3\xbc"
             "ber*"},
            "\xc3\x9c"
            "BER.TXT",
            "\xc3\xbc"
            "ber*")
            .IgnoringCase(),
        Kept("non_ascii_in_another_case",
             {"\xc3\xbc"
              "ber*"},
             "\xc3\x9c"
             "BER.TXT"),
        // Letters fold one to one, as the pair's names do: "ß" is no "SS".
        Kept("sharp_s_is_no_double_s",
             {"stra\xc3\x9f"
              "e"},
             "STRASSE")
            .IgnoringCase(),
        Out("sharp_s_stays",
            {"stra\xc3\x9f"
             "e"},
            "STRA\xc3\x9f"
            "E",
            "stra\xc3\x9f"
            "e")
            .IgnoringCase(),
        Out("name_that_is_no_utf8", {"*.bin"}, "\xff\xfe.bin", "*.bin"),
        Kept("name_that_is_no_utf8_is_no_replacement_character", {"\xef\xbf\xbd"}, "\xff"),
        Out("folders_only_takes_a_folder", {"build/"}, "build", "build/").Folder(),
        Kept("folders_only_leaves_a_file", {"build/"}, "build"),
        Out("folders_only_at_any_depth", {"node_modules/"}, "node_modules", "node_modules/")
            .In("web\\app\\")
            .Folder(),
        Out("name_pattern_takes_a_folder_too", {"build"}, "build", "build").Folder(),
        Out("first_pattern_in_the_list_wins", {"*.o", "a.o"}, "a.o", "*.o"),
        Out("first_pattern_in_the_list_wins_other_way", {"a.o", "*.o"}, "a.o", "a.o"),
        Out("later_pattern_when_the_first_is_for_folders", {"a.o/", "*.o"}, "a.o", "*.o")),
    kCaseName);

INSTANTIATE_TEST_SUITE_P(
    Paths, ExcludeMatchTest,
    testing::Values(
        Out("anchored_by_a_leading_slash", {"/build"}, "build", "/build"),
        Kept("anchored_not_deeper", {"/build"}, "build").In("src\\"),
        Out("slash_inside_anchors", {"src/gen"}, "gen", "src/gen").In("src\\"),
        Kept("slash_inside_anchors_at_the_root", {"src/gen"}, "gen").In("lib\\src\\"),
        Kept("slash_inside_is_not_the_name", {"src/gen"}, "gen"),
        Out("star_within_a_level", {"docs/*.txt"}, "a.txt", "docs/*.txt").In("docs\\"),
        Kept("star_does_not_cross_a_slash", {"docs/*.txt"}, "a.txt").In("docs\\old\\"),
        Out("star_in_a_folder_name", {"d*/x"}, "x", "d*/x").In("docs\\"),
        Out("two_stars_between", {"a/**/b"}, "b", "a/**/b").In("a\\x\\y\\"),
        Out("two_stars_between_no_folder", {"a/**/b"}, "b", "a/**/b").In("a\\"),
        Kept("two_stars_between_take_whole_names", {"a/**/b"}, "xb").In("a\\"),
        Out("two_stars_twice_between_no_folder", {"a/**/**/b"}, "b", "a/**/**/b").In("a\\"),
        Out("two_stars_twice_between", {"a/**/**/b"}, "b", "a/**/**/b").In("a\\x\\y\\"),
        Kept("two_stars_between_anchored", {"a/**/b"}, "b").In("c\\a\\"),
        Out("two_stars_at_the_start", {"**/cache/"}, "cache", "**/cache/").In("x\\y\\").Folder(),
        Out("two_stars_at_the_start_at_the_root", {"**/cache"}, "cache", "**/cache"),
        Out("two_stars_at_the_start_before_a_path", {"**/a/b"}, "b", "**/a/b").In("x\\a\\"),
        Out("two_stars_at_the_start_before_a_path_at_the_root", {"**/a/b"}, "b", "**/a/b")
            .In("a\\"),
        Kept("two_stars_at_the_start_before_a_path_whole", {"**/a/b"}, "b").In("xa\\"),
        Out("two_stars_at_the_end", {"out/**"}, "f", "out/**").In("out\\"),
        Out("two_stars_at_the_end_deep", {"out/**"}, "f", "out/**").In("out\\x\\y\\"),
        Kept("two_stars_at_the_end_not_the_folder", {"out/**"}, "out").Folder(),
        Out("two_stars_inside_a_name_cross_slashes", {"d/x**y"}, "y", "d/x**y").In("d\\x\\q\\"),
        Out("two_stars_inside_after_two_stars_cross_slashes", {"**/b**"}, "aa", "**/b**")
            .In("x\\b\\"),
        Out("four_stars_are_two", {"****/c"}, "c", "****/c").In("x\\y\\"),
        Out("two_stars_then_a_suffix", {"src/**/*.o"}, "m.o", "src/**/*.o").In("src\\a\\b\\"),
        Kept("two_stars_then_a_suffix_elsewhere", {"src/**/*.o"}, "m.o").In("lib\\a\\"),
        Out("anchored_folders_only", {"/tmp/"}, "tmp", "/tmp/").Folder(),
        Kept("anchored_folders_only_leaves_a_file", {"/tmp/"}, "tmp"),
        Out("anchored_where_case_folds", {"Src/Gen"}, "GEN", "Src/Gen").In("src\\").IgnoringCase(),
        Kept("anchored_in_another_case", {"Src/Gen"}, "Gen").In("src\\"),
        Out("anchored_with_a_class", {"v[0-9]/bin"}, "bin", "v[0-9]/bin").In("v2\\"),
        Out("anchored_through_a_name_that_is_no_utf8", {"?/x"}, "x", "?/x").In("\xff\\"),
        Out("anchored_before_a_name_pattern_in_the_list", {"/a.o", "*.o"}, "a.o", "/a.o"),
        Out("name_pattern_before_an_anchored_one", {"*.o", "/a.o"}, "a.o", "*.o"),
        Out("anchored_reaches_only_its_level", {"/x/a.o", "*.c"}, "a.c", "*.c").In("x\\")),
    kCaseName);

// ExcludesPath checks every folder along the path. The last element is a folder only when the flag
// says so, and the answer is the pattern that left out the first excluded element.
TEST(ExcludeFilter, PathIsLeftOutWithTheFolderItLiesIn) {
    const std::optional<ExcludeFilter> filter =
        ExcludeFilter::Compile({"/build/", "*.log"}, LetterCase::Exact, nullptr);
    ASSERT_TRUE(filter);
    // The root folder build is out by "/build/", and that is enough to leave out everything
    // beneath it.
    EXPECT_EQ(*filter->ExcludesPath("build\\x\\main.c", false), "/build/");
    // "*.log" matches a folder as well, so the folder a.log takes b with it.
    EXPECT_EQ(*filter->ExcludesPath("src\\a.log\\b", false), "*.log");
    // "/build/" is anchored at the root, so a build folder under src does not match it.
    EXPECT_EQ(filter->ExcludesPath("src\\build\\main.c", false), nullptr);
    // With the flag false the last element is a file, and "/build/" takes only folders.
    EXPECT_EQ(filter->ExcludesPath("build", false), nullptr);
    EXPECT_EQ(*filter->ExcludesPath("build", true), "/build/");
}

// An empty list still compiles to a filter. It reports itself empty, and every level it makes
// keeps every entry, folders included.
TEST(ExcludeFilter, EmptyListLeavesOutNothing) {
    const std::optional<ExcludeFilter> filter =
        ExcludeFilter::Compile({}, LetterCase::Ignored, nullptr);
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->IsEmpty());
    EXPECT_EQ(filter->ForLevel("a\\").Excludes("b", true), nullptr);
}

// why is a fragment expected somewhere in the error message, not the whole message.
struct RefusalCase {
    const char* name;
    QString pattern;
    const char* why;
};
KALVEX_NAMED_CASE(RefusalCase)

class ExcludeRefusalTest : public testing::TestWithParam<RefusalCase> {};

// The bad pattern comes after the valid "*.tmp", and each letter case is tried. The message must
// begin with the bad pattern in quotes, so the error names the pattern that failed and not the one
// before it.
TEST_P(ExcludeRefusalTest, RefusesWithThePatternAndWhy) {
    const RefusalCase& c = GetParam();
    for (const LetterCase letterCase : {LetterCase::Exact, LetterCase::Ignored}) {
        QString error;
        EXPECT_FALSE(ExcludeFilter::Compile({"*.tmp", c.pattern}, letterCase, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("The pattern \"%1\" ").arg(c.pattern)))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.why))) << error.toStdString();
    }
}

// "[]" and "[!]" count as unclosed, because a ] at the start of a class is a member and needs a
// second ] to close it. "[+-0]" is refused because the ASCII range from 0x2B to 0x30 takes in "/"
// at 0x2F. Dot names are refused even when escaped. Blanks are checked at both ends, and a tab
// counts as a blank.
INSTANTIATE_TEST_SUITE_P(
    Table, ExcludeRefusalTest,
    testing::Values(RefusalCase{"empty", "", "is empty"},
                    RefusalCase{"unclosed_class", "[abc", "without its ]"},
                    RefusalCase{"unclosed_class_of_a_bracket", "[]", "without its ]"},
                    RefusalCase{"unclosed_negated_class", "[!]", "without its ]"},
                    RefusalCase{"escape_at_the_end_of_a_class", "[a\\", "without its ]"},
                    RefusalCase{"lone_backslash_at_the_end", "abc\\", "takes no character"},
                    RefusalCase{"empty_folder_name", "a//b", "//"},
                    RefusalCase{"only_slashes", "//", "names no entry"},
                    RefusalCase{"only_a_slash", "/", "names no entry"},
                    RefusalCase{"dot", ".", ". or .."}, RefusalCase{"dot_dot", "..", ". or .."},
                    RefusalCase{"dot_folder", "./a", ". or .."},
                    RefusalCase{"dot_dot_folder", "a/../b", ". or .."},
                    RefusalCase{"escaped_dots", "a/\\.\\./b", ". or .."},
                    RefusalCase{"reversed_range", "[z-a]", "z-a"},
                    RefusalCase{"slash_in_a_class", "[a/b]", "/ in a class"},
                    RefusalCase{"slash_in_a_range", "[+-0]", "/ in a class"},
                    RefusalCase{"escaped_slash", "a\\/b", "\\/"},
                    RefusalCase{"named_class", "[[:alpha:]]", "[:alpha:]"},
                    RefusalCase{"leading_blank", " a", "begins with a blank"},
                    RefusalCase{"trailing_blank", "*.tmp ", "ends with a blank"},
                    RefusalCase{"trailing_tab", "a\t", "ends with a blank"},
                    RefusalCase{"line_break", "a\nb", "line break"},
                    RefusalCase{"null_character", QString(QChar(0)) + "a", "null character"}),
    kCaseName);

// Compiling stops at the first refused pattern. The error quotes "[one" and says nothing of
// "[two", which comes after it.
TEST(ExcludeFilter, RefusalNamesTheFirstBadPattern) {
    QString error;
    EXPECT_FALSE(ExcludeFilter::Compile({"ok", "[one", "[two"}, LetterCase::Exact, &error));
    EXPECT_TRUE(error.contains("\"[one\"")) << error.toStdString();
    EXPECT_FALSE(error.contains("[two")) << error.toStdString();
}

// A filter moved or copied keeps its patterns for the levels made from it.
TEST(ExcludeFilter, LevelsOutliveMovesOfTheFilter) {
    // Built with one anchored pattern and one name pattern, so the check below covers both kinds.
    std::optional<ExcludeFilter> filter =
        ExcludeFilter::Compile({"/a/b", "*.o"}, LetterCase::Exact, nullptr);
    ASSERT_TRUE(filter);
    // Moving the filter out and then resetting the optional destroys the moved-from object before
    // any level is made.
    const ExcludeFilter moved = std::move(*filter);
    filter.reset();
    // At prefix "a\\", "/a/b" matches the entry b, and "*.o" matches at any depth. Both answers
    // must still come from the moved filter.
    const ExcludeFilter::Level level = moved.ForLevel("a\\");
    EXPECT_EQ(*level.Excludes("b", false), "/a/b");
    EXPECT_EQ(*level.Excludes("x.o", false), "*.o");
}

}  // namespace
}  // namespace kalvex::test
