// kalvex-sync as a user or a script meets it: a real process on real folders.
#include "Faults.h"
#include "Sandbox.h"
#include "TestEnvironment.h"

#include "platform/TempName.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalvex::test {
namespace {

// The outcome of one run of the tool: its exit code, its standard output, and its standard error.
// Parted splits standard error so that a test can compare the closing summary line apart from the
// messages before it.
struct Result {
    // The value -1 stands for a process that did not exit normally, or for a Result that nothing
    // filled in, as RunOnTerminal returns when forkpty fails.
    int exitCode = -1;
    QString out;
    QString err;      // without the summary
    QString summary;  // the last line of standard error after "Done.", without its line feed
};

// A run that printed "Done." ends standard error with its summary line.
Result Parted(int exitCode, const QString& out, const QString& err) {
    // The split happens only when standard output ends in "Done.\n" and standard error ends in a
    // line feed. Otherwise err comes back whole and summary stays empty, so a test that checks
    // summary on such a run sees an empty string.
    if (!out.endsWith(QStringLiteral("Done.\n")) || !err.endsWith(u'\n')) {
        return {exitCode, out, err, {}};
    }
    // The search starts one character before the final line feed, so it finds the line feed that
    // ends the previous line; adding one gives the summary's first character. For err "a\nsum\n"
    // (size 6) the search starts at index 4, finds index 1, and start is 2. When err holds a
    // single line, the search returns -1, start is 0, and the whole of err is the summary.
    const qsizetype start = err.lastIndexOf(u'\n', err.size() - 2) + 1;
    // Here err.left(2) is "a\n", and chopped(1) drops the summary's own line feed, leaving "sum".
    return {exitCode, out, err.left(start), err.mid(start).chopped(1)};
}

// `wrapper`: a command that starts the tool, such as setpriv with its options.
Result RunTool(const QStringList& arguments, const QString& workingFolder = QString(),
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               const QStringList& wrapper = {}) {
    // The wrapper comes first, so with setpriv the tool path follows the wrapper's "--". With no
    // wrapper, the tool path is the program itself.
    const QStringList command = wrapper + QStringList{QStringLiteral(KALVEX_SYNC_PATH)} + arguments;
    QProcess process;
    process.setProgram(command.front());
    process.setArguments(command.mid(1));
    // An empty working folder makes QProcess start in the test's own current directory.
    // ProjectPathAsGivenNamesTheLogFile passes the sandbox instead, so that a relative project
    // name resolves there.
    process.setWorkingDirectory(workingFolder);
    process.setProcessEnvironment(environment);
    // Standard input is the null device and the output streams are pipes, so the tool never runs
    // on a terminal. Any question it asks gets the answer that a non-interactive run gives.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // The one-minute limit keeps a hung tool from stalling the suite. EXPECT rather than ASSERT
    // lets the test go on and report whatever the tool printed.
    EXPECT_TRUE(process.waitForFinished(60000));
    // A crash exit is mapped to -1 because QProcess's exit code means nothing after a crash. A
    // test expecting 0, 1, 2 or 3 then fails visibly.
    return Parted(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                  QString::fromLocal8Bit(process.readAllStandardOutput()),
                  QString::fromLocal8Bit(process.readAllStandardError()));
}

// Each test gets a fresh Sandbox with empty folders A and B and an emptied trash, so that
// TrashContent shows only what that test's own runs deleted.
class SyncToolTest : public testing::Test {
protected:
    SyncToolTest() {
        box.Make("A", {});
        box.Make("B", {});
        // EmptyTrash is called on the class rather than on box, so the trash is emptied once per
        // test before any run.
        Sandbox::EmptyTrash();
    }

    // A side without the log and the stamp of the project p.kvx.
    QStringList Side(const QString& root) const {
        // Describe yields one line per entry. The two files the tool keeps in a side for project
        // p.kvx, kvx_p.log and kvx_p.stamp.log, are filtered out so that two sides compare equal
        // on the synchronised entries alone.
        QStringList lines = box.Describe(root);
        lines.removeIf([](const QString& line) {
            return line.startsWith(u"kvx_p.log=") || line.startsWith(u"kvx_p.stamp.log=");
        });
        return lines;
    }

    // A project over the sandbox's folders: (name, A, B, checked) per profile, with the
    // exclude patterns `excludes` of each, in order.
    QString Project(const QList<std::tuple<QString, QString, QString, bool>>& profiles,
                    const QList<QStringList>& excludes = {}) const {
        // The project is written in INI form with CRLF line ends: a [General] section giving the
        // item count, then one [ItemN] section per profile, with N counted from 0 in the order
        // given.
        QByteArray text = "[General]\r\nNumOfItems=" + QByteArray::number(profiles.size()) + "\r\n";
        for (qsizetype i = 0; i < profiles.size(); ++i) {
            const auto& [name, a, b, checked] = profiles[i];
            // Names go out in the local 8-bit encoding and folders as the sandbox's native paths.
            // Checked is written as 1 or 0.
            text += "[Item" + QByteArray::number(i) + "]\r\nChecked=" + (checked ? "1" : "0") +
                    "\r\nName=" + name.toLocal8Bit() + "\r\nDirA=" + box.NativePath(a) +
                    "\r\nDirB=" + box.NativePath(b) + "\r\n";
            // excludes.value(i) gives an empty list when excludes is shorter than profiles. Such a
            // profile gets no NumOfExcludes key and no Exclude keys at all.
            const QStringList patterns = excludes.value(i);
            if (!patterns.isEmpty()) {
                text += "NumOfExcludes=" + QByteArray::number(patterns.size()) + "\r\n";
            }
            // The patterns are keyed Exclude0, Exclude1 and so on, in UTF-8, in the order given.
            // --list --verbose prints them back in that order.
            for (qsizetype k = 0; k < patterns.size(); ++k) {
                text += "Exclude" + QByteArray::number(k) + "=" + patterns[k].toUtf8() + "\r\n";
            }
        }
        // Every call overwrites the same p.kvx in the sandbox's root, so logs named after the
        // project are kvx_p.log, which Side filters out.
        QFile file(box.Path("p.kvx"));
        // EXPECT is used here because ASSERT cannot return from a function that returns a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return box.Path("p.kvx");
    }
    // The usual setup is a single checked profile named "Test", synchronising A with B.
    QString OneProfile() const { return Project({{"Test", "A", "B", true}}); }

    Sandbox box;
};

// Each option string must appear in the --help text exactly as written. The status strings match
// the line feed and two-space indent that open the lines describing exit codes 0 to 3 and the
// dry-run note.
TEST_F(SyncToolTest, HelpCoversEveryOptionAndVersionNamesTheRelease) {
    const Result help = RunTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--item N", "--list", "--verbose", "-n, --dry-run", "--explain",
                               "--yes", "--no", "--allow-empty-side", "--max-delete PERCENT",
                               "--allow-time-shift", "--help", "--version"}) {
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
    }
    for (const char* status :
         {"\n  0  every", "\n  1  a profile", "\n  2  a usage", "\n  3  every", "\nA dry run"}) {
        EXPECT_TRUE(help.out.contains(QLatin1String(status))) << status;
    }
    const Result version = RunTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // --version must print exactly one line, with nothing else on standard output.
    EXPECT_EQ(version.out, QStringLiteral("kalvex-sync 1.01 Beta\n"));
}

