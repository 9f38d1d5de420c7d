// kalvex-sync's arguments as its parser reads them, without a process.
#include "SyncOptions.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kalvex {

// gtest finds this printer by argument-dependent lookup in namespace kalvex, so a failed
// comparison of SyncOptions shows each field by name instead of raw bytes. The enums are printed
// as their integer values, and an unset item is printed as "none".
void PrintTo(const SyncOptions& options, std::ostream* out) {
    *out << "{command " << static_cast<int>(options.command) << ", answer "
         << static_cast<int>(options.missingLogAnswer) << ", allowEmptySide "
         << options.allowEmptySide << ", explain " << options.explain << ", verbose "
         << options.verbose << ", item "
         << (options.item ? std::to_string(*options.item) : std::string("none")) << ", project \""
         << options.project.toStdString() << "\"}";
}

namespace test {
namespace {

using Answer = SyncOptions::Answer;
using Command = SyncOptions::Command;

// One row of the table below: the arguments given to the parser and either the options it must
// return or the usage error it must report.
struct OptionsCase {
    const char* name;
    QStringList arguments;
    // When set, `error` must stay empty. When empty, the parser must return nothing and set
    // exactly the message in `error`.
    std::optional<SyncOptions> parsed;  // nothing for a usage error
    QString error;                      // the usage error's message
};
// Lets the instantiation at the end name each case after its `name` field.
KALVEX_NAMED_CASE(OptionsCase)

// Parsed as a run of p.kvx that `change` makes different.
OptionsCase Parses(const char* name, QStringList arguments, void (*change)(SyncOptions&)) {
    // Starts from default options with project "p.kvx", so each row states only what differs. For
    // example, "yes_after_the_project" expects only missingLogAnswer == Yes, with every other
    // field at its default.
    SyncOptions parsed;
    parsed.project = QStringLiteral("p.kvx");
    change(parsed);
    return {name, std::move(arguments), parsed, QString()};
}

// Parsed as `command` alone, with nothing of a run.
OptionsCase ParsesAlone(const char* name, QStringList arguments, Command command) {
    // The project stays empty here: help, version and serve must not record a project even when
    // one is given. For example, {"-h", "p.kvx"} expects an empty project.
    SyncOptions parsed;
    parsed.command = command;
    return {name, std::move(arguments), parsed, QString()};
}

// A refusal compares both halves of the result: no options, and this exact message.
OptionsCase Refuses(const char* name, QStringList arguments, const char* error) {
    return {name, std::move(arguments), std::nullopt, QString::fromUtf8(error)};
}

class SyncOptionsTest : public testing::TestWithParam<OptionsCase> {};

// The parser reports a refusal through the out-parameter. Because the test compares the optional
// and the message together, a parse that succeeds must also leave `error` empty.
TEST_P(SyncOptionsTest, ParsesTheArgumentsOrSaysWhatIsWrong) {
    const OptionsCase& c = GetParam();
    QString error;
    const std::optional<SyncOptions> parsed = ParseSyncOptions(c.arguments, error);
    // Comparing two std::optional<SyncOptions> uses SyncOptions' equality on every field, and uses
    // PrintTo above to show any difference.
    EXPECT_EQ(parsed, c.parsed);
    EXPECT_EQ(error, c.error);
}

// Besides plain parses, the table pins down which check wins when several apply. An unknown option
// beats --help, --help beats --version and conflicting answers, --version beats a missing project,
// and --serve refuses any other argument, even one given before it.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncOptionsTest,
    testing::Values(
        Parses("a_project_alone_runs_every_checked_profile", {"p.kvx"}, [](SyncOptions&) {}),
        Parses("a_lone_dash_is_a_project_name", {"-"},
               [](SyncOptions& o) { o.project = QStringLiteral("-"); }),
        Parses("after_two_dashes_an_option_is_a_project_name", {"--", "--list"},
               [](SyncOptions& o) { o.project = QStringLiteral("--list"); }),
        Parses("list", {"--list", "p.kvx"}, [](SyncOptions& o) { o.command = Command::List; }),
        Parses("yes_after_the_project", {"p.kvx", "--yes"},
               [](SyncOptions& o) { o.missingLogAnswer = Answer::Yes; }),
        Parses("no", {"--no", "p.kvx"}, [](SyncOptions& o) { o.missingLogAnswer = Answer::No; }),
        Parses("allow_empty_side", {"--allow-empty-side", "p.kvx"},
               [](SyncOptions& o) { o.allowEmptySide = true; }),
        Parses("item_as_the_next_argument", {"--item", "2", "p.kvx"},
               [](SyncOptions& o) { o.item = 2; }),
        Parses("item_after_an_equals_sign", {"--item=0", "p.kvx"},
               [](SyncOptions& o) { o.item = 0; }),
        Parses("a_negative_item_is_taken_and_runs_nothing", {"--item", "-1", "p.kvx"},
               [](SyncOptions& o) { o.item = -1; }),
        Parses("the_last_item_counts", {"--item=1", "--item", "3", "p.kvx"},
               [](SyncOptions& o) { o.item = 3; }),
        Parses("dry_run", {"--dry-run", "p.kvx"},
               [](SyncOptions& o) { o.command = Command::Preview; }),
        Parses("short_dry_run_of_one_item", {"-n", "--item", "1", "p.kvx"},
               [](SyncOptions& o) {
                   // A dry run and an item number combine, so a preview can be limited to one
                   // profile.
                   o.command = Command::Preview;
                   o.item = 1;
               }),
        Parses("dry_run_keeps_the_answers_of_the_command_line",
               {"--yes", "--allow-empty-side", "p.kvx", "-n"},
               [](SyncOptions& o) {
                   // -n may come after the project, and it keeps the missing-log answer and the
                   // empty-side permission of the command line instead of resetting them.
                   o.command = Command::Preview;
                   o.missingLogAnswer = Answer::Yes;
                   o.allowEmptySide = true;
               }),
        Parses("after_two_dashes_a_short_option_is_a_project_name", {"--", "-n"},
               [](SyncOptions& o) { o.project = QStringLiteral("-n"); }),
        Parses("explain_a_dry_run", {"--explain", "-n", "p.kvx"},
               [](SyncOptions& o) {
                   // --explain is accepted only together with a dry run; the order of the two does
                   // not matter.
                   o.command = Command::Preview;
                   o.explain = true;
               }),
        Parses("explain_after_the_project_and_dry_run", {"--dry-run", "p.kvx", "--explain"},
               [](SyncOptions& o) {
                   // Here --explain comes after the project, which shows that options are read
                   // anywhere among the arguments.
                   o.command = Command::Preview;
                   o.explain = true;
               }),
        Parses("verbose_list", {"--verbose", "--list", "p.kvx"},
               [](SyncOptions& o) {
                   // --verbose is accepted only with --list. Only the long form is known: "-v" is
                   // refused as an unknown option.
                   o.command = Command::List;
                   o.verbose = true;
               }),
        ParsesAlone("help_outranks_verbose_without_list", {"--verbose", "--help"}, Command::Help),
        ParsesAlone("help_outranks_explain_without_dry_run", {"--explain", "--help"},
                    Command::Help),
        ParsesAlone("help_outranks_dry_run", {"-n", "--help"}, Command::Help),
        ParsesAlone("help_needs_no_project", {"--help"}, Command::Help),
        ParsesAlone("short_help", {"-h", "p.kvx"}, Command::Help),
        ParsesAlone("help_outranks_what_else_is_wrong", {"--yes", "--no", "--version", "--help"},
                    Command::Help),
        ParsesAlone("version_outranks_a_missing_project", {"--version", "--yes", "--no"},
                    Command::Version),
        ParsesAlone("serve_needs_no_project", {"--serve"}, Command::Serve),
        Refuses("serve_with_a_project", {"--serve", "p.kvx"}, "--serve takes no other argument"),
        Refuses("serve_with_an_option", {"--yes", "--serve"}, "--serve takes no other argument"),
        Refuses("no_project", {"--yes"}, "no project file given"),
        Refuses("two_projects", {"a.kvx", "b.kvx"}, "only one project file can be given"),
        Refuses("yes_and_no", {"--yes", "--no", "p.kvx"},
                "--yes and --no cannot be given together"),
        Refuses("list_and_dry_run", {"--list", "-n", "p.kvx"},
                "--list and --dry-run cannot be given together"),
        Refuses("dry_run_with_yes_and_no", {"--dry-run", "--yes", "--no", "p.kvx"},
                "--yes and --no cannot be given together"),
        Refuses("dry_run_without_a_project", {"-n"}, "no project file given"),
        Refuses("explain_without_dry_run", {"--explain", "p.kvx"},
                "--explain can only be given with --dry-run"),
        Refuses("explain_of_a_list", {"--list", "--explain", "p.kvx"},
                "--explain can only be given with --dry-run"),
        Refuses("verbose_run", {"--verbose", "p.kvx"}, "--verbose can only be given with --list"),
        Refuses("verbose_dry_run", {"-n", "--verbose", "p.kvx"},
                "--verbose can only be given with --list"),
        Refuses("short_verbose_is_unknown", {"--list", "-v", "p.kvx"}, "unknown option \"-v\""),
        Refuses("an_unknown_option", {"--bogus", "p.kvx"}, "unknown option \"--bogus\""),
        Refuses("an_unknown_short_option", {"-x", "p.kvx"}, "unknown option \"-x\""),
        Refuses("an_unknown_option_outranks_help", {"--help", "--bogus"},
                "unknown option \"--bogus\""),
        Refuses("item_without_its_number", {"p.kvx", "--item"}, "option --item needs a number"),
        Refuses("item_that_is_no_number", {"--item", "x", "p.kvx"},
                "--item needs a whole number, not \"x\""),
        Refuses("item_with_a_plus_sign", {"--item=+1", "p.kvx"},
                "--item needs a whole number, not \"+1\""),
        Refuses("item_in_hexadecimal", {"--item", "0x1", "p.kvx"},
                "--item needs a whole number, not \"0x1\""),
        Refuses("item_with_an_empty_value", {"--item=", "p.kvx"},
                "--item needs a whole number, not \"\"")),
    kCaseName);

}  // namespace
}  // namespace test
}  // namespace kalvex
