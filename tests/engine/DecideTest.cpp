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
constexpr platform::PackedTime kNextMinute = 0x586552A0;  // 10:21:00

struct Side {
    EntryKind kind = EntryKind::Missing;
    platform::PackedTime packed = 0;
};
constexpr Side kNone{};
constexpr Side File(platform::PackedTime packed = kT) {
    return {EntryKind::File, packed};
}
constexpr Side kFolder{EntryKind::Folder, 0};

struct DecideCase {
    const char* name;
    const char* entry;  // the source side's name
    Side source;
    Side target;
    bool secondPass = false;
    const char* log = "";  // the previous log, one line a path
    const char* prefix = "";
    Action action = Action::Nothing;
    const char* mark = "=";
    int image = 1;
    const char* reason = "the same time on both sides";
    bool clash = false;
    LetterCase letterCase = LetterCase::Exact;
    bool trashAtTop = false;
};
KALVEX_NAMED_CASE(DecideCase)

class DecideTest : public testing::TestWithParam<DecideCase> {};

TEST_P(DecideTest, DecidesAsTheTablesSay) {
    const DecideCase& row = GetParam();
    LevelEntry entry;
    entry.name = row.entry;
    entry.source = {row.source.kind, row.source.packed, {}};
    entry.target = {row.target.kind, row.target.packed, {}};
    entry.clash = row.clash;
    LogList log;
    log.Parse(QByteArray(row.log).replace('|', "\r\n"), row.letterCase);
    const Step step = Decide(entry, row.prefix, {row.secondPass, row.trashAtTop, log});
    EXPECT_EQ(static_cast<int>(step.action), static_cast<int>(row.action));
    EXPECT_EQ(step.Mark(), QString::fromLatin1(row.mark));
    if (step.HasRow()) {
        EXPECT_EQ(step.ImageIndex(), row.image);
    }
    if (step.action != Action::Ignore && step.action != Action::TrashLeftover) {
        EXPECT_EQ(step.ReasonText(), QString::fromLatin1(row.reason));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecideTest,
    testing::Values(DecideCase{.name = "four_units_apart_are_the_same",
                               .entry = "f",
                               .source = File(kT),
                               .target = File(kT + 4)},
                    DecideCase{.name = "five_units_newer_in_a_is_copied_to_b",
                               .entry = "f",
                               .source = File(kT + 5),
                               .target = File(kT),
                               .action = Action::Replace,
                               .mark = ">",
                               .reason = "A newer by 10 s"},
                    DecideCase{.name = "five_units_newer_in_b_is_copied_to_a",
                               .entry = "f",
                               .source = File(kT),
                               .target = File(kT + 5),
                               .action = Action::Replace,
                               .mark = "<",
                               .reason = "B newer by 10 s"},
                    DecideCase{.name = "second_pass_b_newer",
                               .entry = "f",
                               .source = File(kT + (4 << 5)),
                               .target = File(kT),
                               .secondPass = true,
                               .action = Action::Replace,
                               .mark = "<",
                               .reason = "B newer by 4 min"},
                    DecideCase{.name = "second_pass_a_newer",
                               .entry = "f",
                               .source = File(kT),
                               .target = File(kT + 5),
                               .secondPass = true,
                               .action = Action::Replace,
                               .mark = ">",
                               .reason = "A newer by 10 s"},
                    // 10:20:58 and 10:21:00 pack 3 units apart, 10:20:50 and 10:21:00 7 units.
                    DecideCase{.name = "across_a_minute_within_the_tolerance",
                               .entry = "f",
                               .source = File(kT + 14),
                               .target = File(kNextMinute)},
                    DecideCase{.name = "across_a_minute_past_the_tolerance",
                               .entry = "f",
                               .source = File(kT + 10),
                               .target = File(kNextMinute),
                               .action = Action::Replace,
                               .mark = "<",
                               .reason = "B newer by 10 s"},
                    DecideCase{.name = "later_than_2043_is_newer",
                               .entry = "f",
                               .source = File(0x8C210000),
                               .target = File(kT),
                               .action = Action::Replace,
                               .mark = ">",
                               .reason = "A newer by 9432 days"},
                    DecideCase{.name = "new_in_a",
                               .entry = "f",
                               .source = File(),
                               .target = kNone,
                               .log = "other",
                               .action = Action::CopyNew,
                               .mark = ">>",
                               .reason = "not in the previous log"},
                    DecideCase{.name = "new_in_b",
                               .entry = "f",
                               .source = File(),
                               .target = kNone,
                               .secondPass = true,
                               .action = Action::CopyNew,
                               .mark = "<<",
                               .reason = "not in the previous log"},
                    DecideCase{.name = "listed_and_gone_from_b",
                               .entry = "f",
                               .source = File(),
                               .target = kNone,
                               .log = "f",
                               .action = Action::Trash,
                               .mark = "X-",
                               .image = 3,
                               .reason = "deleted on B since the last run"},
                    DecideCase{.name = "listed_and_gone_from_a",
                               .entry = "f",
                               .source = File(),
                               .target = kNone,
                               .secondPass = true,
                               .log = "f",
                               .action = Action::Trash,
                               .mark = "-X",
                               .image = 3,
                               .reason = "deleted on A since the last run"},
                    DecideCase{.name = "listed_in_a_sub_folder",
                               .entry = "f",
                               .source = File(),
                               .target = kNone,
                               .log = "d|d\\f",
                               .prefix = "d\\",
                               .action = Action::Trash,
                               .mark = "X-",
                               .image = 3,
                               .reason = "deleted on B since the last run"},
                    DecideCase{.name = "listed_in_other_letter_case_when_ignored",
                               .entry = "Readme.txt",
                               .source = File(),
                               .target = kNone,
                               .log = "DOCS\\README.TXT",
                               .prefix = "Docs\\",
                               .action = Action::Trash,
                               .mark = "X-",
                               .image = 3,
                               .reason = "deleted on B since the last run",
                               .letterCase = LetterCase::Ignored},
                    DecideCase{.name = "listed_in_other_letter_case_when_exact",
                               .entry = "Readme.txt",
                               .source = File(),
                               .target = kNone,
                               .log = "DOCS\\README.TXT",
                               .prefix = "Docs\\",
                               .action = Action::CopyNew,
                               .mark = ">>",
                               .reason = "not in the previous log"},
                    DecideCase{.name = "folder_in_place_of_the_file",
                               .entry = "f",
                               .source = File(),
                               .target = kFolder,
                               .action = Action::LeaveAlone,
                               .reason = "not the same kind of entry on both sides"},
                    DecideCase{.name = "link_in_place_of_the_file",
                               .entry = "f",
                               .source = File(),
                               .target = {EntryKind::Link, kT},
                               .action = Action::LeaveAlone,
                               .reason = "not the same kind of entry on both sides"},
                    DecideCase{.name = "target_unreadable",
                               .entry = "f",
                               .source = File(),
                               .target = {EntryKind::Unknown, 0},
                               .action = Action::LeaveAlone,
                               .reason = "its status cannot be read"},
                    DecideCase{.name = "links_compare_as_files",
                               .entry = "l",
                               .source = {EntryKind::Link, kT + 5},
                               .target = {EntryKind::Link, kT},
                               .action = Action::Replace,
                               .mark = ">",
                               .reason = "A newer by 10 s"},
                    DecideCase{.name = "pipe",
                               .entry = "p",
                               .source = {EntryKind::Special, kT},
                               .target = kNone,
                               .action = Action::LeaveAlone,
                               .reason = "a pipe, socket or device"},
                    DecideCase{.name = "names_that_clash",
                               .entry = "f",
                               .source = File(),
                               .target = File(),
                               .action = Action::LeaveAlone,
                               .reason = "names that differ only in letter case",
                               .clash = true},
                    DecideCase{.name = "name_with_a_backslash",
                               .entry = "a\\b",
                               .source = File(),
                               .target = kNone,
                               .action = Action::LeaveAlone,
                               .reason = "a name that holds a backslash or a line break"},
                    DecideCase{.name = "name_with_a_line_break",
                               .entry = "a\nb",
                               .source = kFolder,
                               .target = kNone,
                               .action = Action::LeaveAlone,
                               .reason = "a name that holds a backslash or a line break"},
                    DecideCase{.name = "log_file_at_the_root",
                               .entry = "kvx_x.log",
                               .source = File(),
                               .target = kNone,
                               .action = Action::Ignore},
                    DecideCase{.name = "log_names_are_exact",
                               .entry = "KVX_x.LOG",
                               .source = File(),
                               .target = kNone,
                               .action = Action::CopyNew,
                               .mark = ">>",
                               .reason = "not in the previous log"},
                    DecideCase{.name = "log_file_below_a_kvx_folder",
                               .entry = "f.log",
                               .source = File(),
                               .target = kNone,
                               .prefix = "kvx_d\\",
                               .action = Action::Ignore},
                    DecideCase{.name = "log_files_that_clash",
                               .entry = "kvx_x.log",
                               .source = File(),
                               .target = kNone,
                               .action = Action::Ignore,
                               .clash = true},
                    DecideCase{.name = "the_other_sides_own_name",
                               .entry = "f",
                               .source = kNone,
                               .target = File(),
                               .action = Action::Ignore}),
    test::kCaseName);

INSTANTIATE_TEST_SUITE_P(Folders, DecideTest,
                         testing::Values(DecideCase{.name = "on_both_sides_is_walked_into",
                                                    .entry = "d",
                                                    .source = kFolder,
                                                    .target = kFolder,
                                                    .reason = "a folder on both sides"},
                                         DecideCase{.name = "new_in_a",
                                                    .entry = "d",
                                                    .source = kFolder,
                                                    .target = kNone,
                                                    .action = Action::CopyFolder,
                                                    .mark = ">>",
                                                    .image = 0,
                                                    .reason = "not in the previous log"},
                                         DecideCase{.name = "new_in_b",
                                                    .entry = "d",
                                                    .source = kFolder,
                                                    .target = kNone,
                                                    .secondPass = true,
                                                    .action = Action::CopyFolder,
                                                    .mark = "<<",
                                                    .image = 0,
                                                    .reason = "not in the previous log"},
                                         DecideCase{.name = "listed_and_gone_from_b",
                                                    .entry = "d",
                                                    .source = kFolder,
                                                    .target = kNone,
                                                    .log = "d",
                                                    .action = Action::Trash,
                                                    .mark = "X-",
                                                    .image = 2,
                                                    .reason = "deleted on B since the last run"},
                                         DecideCase{.name = "listed_and_gone_from_a",
                                                    .entry = "d",
                                                    .source = kFolder,
                                                    .target = kNone,
                                                    .secondPass = true,
                                                    .log = "d",
                                                    .action = Action::Trash,
                                                    .mark = "-X",
                                                    .image = 2,
                                                    .reason = "deleted on A since the last run"},
                                         DecideCase{
                                             .name = "file_in_place_of_the_folder",
                                             .entry = "d",
                                             .source = kFolder,
                                             .target = File(),
                                             .action = Action::LeaveAlone,
                                             .reason = "not the same kind of entry on both sides"},
                                         DecideCase{.name = "named_like_a_log_is_no_log",
                                                    .entry = "kvx_d.log",
                                                    .source = kFolder,
                                                    .target = kNone,
                                                    .action = Action::CopyFolder,
                                                    .mark = ">>",
                                                    .image = 0,
                                                    .reason = "not in the previous log"},
                                         DecideCase{.name = "trash_at_the_top_of_a_drive",
                                                    .entry = ".Trash-0",
                                                    .source = kFolder,
                                                    .target = kNone,
                                                    .action = Action::Ignore,
                                                    .trashAtTop = true},
                                         DecideCase{.name = "trash_name_elsewhere_is_a_folder",
                                                    .entry = ".Trash-0",
                                                    .source = kFolder,
                                                    .target = kNone,
                                                    .action = Action::CopyFolder,
                                                    .mark = ">>",
                                                    .image = 0,
                                                    .reason = "not in the previous log"}),
                         test::kCaseName);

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