// Each case must exit with 2, print nothing on standard output, and print something on standard
// error. The cases are: no project, an unknown option, a non-numeric or missing --item value,
// --yes together with --no, --max-delete over 100, negative or non-numeric, two projects, a
// missing project file, and a folder given as the project.
TEST_F(SyncToolTest, UsageErrorsExitWithTwoAndSynchroniseNothing) {
    box.Make("A", {{"f", "x"}});
    const QString project = OneProfile();
    const std::vector<QStringList> cases = {{},
                                            {"--bogus", project},
                                            {"--item", "x", project},
                                            {"--item"},
                                            {"--yes", "--no", project},
                                            {"--max-delete", "101", project},
                                            {"--max-delete=-1", project},
                                            {"--max-delete", "half", project},
                                            {project, project},
                                            {box.Path("missing.kvx")},
                                            {box.Path("A")}};
    for (const QStringList& arguments : cases) {
        const Result result = RunTool(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_FALSE(result.err.isEmpty());
    }
    // B is still empty after all eleven runs, although A holds a file: no usage error synchronised
    // anything.
    EXPECT_TRUE(box.Describe("B").isEmpty());
}

TEST_F(SyncToolTest, ExplainOutsideADryRunIsAUsageError) {
    box.Make("A", {{"f", "x"}});
    const QString project = OneProfile();
    // --explain is refused both with --yes, which makes a real run, and with --list. Both give the
    // same two-line message.
    for (const QStringList& arguments : std::vector<QStringList>{
             {"--explain", "--yes", project}, {"--list", "--explain", project}}) {
        const Result result = RunTool(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_EQ(result.err, QStringLiteral("kalvex-sync: --explain can only be given with "
                                             "--dry-run\nTry 'kalvex-sync --help'.\n"));
    }
    // A's file was not copied by either refused run.
    EXPECT_TRUE(box.Describe("B").isEmpty());
}

TEST_F(SyncToolTest, ListPrintsTheProfilesAsRead) {
    // The second profile is unchecked and its folders C and D do not exist. --list prints it all
    // the same, with a checked flag of 0.
    const QString project = Project({{"First", "A", "B", true}, {"Second", "C", "D", false}});
    const Result result = RunTool({"--list", project});
    EXPECT_EQ(result.exitCode, 0);
    // Each line holds the index, the checked flag, the name, Directory A and Directory B,
    // separated by tabs. Paths appear without the trailing slash that run messages add.
    EXPECT_EQ(result.out, QStringLiteral("0\t1\tFirst\t%1\t%2\n1\t0\tSecond\t%3\t%4\n")
                              .arg(box.Path("A"), box.Path("B"), box.Path("C"), box.Path("D")));
}

// Scripts read the list: patterns change it only with --verbose.
TEST_F(SyncToolTest, ListShowsTheExcludePatternsOnlyWhenVerbose) {
    // Profile 0 has two patterns, profile 1 has none, and profile 2 has "[bad", which does not
    // parse, plus a pattern with a non-ASCII character. Listing prints them all.
    const QString project =
        Project({{"First", "A", "B", true}, {"Second", "C", "D", false}, {"Third", "A", "D", true}},
                {{"*.tmp", "node_modules/"}, {}, {"[bad", "caf\u00e9 *"}});
    const QString lines = QStringLiteral(
                              "0\t1\tFirst\t%1\t%2\n1\t0\tSecond\t%3\t%4\n"
                              "2\t1\tThird\t%1\t%4\n")
                              .arg(box.Path("A"), box.Path("B"), box.Path("C"), box.Path("D"));
    // Without --verbose the output is exactly the three profile lines, and standard error is
    // empty.
    const Result plain = RunTool({"--list", project});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out, lines);
    EXPECT_EQ(plain.err, QString());

    // With --verbose each pattern follows its profile's line, indented four spaces. A profile with
    // no patterns gets no extra lines.
    const Result verbose = RunTool({"--list", "--verbose", project});
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_EQ(verbose.out, QStringLiteral("0\t1\tFirst\t%1\t%2\n    *.tmp\n    node_modules/\n"
                                          "1\t0\tSecond\t%3\t%4\n"
                                          "2\t1\tThird\t%1\t%4\n    [bad\n    caf\u00e9 *\n")
                               .arg(box.Path("A"), box.Path("B"), box.Path("C"), box.Path("D")));
    EXPECT_EQ(verbose.err, QString());

    // This is a run, not a list. The checked profile Third holds "[bad", a pattern that does not
    // parse, and the run exits with 2 before printing anything.
    const Result run = RunTool({"--verbose", project});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty());
}

// Every profile that would run is checked before the first is: none runs.
TEST_F(SyncToolTest, PatternThatDoesNotParseStopsTheRunBeforeAnythingIsTouched) {
    // Good's pattern parses. Unchecked's "[never" does not but belongs to an unchecked profile.
    // Bad holds "docs//old" and Worse holds an empty pattern, and both are checked.
    box.Make("A", {{"f", "x"}});
    box.Make("C", {{"g", "y"}});
    const QString project = Project({{"Good", "A", "B", true},
                                     {"Unchecked", "C", "D", false},
                                     {"Bad", "C", "D", true},
                                     {"Worse", "C", "D", true}},
                                    {{"*.tmp"}, {"[never"}, {"ok", "docs//old"}, {"", "x"}});
    // A real run and a dry run refuse in the same way.
    for (const QStringList& options : std::vector<QStringList>{{"--yes"}, {"-n"}}) {
        const Result result = RunTool(options + QStringList{project});
        EXPECT_EQ(result.exitCode, 2) << options.join(u' ').toStdString();
        EXPECT_EQ(result.out, QString());
        // Only checked profiles are checked, and each failing one is reported, in order.
        // Unchecked's broken pattern is not named.
        EXPECT_EQ(result.err,
                  "kalvex-sync: the profile \"Bad\" cannot run: The pattern \"docs//old\" holds "
                  "// , an empty folder name.\n"
                  "kalvex-sync: the profile \"Worse\" cannot run: The pattern \"\" is empty.\n");
    }
    // Good comes first and its pattern parses, yet B is still empty. The check of all profiles
    // happens before any profile runs.
    EXPECT_TRUE(box.Describe("B").isEmpty());
    EXPECT_TRUE(box.Describe("D").isEmpty());
    // A is unchanged: its file keeps its content and its time offset of 0.
    EXPECT_EQ(box.Describe("A"), QStringList{"f=x@0"});

    // --item runs that profile alone: only its patterns count.
    const Result unchecked = RunTool({"--yes", "--item", "1", project});
    // With --item 1, only the unchecked profile's "[never" is checked, and the run is refused with
    // its message.
    EXPECT_EQ(unchecked.exitCode, 2);
    EXPECT_EQ(unchecked.err,
              "kalvex-sync: the profile \"Unchecked\" cannot run: The pattern "
              "\"[never\" has a [ without its ] (write \\[ for a [).\n");
    // --item 0 runs Good alone, so the broken patterns of Bad and Worse no longer stop it.
    const Result good = RunTool({"--yes", "--item", "0", project});
    EXPECT_EQ(good.exitCode, 0) << good.err.toStdString();
    EXPECT_EQ(Side("B"), QStringList{"f=x@0"});
}

TEST_F(SyncToolTest, WithoutATerminalTheMissingLogQuestionIsAnsweredNo) {
    box.Make("A", {{"f", "x"}});
    // There is no previous log, no answer option and no terminal, so the missing-log question is
    // answered No.
    const Result result = RunTool({OneProfile()});
    // A run stopped by an answer exits with 1, but it still prints its header and "Done.".
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, QStringLiteral("Synchronizing Test:\nDone.\n"));
    // The question goes to standard error together with the profile name and both folders, each
    // with a trailing slash.
    EXPECT_EQ(result.err, QStringLiteral("Confirmation: Couldn't find the previous log file.\n"
                                         "Therefore, no files or folders will be deleted.\n\n"
                                         "Do you want to continue?\n"
                                         "Profile: Test\nDirectory A: %1/\nDirectory B: %2/\n")
                              .arg(box.Path("A"), box.Path("B")));
    EXPECT_EQ(
        result.summary,
        QStringLiteral("0 copied, 0 replaced, 0 deleted to the trash; stopped by your answer."));
    // Nothing was copied: the No stopped the profile before it acted.
    EXPECT_TRUE(box.Describe("B").isEmpty());
}

