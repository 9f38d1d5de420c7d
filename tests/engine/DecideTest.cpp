// What a pass decides for one entry, from the listings of both sides and the previous log
// alone: the file and folder tables, in memory, without a disk or a thread.
#include "engine/Decide.h"

#include "TestEnvironment.h"

#include "platform/TempName.h"

#include <gtest/gtest.h>

namespace kalvex {
namespace {

using platform::EntryKind;
using Action = Step::Action;

// 2024-03-05 10:20:30 as a packed time; one unit is two seconds, a minute is 1 << 5.
constexpr platform::PackedTime kT = 0x5865528F;
// The packed time does not count seconds straight across a minute: kT + 14 is 10:20:58 and lies
// three units below this value, not one, which the two cases across a minute rely on.
constexpr platform::PackedTime kNextMinute = 0x586552A0;  // 10:21:00

// One side's listing of the entry, as Decide sees it: its kind and packed time. It defaults to a
// missing entry with time zero.
struct Side {
    EntryKind kind = EntryKind::Missing;
    platform::PackedTime packed = 0;
};
constexpr Side kNone{};
// The time defaults to kT, so File() on both sides gives equal times and the row's default
// expectation of nothing to do holds.
constexpr Side File(platform::PackedTime packed = kT) {
    return {EntryKind::File, packed};
}
// A folder's time stays zero; no folder case varies it.
constexpr Side kFolder{EntryKind::Folder, 0};

// One row of the tables. The defaults describe an entry equal on both sides with nothing to do,
// mark "=", image 1 and the same-time reason, so a row that names only the entry and its two sides
// expects exactly that.
struct DecideCase {
    const char* name;
    const char* entry;  // the source side's name
    Side source;
    Side target;
    // In the second pass the source side is B and the target A, which turns the marks ">>" into
    // "<<" and "X-" into "-X", and makes a newer source read "B newer".
    bool secondPass = false;
    // Turned into CRLF-separated lines before parsing, so "d|d\\f" becomes the two lines "d" and
    // "d\\f".
    const char* log = "";  // the previous log, "|" between its lines
    // The path of the entry's level, ending in a backslash, such as "a\\b\\"; an empty prefix is
    // the root.
    const char* prefix = "";
    bool clash = false;
    // Used both for parsing the log and for compiling the patterns, so a case-ignoring row folds
    // in both.
    LetterCase letterCase = LetterCase::Exact;
    // Set when the entry's level is the top of a drive, where a ".Trash-0" folder is ignored;
    // elsewhere the same name is copied.
    bool trashAtTop = false;
    // Mapped to a change time of 2000 ns, after the last run's end at 1000; false maps to 500,
    // before it.
    bool sourceChanged = false;  // since the end of the last run
    bool targetChanged = false;
    // False passes an end time of 0 to Decide; the changed-under-a-log-without-an-end case then
    // expects the listed file to be trashed despite its change at 2000.
    bool endKnown = true;       // the previous log says when its run ended
    // An empty string compiles no patterns and passes no level matcher to Decide at all.
    const char* excludes = "";  // the profile's patterns, "|" between them
    Action action = Action::Nothing;
    const char* mark = "=";
    // In these tables 1 is a file, 0 a folder, and a trashed file or folder shows 3 or 2.
    int image = 1;
    // Checked only when the step is neither Ignore nor TrashLeftover, or when its reason is
    // Excluded.
    const char* reason = "the same time on both sides";
    bool conflict = false;