TEST_F(SyncToolTest, GuardsRefuseUnlessAnOptionAllowsAndConflictsAreSaid) {
    std::vector<Node> files;
    // This makes twelve files, f00 to f11. Padding to two digits keeps them in numeric order in
    // the files vector, whose first eleven entries are removed below.
    for (int i = 0; i < 12; ++i) {
        files.emplace_back(QStringLiteral("f%1").arg(i, 2, 10, QChar(u'0')), "x");
    }
    box.Make("A", files);
    const QString project = OneProfile();
    // The first run copies all twelve files to B and leaves a log that lists them.
    ASSERT_EQ(RunTool({"--yes", project}).exitCode, 0);
    QThread::msleep(20);  // what changes now is after the run's end on the file clock
    // Removing f00 to f10 from B means the next run would delete 11 of the 12 logged entries from
    // A.
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(QFile::remove(box.Path("B/" + files[i].path)));
    }
    // f11 is edited on both sides after the run. B's copy gets time offset 60 and A's gets 30, so
    // B's version is the newer.
    box.Make("B", {{"f11", "edited in B", 60}});
    box.Make("A", {{"f11", "edited in A", 30}});

    // --yes answers the missing log, never a mass deletion.
    const Result refused = RunTool({"--yes", project});
    // --yes does not answer the mass-deletion guard. The run exits with 1, and A keeps all twelve
    // entries.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(
        refused.err.startsWith("Confirmation: This run would delete 11 of the 12 "
                               "entries that the previous run left, from " +
                               box.Path("A")))
        << refused.err.toStdString();
    // The message names the --max-delete value that would let the run go on.
    EXPECT_TRUE(refused.err.contains("--max-delete 100 lets it go on.\n"));
    EXPECT_EQ(Side("A").size(), 12);

    // No --yes is needed because a log exists, so no missing-log question arises. Here 11 of 12
    // entries is about 92 percent, and a limit of 95 lets the deletions through.
    const Result allowed = RunTool({"--max-delete", "95", project});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err.toStdString();
    // f11 changed on both sides. B's copy, with time 60, is newer than A's, with time 30, so B's
    // is kept and A's goes to the trash. This is the only message on standard error.
    EXPECT_EQ(allowed.err,
              "Conflict: f11: Changed on both sides since the last run: B's "
              "version is newer and was kept; A's went to the trash.\n");
    EXPECT_EQ(Side("B"), QStringList{"f11=edited in B@60"});
    // After the run both sides hold just f11, with B's content and time.
    EXPECT_EQ(Side("A"), Side("B"));
}

TEST_F(SyncToolTest, ExplainNamesThePatternThatLeftAnEntryOut) {
    // a.txt and b.tmp exist only in A. same.tmp exists on both sides with the same content and
    // time, so it is already in step.
    box.Make("A", {{"a.txt", "a", 0}, {"b.tmp", "b", 0}});
    box.Make("B", {{"same.tmp", "s", 0}});
    box.Make("A", {{"same.tmp", "s", 0}});
    // The pattern "*.tmp" leaves b.tmp out of the profile.
    const QString project = Project({{"Test", "A", "B", true}}, {{"*.tmp"}});
    const Result preview = RunTool({"--dry-run", "--explain", project});
    EXPECT_EQ(preview.exitCode, 0) << preview.err.toStdString();
    // Only the entry that would have acted is named; the one in step is not.
    EXPECT_EQ(preview.out, QStringLiteral("Synchronizing Test:\n"
                                          "  a.txt\t5 Mar 2024 10:20:30\t>>\t-\n"
                                          "    not in the previous log\n"
                                          "  b.tmp\n"
                                          "    left out by the pattern \"*.tmp\"\n"
                                          "Done.\n"));
    // A run leaves it out without a word.
    const Result run = RunTool({"--yes", project});
    EXPECT_EQ(run.out, QStringLiteral("Synchronizing Test:\n"
                                      "  a.txt\t5 Mar 2024 10:20:30\t>>\t-\n"
                                      "Done.\n"));
    // B gains a.txt. b.tmp was never copied, and same.tmp was already there.
    EXPECT_EQ(Side("B"), (QStringList{"a.txt=a@0", "same.tmp=s@0"}));
}

// After "Done.", standard error says what the run did: the rows it printed, counted, and
// the failures it reported. A dry run says the same of what a run would do.
TEST_F(SyncToolTest, SummaryCountsTheRowsAndFailuresOfTheRun) {
    // The four files are identical on both sides at time 0, so the first run has nothing to copy
    // and only writes its log.
    box.Make("A", {{"same", "s", 0}, {"gone", "g", 0}, {"older", "o", 0}, {"locked", "l", 0}});
    box.Make("B", {{"same", "s", 0}, {"gone", "g", 0}, {"older", "o", 0}, {"locked", "l", 0}});
    const QString project = OneProfile();
    const Result first = RunTool({"--yes", project});
    ASSERT_EQ(first.exitCode, 0);
    // A run that acts on nothing still prints a summary, with all three counts at 0.
    EXPECT_EQ(first.summary, QStringLiteral("0 copied, 0 replaced, 0 deleted to the trash."));

    // These changes set up the next run. gone is removed from B, so it becomes a deletion from A.
    // older gets a newer time in A, so it becomes a replacement into B. added is new in B, so it
    // becomes a copy to A.
    QFile::remove(box.Path("B/gone"));
    SetTime(box.Path("A/older"), 100);
    SetTime(box.Path("A/locked"), 100);
    box.Make("B", {{"added", "a", 0}});
    // B's locked file becomes immutable and stays so until the object is destroyed at the test's
    // end, so the real run's write to it fails.
    const ImmutableFile locked(box.Path("B/locked"));
    if (!locked.Supported()) {
        GTEST_SKIP() << "no immutable file here: needs root and a file system with the flag";
    }
    const Result preview = RunTool({"--dry-run", project});
    // Making B's copy immutable changed its status since the last run, as A's new time did
    // A's: by the times, both sides changed it.
    EXPECT_EQ(preview.summary, QStringLiteral("Would copy 1, would replace 2, would delete 1 to "
                                              "the trash, 1 conflict."));
    // A log exists and no side is empty, so no question is asked. A failed copy makes the run exit
    // with 3.
    const Result run = RunTool({project});
    EXPECT_EQ(run.exitCode, 3);
    // Rows are the lines that contain two spaces, which the indented rows do. The header and
    // "Done." do not.
    const QStringList rows = run.out.split(u'\n').filter(QStringLiteral("  "));
    // A row is counted when its action column equals the mark exactly. The tabs on both sides keep
    // ">" from matching ">>".
    const auto marked = [&rows](const char* mark) {
        return rows.filter(QStringLiteral("\t%1\t").arg(QLatin1String(mark))).size();
    };
    EXPECT_EQ(marked("<<"), 1);
    // B/older and B/locked both get a ">" row: older's time became 100 after the log, and locked's
    // status changed when it became immutable.
    EXPECT_EQ(marked(">"), 2);  // the locked file's row, which failed, counts as a failure
    EXPECT_EQ(marked("X-"), 1);
    EXPECT_EQ(run.err.count(QStringLiteral("Error!: Failed to copy: locked\n")), 1);
    // Two ">" rows give only one replacement, because the failed row is counted as failed instead.
    // The copy of added and the deletion of gone each count once.
    EXPECT_EQ(run.summary,
              QStringLiteral("1 copied, 1 replaced, 1 deleted to the trash, 1 failed."));
}

TEST_F(SyncToolTest, RowsGoToStandardOutputWithTimeAAlwaysDirectoryAsSide) {
    // docs/ is a folder that exists only in A.
    box.Make("A", {{"a.txt", "a", 0}, {"docs/"}});
    box.Make("B", {{"b.txt", "b", 0}});
    const QString project = OneProfile();
    const Result first = RunTool({"--yes", project});
    EXPECT_EQ(first.exitCode, 0);
    // This is how a time offset of 0 prints in a row. ExplainFollowsEachRowOfADryRunWithItsReason
    // shows offset 180 printing three minutes later.
    const QString t = QStringLiteral("5 Mar 2024 10:20:30");
    // A row holds the name, A's time ("*" for a folder, "-" when the entry is absent), the action,
    // and B's time. Entries only in A get ">>", entries only in B get "<<", and A's entries come
    // before B's.
    EXPECT_EQ(first.out, QStringLiteral("Synchronizing Test:\n"
                                        "  a.txt\t%1\t>>\t-\n"
                                        "  docs\t*\t>>\t-\n"
                                        "  b.txt\t-\t<<\t%1\n"
                                        "Done.\n")
                             .arg(t));
    EXPECT_FALSE(first.err.contains(u'\r'));  // no progress line without a terminal

    // a.txt was logged by the first run and is now missing from B, so it is deleted from A. No
    // question arises, so --no changes nothing: the run exits with 0 and standard error is empty.
    QFile::remove(box.Path("B/a.txt"));
    const Result second = RunTool({"--no", project});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out,
              QStringLiteral("Synchronizing Test:\n  a.txt\t%1\tX-\t-\nDone.\n").arg(t));
    EXPECT_TRUE(second.err.isEmpty());
    // A's a.txt went to the trash with its content and time.
    EXPECT_EQ(Sandbox::TrashContent(), QStringList{"a.txt=a@0"});
}

TEST_F(SyncToolTest, EmptySideDeletesNothingUnlessAllowedInAdvance) {
    box.Make("A", {{"a", "1"}});
    const QString project = OneProfile();
    // The first run copies a to B and logs it.
    ASSERT_EQ(RunTool({"--yes", project}).exitCode, 0);
    // Directory B is an unplugged drive now: its mount point is empty.
    QFile::remove(box.Path("B/a"));
    // B is now empty while its log lists a. --yes does not answer this guard, so the run exits
    // with 1 and A keeps a.
    const Result refused = RunTool({"--yes", project});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.startsWith(
        QStringLiteral("Confirmation: The folder %1/ is empty").arg(box.Path("B"))))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(
        QStringLiteral("Do you want to continue?\nProfile: Test\nDirectory A: %1/\n"
                       "Directory B: %2/\n")
            .arg(box.Path("A"), box.Path("B"))))
        << refused.err.toStdString();
    EXPECT_EQ(box.Describe("A").filter(QStringLiteral("a=")), QStringList{"a=1@0"});

    // --allow-empty-side alone lets the deletion go ahead. No --yes is needed because a log
    // exists. a is deleted from A into the trash.
    const Result allowed = RunTool({"--allow-empty-side", project});
    EXPECT_EQ(allowed.exitCode, 0);
    EXPECT_TRUE(allowed.out.contains(QStringLiteral("  a\t")));
    EXPECT_EQ(Sandbox::TrashContent(), QStringList{"a=1@0"});
}

TEST_F(SyncToolTest, ProjectPathAsGivenNamesTheLogFile) {
    // Only the project file is wanted, so the returned path is ignored.
    OneProfile();
    QFile::rename(box.Path("p.kvx"), box.Path("night.backup.kvx"));
    // The project is given by a relative name and resolved against the sandbox root. The log takes
    // the name minus its last ".kvx", so the inner dot of "night.backup" stays, and the log is
    // written into A.
    const Result result = RunTool({"--yes", "night.backup.kvx"}, box.Path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(QFile::exists(box.Path("A/kvx_night.backup.log")));
}

TEST_F(SyncToolTest, ItemRunsOneProfileAndAnIndexOutsideRunsNothing) {
    box.Make("C", {{"c", "1"}});
    box.Make("D", {});
    box.Make("A", {{"a", "1"}});
    const QString project = Project({{"First", "A", "B", true}, {"Second", "C", "D", false}});
    // --item selects by index and ignores the checked flag, so the unchecked Second runs. First
    // does not, which is why B stays empty.
    const Result one = RunTool({"--yes", "--item", "1", project});
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_TRUE(one.out.startsWith(QStringLiteral("Synchronizing Second:\n  c\t")));
    EXPECT_TRUE(box.Describe("B").isEmpty());

    // The "--item=7" form also parses. An index with no profile runs nothing yet exits with 0,
    // printing only "Done." and the notice on standard error.
    const Result outside = RunTool({"--yes", "--item=7", project});
    EXPECT_EQ(outside.exitCode, 0);
    EXPECT_EQ(outside.out, QStringLiteral("Done.\n"));
    EXPECT_EQ(outside.err,
              QStringLiteral("kalvex-sync: the project \"%1\" has no profile at index 7: nothing "
                             "to run.\n")
                  .arg(project));
}

TEST_F(SyncToolTest, MissingFolderStopsTheSequenceWithExitOne) {
    // The first profile's Directory A does not exist. The run exits with 1, and the second profile
    // never starts, so only "Done." is printed.
    const QString project = Project({{"Gone", "nowhere", "B", true}, {"Never", "A", "B", true}});
    const Result result = RunTool({"--yes", project});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, QStringLiteral("Done.\n"));
    EXPECT_EQ(
        result.err,
        QStringLiteral("Error!: Couldn't find the parent folder:%1/\n").arg(box.Path("nowhere")));
}

TEST_F(SyncToolTest, DirectoryInsideTheOtherIsRefusedWithExitOne) {
    box.Make("B", {{"inner/"}, {"b", "2"}});
    // Directory A is given as "A/../B/inner", which resolves to a folder inside B, and B has a
    // trailing slash. The message prints both as written, with one slash more.
    const QString project =
        Project({{"Nested", "A/../B/inner", "B/", true}, {"Never", "A", "B", true}});
    const Result result = RunTool({"--yes", project});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, QStringLiteral("Done.\n"));
    EXPECT_EQ(result.err, QStringLiteral("Error!: Directory A and Directory B must be two separate "
                                         "folders, neither inside the other.\nDirectory A: "
                                         "%1/\nDirectory B: %2/\n")
                              .arg(box.Path("A/../B/inner"), box.Path("B/")));
    // B is untouched, and A is still empty, so the second profile did not run either.
    EXPECT_EQ(box.Describe("B"), (QStringList{"b=2@0", "inner/"}));
    EXPECT_TRUE(box.Describe("A").isEmpty());
}

TEST_F(SyncToolTest, NoCheckedProfileIsSuccessAndSaidOnStandardError) {
    // A project whose only profile is unchecked and a project with no profiles at all both print
    // the same notice and exit with 0.
    for (const bool anyProfile : {true, false}) {
        const Result result =
            RunTool({anyProfile ? Project({{"Off", "A", "B", false}}) : Project({})});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, QStringLiteral("Done.\n"));
        EXPECT_EQ(result.err, QStringLiteral("kalvex-sync: the project \"%1\" has no checked "
                                             "profile: nothing to run.\n")
                                  .arg(box.Path("p.kvx")));
    }
}

TEST_F(SyncToolTest, ProjectFileStartingWithAByteOrderMarkRuns) {
    box.Make("A", {{"f", "x"}});
    const QString project = OneProfile();
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The whole file is read, then rewritten from offset 0 with the byte order mark first. The
    // file grows by three bytes, so no old byte is left at its end.
    const QByteArray text = file.readAll();
    file.seek(0);
    file.write("\xEF\xBB\xBF" + text);
    file.close();
    const Result result = RunTool({"--yes", project});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.startsWith(QStringLiteral("Synchronizing Test:\n  f\t")))
        << result.out.toStdString();
    // The profile still parsed: "Test" ran and copied f.
    EXPECT_EQ(Side("B"), QStringList{"f=x@0"});
}