    // The circumstances beyond both sides' entries.
    DecideCase Second() const {
        // Each builder is const and returns a changed copy through With, so a row chains from a
        // braced temporary without touching it.
        return With([](DecideCase& c) { c.secondPass = true; });
    }
    DecideCase Log(const char* lines) const {
        return With([lines](DecideCase& c) { c.log = lines; });
    }
    DecideCase In(const char* levelPrefix) const {
        return With([levelPrefix](DecideCase& c) { c.prefix = levelPrefix; });
    }
    DecideCase Clash() const {
        return With([](DecideCase& c) { c.clash = true; });
    }
    DecideCase IgnoringCase() const {
        return With([](DecideCase& c) { c.letterCase = LetterCase::Ignored; });
    }
    DecideCase AtTheTop() const {
        return With([](DecideCase& c) { c.trashAtTop = true; });
    }
    // Both flags are set at once; true means the side changed after the last run ended, false
    // before it.
    DecideCase Changed(bool source, bool target) const {
        return With([=](DecideCase& c) {
            c.sourceChanged = source;
            c.targetChanged = target;
        });
    }
    DecideCase EndUnknown() const {
        return With([](DecideCase& c) { c.endKnown = false; });
    }
    DecideCase Excluding(const char* patterns) const {
        return With([patterns](DecideCase& c) { c.excludes = patterns; });
    }
    DecideCase Conflict() const {
        return With([](DecideCase& c) { c.conflict = true; });
    }
    // What the pass must decide: the action, the row's mark and image, and the reason.
    DecideCase Is(Action expected, const char* rowMark = "=", int rowImage = 1,
                  const char* why = "") const {
        // The reason defaults to empty, so a row that leaves it out expects an empty reason text,
        // unless the step is one whose reason goes unchecked.
        return With([=](DecideCase& c) {
            c.action = expected;
            c.mark = rowMark;
            c.image = rowImage;
            c.reason = why;
        });
    }

private:
    // Copies the row, lets the lambda change the copy and returns it; the builders above are all
    // written through it.
    template <typename Change>
    DecideCase With(Change change) const {
        DecideCase changed = *this;
        change(changed);
        return changed;
    }
};
KALVEX_NAMED_CASE(DecideCase)

class DecideTest : public testing::TestWithParam<DecideCase> {};

// Builds one level entry from the row, parses the row's log, compiles its patterns, takes the
// matcher for the row's level, runs Decide once and checks the conflict flag, action, mark, image
// and reason.
TEST_P(DecideTest, DecidesAsTheTablesSay) {
    const DecideCase& row = GetParam();
    LevelEntry entry;
    entry.name = row.entry;
    // The third member of each side is left empty; only the change times are set after it.
    entry.source = {row.source.kind, row.source.packed, {}};
    entry.target = {row.target.kind, row.target.packed, {}};
    // The last run ended at 1000 ns; a change is at 2000, before it at 500.
    entry.source.changed = row.sourceChanged ? 2000 : 500;
    entry.target.changed = row.targetChanged ? 2000 : 500;
    entry.clash = row.clash;
    LogList log;
    // The log is parsed with the row's letter case, so "DOCS\\README.TXT" matches
    // "Docs\\Readme.txt" only when case is ignored.
    log.Parse(QByteArray(row.log).replace('|', "\r\n"), row.letterCase);
    // SkipEmptyParts makes an empty excludes string give an empty list rather than one empty
    // pattern.
    const QStringList patterns = QString::fromUtf8(row.excludes).split(u'|', Qt::SkipEmptyParts);
    // Compiled even with no patterns, so the assertion below also covers the empty list; a failed
    // compile stops the row.
    const std::optional<ExcludeFilter> filter =
        ExcludeFilter::Compile(patterns, row.letterCase, nullptr);
    ASSERT_TRUE(filter);
    // The matcher is kept in a local so the pointer handed to Decide stays valid for the whole
    // call.
    const ExcludeFilter::Level level = filter->ForLevel(row.prefix);
    // The options are, in order: the second pass, the trash at the top, the log, the last run's
    // end (1000 or 0) and the level matcher, or nullptr when the row has no patterns.
    const Step step = Decide(entry, row.prefix,
                             {row.secondPass, row.trashAtTop, log, row.endKnown ? 1000 : 0,
                              patterns.isEmpty() ? nullptr : &level});
    EXPECT_EQ(step.conflict, row.conflict);
    EXPECT_EQ(static_cast<int>(step.action), static_cast<int>(row.action));
    EXPECT_EQ(step.Mark(), QString::fromLatin1(row.mark));
    // A step without a row has no image to compare.
    if (step.HasRow()) {
        EXPECT_EQ(step.ImageIndex(), row.image);
    }
    // Ignore and TrashLeftover steps are checked for their reason only when a pattern excluded the
    // entry.
    if ((step.action != Action::Ignore && step.action != Action::TrashLeftover) ||
        step.reason == Step::Reason::Excluded) {
        EXPECT_EQ(step.ReasonText(), QString::fromLatin1(row.reason));
    }
}

// Reason texts shared by several rows of both tables.
const char* const kNew = "not in the previous log";
const char* const kGoneFromB = "deleted on B since the last run";
const char* const kGoneFromA = "deleted on A since the last run";
const char* const kKinds = "not the same kind of entry on both sides";
const char* const kByTmp = "left out by the pattern \"*.tmp\"";
const char* const kChangedInA = "deleted on B, but changed on A since the last run";
const char* const kChangedInB = "deleted on A, but changed on B since the last run";
const char* const kOddName = "a name that holds a backslash or a line break";

// The file table. Times within four units count as the same; five units, ten seconds, already make
// one side newer, as the first rows and the five-units rows show.
INSTANTIATE_TEST_SUITE_P(
    Files, DecideTest,
    testing::Values(
        DecideCase{"four_units_apart_are_the_same", "f", File(kT), File(kT + 4)},
        DecideCase{"excluded_new_file_is_left_out", "x.tmp", File(), kNone}.Excluding("*.tmp").Is(
            Action::Ignore, "=", 1, kByTmp),
        DecideCase{"excluded_listed_file_is_not_deleted", "x.tmp", File(), kNone}
            .Log("x.tmp")
            .Excluding("*.tmp")
            .Is(Action::Ignore, "=", 1, kByTmp),
        DecideCase{"excluded_listed_file_is_not_deleted_in_the_second_pass", "x.tmp", File(), kNone}
            .Second()
            .Log("x.tmp")
            .Excluding("*.tmp")
            .Is(Action::Ignore, "=", 1, kByTmp),
        DecideCase{"excluded_newer_file_replaces_nothing", "x.tmp", File(kT + 9), File(kT)}
            .Excluding("*.tmp")
            .Is(Action::Ignore, "=", 1, kByTmp),
        DecideCase{"excluded_deeper_by_a_name_pattern", "x.tmp", File(), kNone}
            .In("a\\b\\")
            .Excluding("*.tmp")
            .Is(Action::Ignore, "=", 1, kByTmp),
        DecideCase{"anchored_pattern_leaves_other_levels_alone", "x.tmp", File(), kNone}
            .In("a\\")
            .Excluding("/x.tmp")
            .Is(Action::CopyNew, ">>", 1, kNew),
        DecideCase{"folders_only_pattern_passes_a_file", "build", File(), kNone}
            .Excluding("build/")
            .Is(Action::CopyNew, ">>", 1, kNew),
        DecideCase{"letter_case_ignored_where_the_pair_folds", "X.TMP", File(), kNone}
            .IgnoringCase()
            .Excluding("*.tmp")
            .Is(Action::Ignore, "=", 1, kByTmp),
        DecideCase{"letter_case_exact_between_exact_roots", "X.TMP", File(), kNone}
            .Excluding("*.tmp")
            .Is(Action::CopyNew, ">>", 1, kNew),
        DecideCase{"clash_of_excluded_names_is_no_clash", "x.tmp", File(), File()}
            .Clash()
            .Excluding("*.tmp")
            .Is(Action::Ignore, "=", 1, kByTmp),
        DecideCase{"changed_in_a_since_its_deletion_in_b_comes_back", "f", File(), kNone}
            .Log("f")
            .Changed(true, false)
            .Is(Action::CopyNew, ">>", 1, kChangedInA)
            .Conflict(),
        DecideCase{"changed_in_b_since_its_deletion_in_a_comes_back", "f", File(), kNone}
            .Second()
            .Log("f")
            .Changed(true, false)
            .Is(Action::CopyNew, "<<", 1, kChangedInB)
            .Conflict(),
        DecideCase{"changed_before_the_last_run_ended_is_deleted", "f", File(), kNone}
            .Log("f")
            .Changed(false, true)
            .Is(Action::Trash, "X-", 3, kGoneFromB),
        DecideCase{"changed_under_a_log_without_an_end_is_deleted", "f", File(), kNone}
            .Log("f")
            .Changed(true, false)
            .EndUnknown()
            .Is(Action::Trash, "X-", 3, kGoneFromB),
        DecideCase{"changed_on_both_sides_the_newer_wins_as_a_conflict", "f", File(kT + 5),
                   File(kT)}
            .Log("f")
            .Changed(true, true)
            .Is(Action::Replace, ">", 1, "A newer by 10 s")
            .Conflict(),
        DecideCase{"changed_on_one_side_only_is_no_conflict", "f", File(kT), File(kT + 5)}
            .Log("f")
            .Changed(false, true)
            .Is(Action::Replace, "<", 1, "B newer by 10 s"),
        DecideCase{"five_units_newer_in_a", "f", File(kT + 5), File(kT)}.Is(Action::Replace, ">", 1,
                                                                            "A newer by 10 s"),
        DecideCase{"five_units_newer_in_b", "f", File(kT), File(kT + 5)}.Is(Action::Replace, "<", 1,
                                                                            "B newer by 10 s"),
        DecideCase{"second_pass_b_newer", "f", File(kT + (4 << 5)), File(kT)}.Second().Is(
            Action::Replace, "<", 1, "B newer by 4 min"),
        DecideCase{"second_pass_a_newer", "f", File(kT), File(kT + 5)}.Second().Is(
            Action::Replace, ">", 1, "A newer by 10 s"),
        // 10:20:58 and 10:21:00 pack 3 units apart, 10:20:50 and 10:21:00 7 units.
        DecideCase{"across_a_minute_within_the_tolerance", "f", File(kT + 14), File(kNextMinute)},
        DecideCase{"across_a_minute_past_the_tolerance", "f", File(kT + 10), File(kNextMinute)}.Is(
            Action::Replace, "<", 1, "B newer by 10 s"),
        DecideCase{"later_than_2043_is_newer", "f", File(0x8C210000), File(kT)}.Is(
            Action::Replace, ">", 1, "A newer by 9432 days"),
        DecideCase{"new_in_a", "f", File(), kNone}.Log("other").Is(Action::CopyNew, ">>", 1, kNew),
        DecideCase{"new_in_b", "f", File(), kNone}.Second().Is(Action::CopyNew, "<<", 1, kNew),
        DecideCase{"listed_and_gone_from_b", "f", File(), kNone}.Log("f").Is(Action::Trash, "X-", 3,
                                                                             kGoneFromB),
        DecideCase{"listed_and_gone_from_a", "f", File(), kNone}.Second().Log("f").Is(Action::Trash,
                                                                                      "-X", 3,
                                                                                      kGoneFromA),
        DecideCase{"listed_in_a_sub_folder", "f", File(), kNone}.Log("d|d\\f").In("d\\").Is(
            Action::Trash, "X-", 3, kGoneFromB),
        DecideCase{"listed_in_other_letter_case_when_ignored", "Readme.txt", File(), kNone}
            .Log("DOCS\\README.TXT")
            .In("Docs\\")
            .IgnoringCase()
            .Is(Action::Trash, "X-", 3, kGoneFromB),
        DecideCase{"listed_in_other_letter_case_when_exact", "Readme.txt", File(), kNone}
            .Log("DOCS\\README.TXT")
            .In("Docs\\")
            .Is(Action::CopyNew, ">>", 1, kNew),
        DecideCase{"folder_in_place_of_the_file", "f", File(), kFolder}.Is(Action::LeaveAlone, "=",
                                                                           1, kKinds),
        DecideCase{"link_in_place_of_the_file", "f", File(), {EntryKind::Link, kT}}.Is(
            Action::LeaveAlone, "=", 1, kKinds),
        DecideCase{"target_unreadable", "f", File(), {EntryKind::Unknown, 0}}.Is(
            Action::LeaveAlone, "=", 1, "its status cannot be read"),
        DecideCase{"links_compare_as_files", "l", {EntryKind::Link, kT + 5}, {EntryKind::Link, kT}}
            .Is(Action::Replace, ">", 1, "A newer by 10 s"),
        DecideCase{"pipe", "p", {EntryKind::Special, kT}, kNone}.Is(Action::LeaveAlone, "=", 1,
                                                                    "a pipe, socket or device"),
        DecideCase{"names_that_clash", "f", File(), File()}.Clash().Is(
            Action::LeaveAlone, "=", 1, "names that differ only in letter case"),
        DecideCase{"name_with_a_backslash", "a\\b", File(), kNone}.Is(Action::LeaveAlone, "=", 1,
                                                                      kOddName),
        DecideCase{"name_with_a_line_break", "a\nb", kFolder, kNone}.Is(Action::LeaveAlone, "=", 1,
                                                                        kOddName),
        DecideCase{"log_file_at_the_root", "kvx_x.log", File(), kNone}.Is(Action::Ignore),
        DecideCase{"log_names_are_exact", "KVX_x.LOG", File(), kNone}.Is(Action::CopyNew, ">>", 1,
                                                                         kNew),
        DecideCase{"log_file_below_a_kvx_folder", "f.log", File(), kNone}.In("kvx_d\\").Is(
            Action::Ignore),
        DecideCase{"log_files_that_clash", "kvx_x.log", File(), kNone}.Clash().Is(Action::Ignore),
        DecideCase{"the_other_sides_own_name", "f", kNone, File()}.Is(Action::Ignore)),
    test::kCaseName);

// The folder table: folder rows show image 0, and 2 when the folder is trashed; a folder on both
// sides gives nothing to do and is walked into.
INSTANTIATE_TEST_SUITE_P(
    Folders, DecideTest,
    testing::Values(
        DecideCase{"on_both_sides_is_walked_into", "d", kFolder, kFolder}.Is(
            Action::Nothing, "=", 0, "a folder on both sides"),
        DecideCase{"new_in_a", "d", kFolder, kNone}.Is(Action::CopyFolder, ">>", 0, kNew),
        DecideCase{"new_in_b", "d", kFolder, kNone}.Second().Is(Action::CopyFolder, "<<", 0, kNew),
        DecideCase{"listed_and_gone_from_b", "d", kFolder, kNone}.Log("d").Is(Action::Trash, "X-",
                                                                              2, kGoneFromB),
        DecideCase{"listed_and_gone_from_a", "d", kFolder, kNone}.Second().Log("d").Is(
            Action::Trash, "-X", 2, kGoneFromA),
        DecideCase{"excluded_folder_is_not_walked_into", "build", kFolder, kFolder}
            .Excluding("build/")
            .Is(Action::Ignore, "=", 0, "left out by the pattern \"build/\""),
        DecideCase{"excluded_listed_folder_is_not_deleted", "node_modules", kFolder, kNone}
            .Second()
            .Log("node_modules")
            .Excluding("node_modules/")
            .Is(Action::Ignore, "=", 0, "left out by the pattern \"node_modules/\""),
        DecideCase{"folder_against_a_file_counts_as_a_folder", "build", File(), kFolder}
            .Excluding("build/")
            .Is(Action::Ignore, "=", 0, "left out by the pattern \"build/\""),
        DecideCase{"holding_a_change_since_its_deletion_comes_back_whole", "d", kFolder, kNone}
            .Log("d")
            .Changed(true, false)
            .Is(Action::CopyFolder, ">>", 0, kChangedInA)
            .Conflict(),
        DecideCase{"file_in_place_of_the_folder", "d", kFolder, File()}.Is(Action::LeaveAlone, "=",
                                                                           0, kKinds),
        DecideCase{"named_like_a_log_is_no_log", "kvx_d.log", kFolder, kNone}.Is(Action::CopyFolder,
                                                                                 ">>", 0, kNew),
        DecideCase{"trash_at_the_top_of_a_drive", ".Trash-0", kFolder, kNone}.AtTheTop().Is(
            Action::Ignore),
        DecideCase{"trash_name_elsewhere_is_a_folder", ".Trash-0", kFolder, kNone}.Is(
            Action::CopyFolder, ">>", 0, kNew)),
    test::kCaseName);

// An entry whose name comes from NewTempName, with a file on the source side only and an empty
// log, is taken for a leftover of an interrupted copy and trashed. The options leave the end time
// and the level matcher at their defaults, and only the action is checked.
TEST(Decide, LeftoverOfAnInterruptedCopyGoesToTheTrash) {
    LevelEntry entry;
    entry.name = platform::NewTempName();
    entry.source = {EntryKind::File, kT, {}};
    const LogList log;
    EXPECT_EQ(static_cast<int>(Decide(entry, "", {false, false, log}).action),
              static_cast<int>(Action::TrashLeftover));
}

}  // namespace
}  // namespace kalvex