TEST_F(SyncToolTest, DirectoryACutToItsParentIsRefused) {
    // A folder whose path with its separator fills the reader's buffer exactly: the cut
    // value of its sub-folder's path names it.
    QString parent = box.Path("A");
    // Each pass appends "/" and up to 200 "p" characters. The last segment is shortened so the
    // length lands exactly on 2046: from a length of 1900, a pass appends "/" and 145 p's.
    while (parent.size() < 2046) {
        parent += u'/' + QString(std::min<qsizetype>(200, 2046 - parent.size() - 1), u'p');
    }
    ASSERT_EQ(parent.size(), 2046);
    // The sub-folder's path is the 2046-character parent plus "/child", 2052 characters in all.
    ASSERT_TRUE(QDir().mkpath(parent + "/child"));
    QFile(parent + "/beside").open(QIODevice::WriteOnly);
    QFile(parent + "/child/inside").open(QIODevice::WriteOnly);
    QFile file(box.Path("p.kvx"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // DirA is written by hand, since Project writes sandbox paths. It carries the long path plus
    // "/child".
    file.write("[General]\r\nNumOfItems=1\r\n[Item0]\r\nName=Deep\r\nDirA=" +
               QFile::encodeName(parent + "/child") + "\r\nDirB=" + box.NativePath("B") + "\r\n");
    file.close();
    const Result result = RunTool({"--yes", box.Path("p.kvx")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, QStringLiteral("Done.\n"));
    // The profile is refused outright rather than run on the shortened path, with exit 1 and the
    // usual "Done.".
    EXPECT_EQ(result.err, QStringLiteral("Error!: The profile \"Deep\" was not run: its name or a "
                                         "folder in the project file is 2047 bytes or longer and "
                                         "may have been cut.\n"));
    EXPECT_TRUE(box.Describe("B").isEmpty());
    // Neither the parent that the cut value would name nor the sub-folder received a log, so the
    // profile did nothing.
    EXPECT_FALSE(QFile::exists(parent + "/kvx_p.log"));
    EXPECT_FALSE(QFile::exists(parent + "/child/kvx_p.log"));
}

// The forward declaration lets FailureCase hold a function that takes the fixture defined below.
class FailureExitTest;

// Each case pairs the setup of one fault with the two lines of standard error it must cause.
struct FailureCase {
    const char* name;
    bool (*make)(FailureExitTest& test);  // builds the fault; false where it cannot be made
    const char* error;                    // a line of standard error
    const char* cause;                    // the line that follows it: why
};
KALVEX_NAMED_CASE(FailureCase)

// Runs that go to their end but could not copy or delete everything exit with 3.
class FailureExitTest : public SyncToolTest, public testing::WithParamInterface<FailureCase> {
public:
    // This gives the case lambdas, which are outside the class, access to the protected sandbox.
    Sandbox& Box() { return box; }

    // What holds a fault until the test ends, before the sandbox goes.
    std::optional<ReadOnlyMount> readOnly;
    std::optional<ImmutableFile> immutable;
    std::optional<SmallFileSystem> disk;
    // A copy of the system environment that a case may change, for example XDG_DATA_HOME, before
    // RunTool starts the tool with it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

TEST_P(FailureExitTest, RunToItsEndWithAFailureExitsWithThree) {
    // A case whose fault cannot be built here is skipped rather than failed.
    if (!GetParam().make(*this)) {
        GTEST_SKIP() << "the fault cannot be made here (needs root, tmpfs and file flags)";
    }
    // Every case runs the single profile A to B with --yes.
    const Result result = RunTool({"--yes", OneProfile()}, QString(), environment);
    EXPECT_EQ(result.exitCode, 3) << result.err.toStdString();
    EXPECT_TRUE(result.out.endsWith(QStringLiteral("Done.\n")));
    // The cause follows its error line, indented two spaces.
    EXPECT_TRUE(result.err.contains(QLatin1String(GetParam().error) + QStringLiteral("\n  ") +
                                    QLatin1String(GetParam().cause) + u'\n'))
        << result.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureExitTest,
    testing::Values(
        FailureCase{"read_only_target",
                    [](FailureExitTest& test) {
                        // A has a file to copy and B is mounted read-only. The run reaches its end
                        // with the copy failed.
                        test.Box().Make("A", {{"f", "new"}});
                        return test.readOnly.emplace(test.Box().Path("B")).Mounted();
                    },
                    "Error!: Failed to copy: f", "Read-only file system."},
        FailureCase{"fifo",
                    [](FailureExitTest& test) {
                        // A named pipe in A is an entry the tool does not copy.
                        return ::mkfifo(test.Box().NativePath("A/pipe").constData(), 0600) == 0;
                    },
                    "Error!: Failed to copy: pipe", "a pipe, socket or device"},
        FailureCase{"immutable_file",
                    [](FailureExitTest& test) {
                        // A's f is newer (60 against 0), so the run replaces B's f, which is
                        // immutable.
                        test.Box().Make("A", {{"f", "new", 60}});
                        test.Box().Make("B", {{"f", "old", 0}});
                        return test.immutable.emplace(test.Box().Path("B/f")).Supported();
                    },
                    "Error!: Failed to copy: f", "Operation not permitted."},
        FailureCase{"trash_that_cannot_take_an_entry",
                    [](FailureExitTest& test) {
                        // Deleted from B since the last run, and no trash to take it.
                        test.Box().Make(
                            "A", {{"gone", "g"}, {"kept", "k"}, {"kvx_p.log", "gone\r\nkept\r\n"}});
                        test.Box().Make("B", {{"kept", "k"}});
                        // The home trash sits under XDG_DATA_HOME, where a plain file named Trash
                        // stands in the way, so moving anything there fails with "Not a
                        // directory".
                        test.Box().Make("nohome", {{"Trash", "a file where the trash should be"}});
                        test.environment.insert("XDG_DATA_HOME", test.Box().Path("nohome"));
                        return true;
                    },
                    "Error!: Failed to delete: gone", "Not a directory."},
        FailureCase{"replaced_version_that_no_trash_takes",
                    [](FailureExitTest& test) {
                        // Replacing B's older f sends its old version to the trash. With no trash
                        // available, the copy itself fails.
                        test.Box().Make("A", {{"f", "new", 60}});
                        test.Box().Make("B", {{"f", "old", 0}});
                        test.Box().Make("nohome", {{"Trash", "a file where the trash should be"}});
                        test.environment.insert("XDG_DATA_HOME", test.Box().Path("nohome"));
                        return true;
                    },
                    "Error!: Failed to copy: f", "Not a directory."}),
    kCaseName);

// The same name failing in two profiles is two failures.
TEST_F(SyncToolTest, SummaryCountsAFailureOfEachProfile) {
    // C and D start empty. Each profile has a pipe under the same name.
    box.Make("C", {});
    box.Make("D", {});
    ASSERT_EQ(::mkfifo(box.NativePath("A/pipe").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(box.NativePath("C/pipe").constData(), 0600), 0);
    const Result result =
        RunTool({"--yes", Project({{"One", "A", "B", true}, {"Two", "C", "D", true}})});
    // Each profile's pipe is a failure of its own, giving exit 3 and two counted failures.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err.count(QStringLiteral("Error!: Failed to copy: pipe\n")), 2)
        << result.err.toStdString();
    EXPECT_EQ(result.summary,
              QStringLiteral("0 copied, 0 replaced, 0 deleted to the trash, 2 failed."));
}

TEST_F(SyncToolTest, ProfileThatDidNotRunToItsEndOutranksFailures) {
    ASSERT_EQ(::mkfifo(box.NativePath("A/pipe").constData(), 0600), 0);
    // Fails reaches its end with a failed copy, which would mean 3. Gone cannot run, which means
    // 1. The exit code is 1, and the pipe's error is still reported.
    const Result result =
        RunTool({"--yes", Project({{"Fails", "A", "B", true}, {"Gone", "nowhere", "B", true}})});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QStringLiteral("Error!: Failed to copy: pipe\n")));
}

// Every path below the private home (both folders, the log, the project, the trash, the
// settings) with its mode, size, modification and change times, and the bytes of every file.
QStringList Everything() {
    return Snapshot(PrivateHome::Path(), Times::ModificationAndChange);
}

// The messages of standard error that tell of an error, each with the line of its cause.
QStringList ErrorLines(const QString& err) {
    // A line starting with "Error!: " opens a message, and the lines right after it that start
    // with two spaces continue it. Any other line closes it. From "Error!: x", "  why", "other", "
    // y", the first two are kept.
    QStringList lines;
    bool error = false;
    for (const QString& line : err.split(u'\n')) {
        error = line.startsWith(u"Error!: ") || (error && line.startsWith(u"  "));
        if (error) {
            lines.append(line);
        }
    }
    return lines;
}

TEST_F(SyncToolTest, FolderCopiesNameWhatTheyLeaveOutAndTheRunExitsWithThree) {
    // d exists only in A and holds a regular file and a pipe. e exists only in B and holds a
    // nested folder with a file and a socket.
    box.Make("A", {{"d/"}, {"d/f", "f"}});
    box.Make("B", {{"e/"}, {"e/sub/"}, {"e/sub/g", "g"}});
    ASSERT_EQ(::mkfifo(box.NativePath("A/d/pipe").constData(), 0600), 0);
    ASSERT_TRUE(MakeSocket(box.Path("B/e/sub/sock")));
    const Result result = RunTool({"--yes", OneProfile()});
    EXPECT_EQ(result.exitCode, 3) << result.err.toStdString();
    // The pipe and the socket get the same cause line.
    const QString leftOut = QStringLiteral(
        "  It was left out of the copy of its folder: a pipe, socket or device, a name that "
        "holds a backslash or a line break, or a file that changed while it was copied.");
    // Message paths use backslashes between folder names, as in d\pipe.
    EXPECT_EQ(ErrorLines(result.err),
              (QStringList{"Error!: Failed to copy: d\\pipe", leftOut,
                           "Error!: Failed to copy: e\\sub\\sock", leftOut}));
    // The folder copies keep the regular files and leave out the pipe and the socket.
    EXPECT_EQ(box.Describe("B/d"), QStringList{"f=f@0"});
    EXPECT_EQ(box.Describe("A/e"), (QStringList{"sub/", "sub/g=g@0"}));
}

// Starts the tool without the capabilities that let root read any folder, so that a
// folder's permission bits stop it as they stop any user.
const QStringList kWithoutReadOverride = {"setpriv", "--bounding-set",
                                          "-dac_override,-dac_read_search", "--"};

// Returns true only when the command starts, exits normally with code 0 and ends within QProcess's
// default wait of 30 seconds. Standard error is discarded.
bool Succeeds(const QStringList& command) {
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(command.front(), command.mid(1));
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A tree for each side and what a dry run and the real run after it must both report.
struct DryRunCase {
    const char* name;
    std::vector<Node> a;  // kvx_p.log among them: the previous log file
    std::vector<Node> b;
    int exitCode = 0;            // of the dry run and of the run that follows
    bool warns = false;          // one side is empty: the run would ask first
    const char* shut = nullptr;  // a folder of A that the tool cannot list
};
KALVEX_NAMED_CASE(DryRunCase)

class DryRunTest : public SyncToolTest, public testing::WithParamInterface<DryRunCase> {};

TEST_P(DryRunTest, PrintsWhatTheRunThenDoesAndChangesNothing) {
    // For each tree, a dry run must leave every byte and time under the private home as it was,
    // and the real run must print the same rows and errors.
    const DryRunCase& c = GetParam();
    box.Make("A", c.a);
    box.Make("B", c.b);
    QStringList wrapper;
    if (c.shut) {
        const QString folder = box.Path(QStringLiteral("A/") + c.shut);
        // Mode 0 shuts the folder to every user. The wrapper drops the capabilities root would use
        // to read it anyway.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0), 0);
        wrapper = kWithoutReadOverride;
        // The test is skipped when setpriv cannot start a command, or when ls can still list the
        // shut folder.
        if (!Succeeds(wrapper + QStringList{"true"}) ||
            Succeeds(wrapper + QStringList{"ls", folder})) {
            GTEST_SKIP() << "cannot start a process that folder permissions hold back";
        }
    }
    const QString project = OneProfile();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken before any run, this covers both folders, the log, the project, the trash and the
    // settings.
    const QStringList before = Everything();

    // No answer is given in advance: a dry run asks nothing.
    const Result preview = RunTool({"--dry-run", project}, QString(), environment, wrapper);
    // The dry run changed nothing, not even a change time.
    EXPECT_EQ(Everything(), before);
    EXPECT_EQ(preview.exitCode, c.exitCode) << preview.err.toStdString();
    QStringList messages = preview.err.split(u'\n', Qt::SkipEmptyParts);
    if (c.warns) {
        // Only a case with an empty side warns, and its warning is the last non-empty line. Taking
        // it off leaves the lines that must match the run's errors.
        const QString warning = messages.isEmpty() ? QString() : messages.takeLast();
        EXPECT_TRUE(warning.startsWith(
            QStringLiteral("Warning: the folder %1/ is empty").arg(box.Path("B"))))
            << preview.err.toStdString();
    }

    // --yes and --allow-empty-side keep the real run from stopping at a question that the dry run
    // skipped.
    const Result run =
        RunTool({"--yes", "--allow-empty-side", project}, QString(), environment, wrapper);
    EXPECT_NE(Everything(), before) << "the run acts";
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    // The dry run prints exactly the rows that the run then prints.
    EXPECT_EQ(preview.out, run.out);
    // Counting line feeds gives the header, "Done." and at least one row, so an empty preview
    // cannot pass.
    EXPECT_GT(run.out.count(u'\n'), 2) << "a row between the header and Done.";
    // Once its warning is taken off, the dry run's standard error holds the same error messages as
    // the run's, and no other lines.
    EXPECT_EQ(messages, ErrorLines(run.err)) << "nothing else on standard error";
}

// The previous log is a CRLF list of names in A, and nested names use backslashes, as "d\\f2"
// shows. Cases expecting 3 are those with a kind conflict or an unlistable folder.
INSTANTIATE_TEST_SUITE_P(
    Trees, DryRunTest,
    testing::Values(
        DryRunCase{"new_newer_and_older_on_both_sides",
                   {{"new_a", "a"},
                    {"newer_a", "a2", 600},
                    {"older_a", "a", 0},
                    {"kvx_p.log", "newer_a\r\nolder_a\r\n"}},
                   {{"new_b", "b"}, {"newer_a", "a1", 0}, {"older_a", "b2", 600}}},
        DryRunCase{"deletions_on_both_sides",
                   {{"kept", "k"},
                    {"gone_from_b", "g"},
                    {"kvx_p.log", "kept\r\ngone_from_b\r\ngone_from_a\r\n"}},
                   {{"kept", "k"}, {"gone_from_a", "g"}}},
        DryRunCase{"a_folder_new_on_each_side_is_not_walked_again",
                   {{"da/"},
                    {"da/sub/"},
                    {"da/sub/x", "x"},
                    {"both/"},
                    {"both/n", "n"},
                    {"kvx_p.log", "both\r\n"}},
                   {{"db/"}, {"db/y", "y"}, {"both/"}}},
        DryRunCase{"kind_conflict", {{"clash", "file"}, {"f", "f"}}, {{"clash/"}}, 3},
        DryRunCase{"folder_that_cannot_be_listed",
                   {{"shut/"}, {"shut/inside", "i"}, {"f", "f"}, {"kvx_p.log", "shut\r\n"}},
                   {{"shut/"}},
                   3,
                   false,
                   "shut"},
        DryRunCase{"an_empty_side_shows_what_yes_would_do",
                   {{"f1", "1"}, {"d/"}, {"d/f2", "2"}, {"kvx_p.log", "f1\r\nd\r\nd\\f2\r\n"}},
                   {},
                   0,
                   true},
        DryRunCase{"no_log_copies_and_deletes_nothing",
                   {{"only_a", "a"}, {"both", "x"}},
                   {{"only_b", "b"}, {"both", "x"}}},
        DryRunCase{"a_leftover_of_a_copy_stays",
                   {{QString::fromLatin1(platform::NewTempName()), "half"}, {"f", "f"}},
                   {}}),
    kCaseName);

// A dry run can be added to the command line of a scheduled run as it stands.
TEST_F(SyncToolTest, AnswersGivenInAdvanceChangeNothingInADryRun) {
    // The first profile has no log and would ask about it. The second has a log listing c and an
    // empty side, which the guard would stop.
    box.Make("A", {{"a", "1"}});  // no log file
    box.Make("C", {{"c", "2"}, {"kvx_p.log", "c\r\n"}});
    box.Make("D", {});  // an empty side
    const QString project = Project({{"NoLog", "A", "B", true}, {"Empty", "C", "D", true}});
    const QString t = QStringLiteral("5 Mar 2024 10:20:30");
    // NoLog would only copy a to B, while Empty would delete c from C, just as a run answering yes
    // to everything would.
    const QString out = QStringLiteral(
                            "Synchronizing NoLog:\n  a\t%1\t>>\t-\n"
                            "Synchronizing Empty:\n  c\t%1\tX-\t-\nDone.\n")
                            .arg(t);
    const QStringList before = Everything();
    // None of the answer options changes a dry run: the output is the same, the exit code is 0,
    // and the dry run still warns.
    for (const QStringList& answers : std::vector<QStringList>{
             {}, {"--yes"}, {"--no"}, {"--allow-empty-side"}, {"--no", "--allow-empty-side"}}) {
        const Result result = RunTool(answers + QStringList{"-n", project});
        EXPECT_EQ(result.exitCode, 0) << answers.join(u' ').toStdString();
        EXPECT_EQ(result.out, out) << answers.join(u' ').toStdString();
        EXPECT_TRUE(result.err.startsWith(
            QStringLiteral("Warning: the folder %1/ is empty").arg(box.Path("D"))))
            << result.err.toStdString();
        // result.err excludes the summary that Parted moved out, so the one remaining line is the
        // empty-side warning.
        EXPECT_EQ(result.err.count(u'\n'), 1) << result.err.toStdString();
    }
    // Five dry runs with every answer combination left everything as it was.
    EXPECT_EQ(Everything(), before);
}

TEST_F(SyncToolTest, ExplainFollowsEachRowOfADryRunWithItsReason) {
    // gone is logged but missing from B, new is not logged, and newer has time 180 in A against 0
    // in B.
    box.Make("A", {{"gone", "g", 0},
                   {"new", "n", 0},
                   {"newer", "a2", 180},
                   {"kvx_p.log", "gone\r\nnewer\r\n"}});
    box.Make("B", {{"newer", "b1", 0}});
    const QString project = OneProfile();
    const QStringList before = Everything();
    // --explain may come before -n. What counts is that the run is a dry run.
    const Result explained = RunTool({"--explain", "-n", project});
    EXPECT_EQ(explained.exitCode, 0);
    const QString t0 = QStringLiteral("5 Mar 2024 10:20:30");
    const QString t180 = QStringLiteral("5 Mar 2024 10:23:30");
    EXPECT_EQ(explained.out, QStringLiteral("Synchronizing Test:\n"
                                            "  gone\t%1\tX-\t-\n"
                                            "    deleted on B since the last run\n"
                                            "  new\t%1\t>>\t-\n"
                                            "    not in the previous log\n"
                                            "  newer\t%2\t>\t%1\n"
                                            "    A newer by 3 min\n"
                                            "Done.\n")
                                 .arg(t0, t180));
    EXPECT_TRUE(explained.err.isEmpty()) << explained.err.toStdString();
    EXPECT_EQ(Everything(), before);

    // Without it the rows stand alone, as a run prints them.
    const Result plain = RunTool({"-n", project});
    // Dropping the four-space reason lines from the explained output must yield exactly the plain
    // dry run's output.
    QStringList rows = explained.out.split(u'\n');
    rows.removeIf([](const QString& line) { return line.startsWith(u"    "); });
    EXPECT_EQ(plain.out, rows.join(u'\n'));
}

// Holds the lock that a run takes on a folder, for the life of the object.
class HeldFolder {
public:
    // O_CLOEXEC keeps this descriptor, and so the lock, out of the tool processes that the test
    // starts.
    explicit HeldFolder(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~HeldFolder() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // Copying is disabled: two copies would close the same descriptor twice.
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Takes an exclusive lock without waiting. It returns false when the folder did not open or
    // another holder has the lock. The lock lasts until the destructor closes the descriptor.
    bool Lock() const { return m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0; }

private:
    const int m_fd;
};

TEST_F(SyncToolTest, DryRunLooksAtFoldersThatAnotherRunHolds) {
    // A has an empty log, so neither side's entry is logged and no missing-log question arises.
    box.Make("A", {{"a", "1"}, {"kvx_p.log", ""}});
    box.Make("B", {{"b", "2"}});
    const QString project = OneProfile();
    const HeldFolder heldA(box.Path("A"));
    const HeldFolder heldB(box.Path("B"));
    ASSERT_TRUE(heldA.Lock());
    ASSERT_TRUE(heldB.Lock());
    const QStringList before = Everything();

    // The run stops at the held lock, exits with 1, and names Directory A.
    const Result run = RunTool({"--yes", project});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, QStringLiteral("Error!: Another run is synchronizing this folder:%1/\n")
                           .arg(box.Path("A")));

    // The dry run ignores the locks and reports what a run would copy, changing nothing.
    const Result preview = RunTool({"--dry-run", project});
    EXPECT_EQ(preview.exitCode, 0);
    EXPECT_EQ(preview.out, QStringLiteral("Synchronizing Test:\n"
                                          "  a\t%1\t>>\t-\n"
                                          "  b\t-\t<<\t%1\n"
                                          "Done.\n")
                               .arg(QStringLiteral("5 Mar 2024 10:20:30")));
    EXPECT_TRUE(preview.err.isEmpty()) << preview.err.toStdString();
    EXPECT_EQ(Everything(), before);
}

// Starts the tool on a project and returns once it has begun to write into Directory B.
void StartAndWaitForCopies(QProcess& process, const QString& project, const QString& folderB) {
    // The tool is started with --yes so that no question holds it back before it begins copying.
    process.setProgram(QStringLiteral(KALVEX_SYNC_PATH));
    process.setArguments({"--yes", project});
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    const QDeadlineTimer deadline(20000);
    // Polls every millisecond until B is no longer empty. After 20 seconds it returns anyway, and
    // the caller's later checks report the failure.
    while (QDir(folderB).isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(1);
    }
}

// `count` files of `size` bytes at the top of a tree, so that an abort meets a file soon.
std::vector<Node> ManyFiles(int count, int size) {
    // The names f0, f1 and so on are not padded.
    std::vector<Node> files;
    for (int i = 0; i < count; ++i) {
        files.emplace_back(QStringLiteral("f%1").arg(i), QByteArray(size, 'x'));
    }
    return files;
}

TEST_F(SyncToolTest, InterruptStopsAtTheNextFileAndStillPrintsDone) {
    // 4000 files of 2048 bytes keep the run copying when the signal arrives, so the stop lands
    // between files.
    box.Make("A", ManyFiles(4000, 2048));
    const QString project = OneProfile();
    QProcess process;
    StartAndWaitForCopies(process, project, box.Path("B"));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 1 shows that the tool caught SIGINT and ended on its own terms.
    EXPECT_EQ(process.exitCode(), 1);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_TRUE(out.endsWith("Done.\n"));
    // Every row printed is a copy made before the stop.
    const qsizetype rows = out.count(u'\n') - 2;
    EXPECT_GT(rows, 0);
    // Only the summary is used here. The row count printed must equal the copies it reports.
    EXPECT_EQ(Parted(1, out, QString::fromLocal8Bit(process.readAllStandardError())).summary,
              QStringLiteral("%1 copied, 0 replaced, 0 deleted to the trash; aborted.").arg(rows));
    EXPECT_TRUE(box.Leftovers().isEmpty());
    // An aborted run writes no log, so the next run again meets the missing-log question, which
    // --yes answers.
    EXPECT_FALSE(QFile::exists(box.Path("A/kvx_p.log")));
    EXPECT_LT(box.Describe("B").size(), box.Describe("A").size());

    const Result again = RunTool({"--yes", project});
    EXPECT_EQ(again.exitCode, 0);
    // The second run completes the copies that the first left undone.
    EXPECT_EQ(Side("B"), Side("A"));
}

TEST_F(SyncToolTest, KilledInTheMiddleOfLargeCopiesLeavesEveryFileOldOrNew) {
    std::vector<Node> large;
    // Sixteen files of 4 MiB each, every one filled with a different letter, so a partial or mixed
    // copy matches no line of A.
    for (int i = 0; i < 16; ++i) {
        large.emplace_back(QStringLiteral("big%1").arg(i, 2, 10, QChar(u'0')),
                           QByteArray(4 << 20, static_cast<char>('a' + i)));
    }
    box.Make("A", large);
    const QString project = OneProfile();
    QProcess process;
    StartAndWaitForCopies(process, project, box.Path("B"));
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(30000));

    // Every file under its real name is whole; a temporary one may be left behind.
    for (const QString& line : box.Describe("B")) {
        // Lines starting with ".kvx~" are taken here to be temporary files. Describe lines carry
        // the content, so only the first 40 characters are printed on failure.
        if (!line.startsWith(u".kvx~")) {
            EXPECT_TRUE(box.Describe("A").contains(line)) << line.left(40).toStdString();
        }
    }
    EXPECT_FALSE(QFile::exists(box.Path("A/kvx_p.log")));

    const Result again = RunTool({"--yes", project});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(Side("B"), Side("A"));  // leftovers removed, every file there
}

TEST_F(SyncToolTest, ClosedStandardOutputDropsRowsAndTheRunGoesOnToItsEnd) {
    // Rows of some 130 bytes each: standard output passes the pipe's buffer several times.
    std::vector<Node> files;
    // Names like "0000-" followed by 100 n's, padded to four digits, so the rows stay in order and
    // each is over a hundred bytes.
    for (int i = 0; i < 3000; ++i) {
        files.emplace_back(
            QStringLiteral("%1-%2").arg(i, 4, 10, QChar(u'0')).arg(QString(100, u'n')), "x");
    }
    box.Make("A", files);
    const QString project = OneProfile();
    QProcess tool;
    QProcess head;  // reads the first line and goes, as `| head -1` does
    // The tool's standard output becomes head's standard input.
    tool.setStandardOutputProcess(&head);
    tool.setStandardInputFile(QProcess::nullDevice());
    // head starts first, so the pipe has a reader when the tool writes its first line.
    head.start(QStringLiteral("head"), {"-n", "1"});
    tool.start(QStringLiteral(KALVEX_SYNC_PATH), {"--yes", project});
    // head exits after the header, and the tool's later rows go to a pipe with no reader. It must
    // still exit with 0.
    ASSERT_TRUE(head.waitForFinished(60000));
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(head.readAllStandardOutput(), QByteArray("Synchronizing Test:\n"));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0);
    // Every file was copied and the log was written, even though the rows were dropped.
    EXPECT_EQ(Side("B").size(), 3000);
    EXPECT_TRUE(QFile::exists(box.Path("A/kvx_p.log")));
}

TEST_F(SyncToolTest, SecondRunOnTheSamePairIsRefusedWhileTheFirstGoesOn) {
    // 3000 files of 4096 bytes keep the first run busy while the second one starts.
    box.Make("A", ManyFiles(3000, 4096));
    const QString project = OneProfile();
    QProcess first;
    StartAndWaitForCopies(first, project, box.Path("B"));
    // The second run starts while the first is copying, so it meets the first run's hold on A.
    const Result second = RunTool({"--yes", project});
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, QStringLiteral("Error!: Another run is synchronizing this folder:%1/\n")
                              .arg(box.Path("A")));
    // The first run is not disturbed: it finishes with 0 and copies every file.
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(Side("B").size(), 3000);
}

// Runs the tool on a pseudo terminal (standard input, output and error), types `reply`
// once the question is on the screen, and returns what the terminal showed.
Result RunOnTerminal(const QStringList& arguments, const QByteArray& reply) {
    // storage owns the argument bytes, and argv points into them. argv is built only after storage
    // stops growing, so a reallocation cannot move the bytes.
    std::vector<QByteArray> storage;
    storage.push_back(KALVEX_SYNC_PATH);
    for (const QString& argument : arguments) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& item : storage) {
        argv.push_back(item.data());
    }
    // execv needs the argument list to end with a null pointer.
    argv.push_back(nullptr);

    int terminal = -1;
    // The child gets the pseudo terminal as its standard input, output and error. The parent gets
    // the controlling side in terminal.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    // _exit with 127 runs only when execv fails. It ends the child without running the test
    // process's exit handlers.
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result result;
    if (child < 0) {
        ADD_FAILURE() << "forkpty failed";
        return result;
    }
    QByteArray shown;
    bool replied = false;
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        pollfd ready{terminal, POLLIN, 0};
        // A 100 ms wait lets the loop recheck the deadline while the tool is silent.
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) {
            break;  // the tool has ended and closed the terminal
        }
        shown.append(buffer, got);
        // The reply is typed once, after the "[y/N] " prompt appears. replied stays false when the
        // write was short, so the next read tries again.
        if (!replied && shown.contains("[y/N] ")) {
            replied = ::write(terminal, reply.constData(), static_cast<size_t>(reply.size())) ==
                      reply.size();
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    // A tool killed by a signal gives -1, matching the way RunTool reports a crash.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Both streams share the terminal, so everything lands in out, and err and summary stay empty.
    result.out = QString::fromLocal8Bit(shown);
    return result;
}

TEST_F(SyncToolTest, OnATerminalTheQuestionIsAskedAndAProgressLineDrawn) {
    box.Make("A", {{"d/"}, {"d/f", "x"}});
    const QString project = OneProfile();
    // With no log and a terminal present, the question is asked on screen, and "n" stops the run
    // with exit 1.
    const Result no = RunOnTerminal({project}, "n\n");
    EXPECT_EQ(no.exitCode, 1) << no.out.toStdString();
    // The profile and its folders follow the question; then the prompt.
    EXPECT_TRUE(no.out.contains(QStringLiteral("Do you want to continue?\r\nProfile: Test\r\n"
                                               "Directory A: %1/\r\nDirectory B: %2/\r\n[y/N] ")
                                    .arg(box.Path("A"), box.Path("B"))))
        << no.out.toStdString();
    EXPECT_TRUE(box.Describe("B").isEmpty());

    const Result yes = RunOnTerminal({project}, "y\n");
    EXPECT_EQ(yes.exitCode, 0) << yes.out.toStdString();
    // The progress line starts with a carriage return and the profile name, and is redrawn over
    // itself.
    EXPECT_TRUE(yes.out.contains(QStringLiteral("\rTest: [")));
    EXPECT_TRUE(yes.out.contains(QStringLiteral("Done.")));
    // After "y", the folder and its file are copied to B.
    EXPECT_EQ(Side("B"), (QStringList{"d/", "d/f=x@0"}));
}

}  // namespace
}  // namespace kalvex::test
