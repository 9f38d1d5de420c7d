/*
 * Turns the arguments that follow the program name into a SyncOptions value, or into an error
 * message, and supplies the help text. ParseSyncOptions makes one pass over the arguments. It
 * records each flag, collects every non-option argument as a candidate project, and uses
 * OptionValue and ParseIndex for the two options that take a number. The checks run only after the
 * whole pass, so the order in which options are given does not matter, except that a bad value or
 * an unknown option stops the parse where it stands. SyncHelpText depends on nothing else and
 * returns one fixed string.
 */
#include "SyncOptions.h"

namespace kalvex {

namespace {

// Reads a decimal int with QString::toInt. Text that toInt cannot read, or that does not fit an
// int, gives nothing. "7" gives 7 and "-3" gives -3, because range checks are left to each caller.
// "+7" gives nothing.
std::optional<int> ParseIndex(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt would accept a leading '+', so it is refused here by hand.
    if (!ok || text.startsWith(u'+')) {
        return std::nullopt;
    }
    return value;
}

// The value of the option `name` at `arguments[i]`: after its "=", or the next argument,
// which `i` then moves on to. Nothing, with a message in `error`, when none follows.
std::optional<QString> OptionValue(const QStringList& arguments, qsizetype& i, QStringView name,
                                   const QString& what, QString& error) {
    const QString& argument = arguments[i];
    // The caller only comes here for the exact name or for the name followed by '='. A longer
    // argument is therefore the "--name=value" form, and mid skips the name and its '='.
    // "--item=3" (8 characters) with name "--item" (6) gives mid(7) = "3". "--item=" gives an
    // empty value, which ParseIndex then refuses.
    if (argument.size() > name.size()) {
        return argument.mid(name.size() + 1);
    }
    // The bare name was the last argument. "--item" at the end gives "option --item needs a
    // number".
    if (i + 1 >= arguments.size()) {
        error = QStringLiteral("option %1 needs %2").arg(name, what);
        return std::nullopt;
    }
    // The pre-increment makes the caller's loop skip the value it has just consumed. With
    // ["--item", "2", "p.kvx"], i goes from 0 to 1 here, and the loop's ++ then moves it to
    // "p.kvx". The next argument is taken as it is, even one that starts with '-', so "--item -1"
    // yields "-1".
    return arguments[++i];
}

}  // namespace

// Each option only sets a local flag or a field during the loop. Whether the flags fit together is
// decided after it, so "--explain -n" and "-n --explain" parse alike. A flag given twice is
// harmless. For --max-delete and --item, the last value given wins.
std::optional<SyncOptions> ParseSyncOptions(const QStringList& arguments, QString& error) {
    SyncOptions options;
    bool listWanted = false;
    bool previewWanted = false;
    bool explainWanted = false;
    bool verboseWanted = false;
    bool helpWanted = false;
    bool versionWanted = false;
    bool serveWanted = false;
    bool yes = false;
    bool no = false;
    QStringList projects;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A project candidate is any argument after "--", any argument not starting with '-', or a
        // lone "-". So "-- -odd.kvx" makes "-odd.kvx" the project, and the later count check
        // refuses two candidates.
        if (optionsEnded || !argument.startsWith(u'-') || argument == u"-") {
            projects.append(argument);
        } else if (argument == u"--") {
            // From here on, even "--help" is taken as a project name.
            optionsEnded = true;
        } else if (argument == u"--list") {
            listWanted = true;
        } else if (argument == u"--dry-run" || argument == u"-n") {
            previewWanted = true;
        } else if (argument == u"--yes") {
            yes = true;
        } else if (argument == u"--no") {
            no = true;
        } else if (argument == u"--allow-empty-side") {
            options.allowEmptySide = true;
        } else if (argument == u"--explain") {
            explainWanted = true;
        } else if (argument == u"--allow-time-shift") {
            options.allowTimeShift = true;
        } else if (argument == u"--max-delete" || argument.startsWith(u"--max-delete=")) {
            const std::optional<QString> value =
                OptionValue(arguments, i, u"--max-delete", QStringLiteral("a percentage"), error);
            if (!value) {
                return std::nullopt;
            }
            const std::optional<int> percent = ParseIndex(*value);
            // Only 0 to 100 is taken. Without this option the default stays at the header's 50.
            // "--max-delete=101" and "--max-delete=-1" both end the parse with the message below.
            if (!percent || *percent < 0 || *percent > 100) {
                error = QStringLiteral(
                            "--max-delete needs a whole number from 0 to 100, not "
                            "\"%1\"")
                            .arg(*value);
                return std::nullopt;
            }
            options.maxDeletePercent = *percent;
        } else if (argument == u"--verbose") {
            verboseWanted = true;
        } else if (argument == u"--help" || argument == u"-h") {
            helpWanted = true;
        } else if (argument == u"--version") {
            versionWanted = true;
        } else if (argument == u"--serve") {
            serveWanted = true;
        } else if (argument == u"--item" || argument.startsWith(u"--item=")) {
            const std::optional<QString> value =
                OptionValue(arguments, i, u"--item", QStringLiteral("a number"), error);
            if (!value) {
                return std::nullopt;
            }
            // The parsed value is stored before it is checked. This is harmless, because failure
            // returns without the options.
            options.item = ParseIndex(*value);
            if (!options.item) {
                error = QStringLiteral("--item needs a whole number, not \"%1\"").arg(*value);
                return std::nullopt;
            }
        } else {
            // Unknown options end the parse at once. Combined short flags such as "-nh" are not
            // split, so they end up here.
            error = QStringLiteral("unknown option \"%1\"").arg(argument);
            return std::nullopt;
        }
    }
    // Help is decided before every other check, so "--help --yes --no" with no project still
    // prints the help text. Version comes next and yields to help when both are given.
    if (helpWanted) {
        options.command = SyncOptions::Command::Help;
        return options;
    }
    if (versionWanted) {
        options.command = SyncOptions::Command::Version;
        return options;
    }
    // The agent takes no project and no other option: the run on the near machine has them.
    if (serveWanted) {
        // This counts raw arguments, not flags. Any companion, even "--" or a second "--serve", is
        // refused, while "--serve --help" never gets here because help won above.
        if (arguments.size() != 1) {
            error = QStringLiteral("--serve takes no other argument");
            return std::nullopt;
        }
        options.command = SyncOptions::Command::Serve;
        return options;
    }
    // These pairs contradict each other, so neither wins and the run is refused.
    if (yes && no) {
        error = QStringLiteral("--yes and --no cannot be given together");
        return std::nullopt;
    }
    // Because of this check, at most one of listWanted and previewWanted holds when the command is
    // chosen below.
    if (listWanted && previewWanted) {
        error = QStringLiteral("--list and --dry-run cannot be given together");
        return std::nullopt;
    }
    // The reasons are for checking a run before it is made; a run's rows stay as scripts read
    // them.
    if (explainWanted && !previewWanted) {
        error = QStringLiteral("--explain can only be given with --dry-run");
        return std::nullopt;
    }
    // The list without it stays as scripts read it.
    if (verboseWanted && !listWanted) {
        error = QStringLiteral("--verbose can only be given with --list");
        return std::nullopt;
    }
    // Zero and several candidates get different messages. "a.kvx b.kvx" yields "only one project
    // file can be given".
    if (projects.size() != 1) {
        error = projects.isEmpty() ? QStringLiteral("no project file given")
                                   : QStringLiteral("only one project file can be given");
        return std::nullopt;
    }
    // The project is kept as typed; its existence is not checked here.
    options.project = projects.front();
    options.explain = explainWanted;
    options.verbose = verboseWanted;
    // With --list and --dry-run already ruled out together, this picks List, Preview or Run. Run
    // is used when neither flag was given.
    options.command = listWanted      ? SyncOptions::Command::List
                      : previewWanted ? SyncOptions::Command::Preview
                                      : SyncOptions::Command::Run;
    // A preview asks nothing, but the answers are kept: --dry-run can be added to the
    // command line of a scheduled run as it stands.
    options.missingLogAnswer =
        yes ? SyncOptions::Answer::Yes : (no ? SyncOptions::Answer::No : SyncOptions::Answer::Ask);
    return options;
}

// Returns the same fixed text on every call. It states the limits that ParseSyncOptions applies,
// such as 0 to 100 for --max-delete, --explain only with --dry-run and --verbose only with --list.
// A change to the parser's rules leaves this text saying the old ones unless it is edited too.
QString SyncHelpText() {
    return QStringLiteral(
        "Usage: kalvex-sync [OPTIONS] PROJECT\n"
        "Synchronises the folder pairs of a Kalvex project (.kvx) in both directions,\n"
        "without a window: for scheduled and unattended runs.\n"
        "\n"
        "With no option, every checked profile runs from the top of the list down; the\n"
        "first profile that cannot run to its end (a folder missing, the answer No, an\n"
        "abort) ends the sequence. A profile is refused, before anything is touched,\n"
        "when its two folders are one folder or one lies inside the other, or when its\n"
        "name, a folder or an exclude pattern in the project file is 2047 bytes or\n"
        "longer (it may have been cut). Before the first profile runs, the exclude\n"
        "patterns of every profile that would run are read: one that does not parse\n"
        "ends kalvex-sync with status 2, naming the profile and the pattern.\n"
        "\n"
        "Exclude patterns (set in the window's Properties dialog, one a line) leave\n"
        "entries out of a profile's runs. They are matched against the path from the\n"
        "profile's folders, written with \"/\" between levels: * stands for any\n"
        "characters but \"/\", ? for one, [abc] [a-z] [!a] for one of a class (\"]\" first\n"
        "is one of them), ** also for \"/\" (a/**/b matches a/b and a/x/y/b), and \\\n"
        "takes the next character as it is. A pattern without \"/\" matches a name at\n"
        "any depth (*.tmp, Thumbs.db); one with \"/\" at the start or inside matches\n"
        "from the profile's folders (/build, docs/*.pdf); a \"/\" at the end takes\n"
        "folders only (node_modules/). Letter case counts where both folders keep it.\n"
        "\n"
        "Options:\n"
        "  --item N    run only the profile at index N (0 is the top row), checked or\n"
        "              not; an N outside the list runs nothing\n"
        "  --list      print the profiles and run nothing: index, 1 or 0 for the check\n"
        "              box, name, Directory A, Directory B, separated by tabs\n"
        "  --verbose   with --list only: follow each profile with its exclude patterns,\n"
        "              one a line after four blanks\n"
        "  -n, --dry-run\n"
        "              show what a run would do now and change nothing: standard output\n"
        "              gets the lines that the run would print, but nothing is copied,\n"
        "              deleted or written (no log file either), and no lock is taken, so\n"
        "              it may look at folders that another run is working on. It asks\n"
        "              no question: without a previous log file it shows the copies, and\n"
        "              for an empty side it shows what Yes would do and warns on standard\n"
        "              error. --yes, --no and --allow-empty-side change nothing in it.\n"
        "              What only a copy finds out, such as a full disk, is not foreseen\n"
        "  --explain   with --dry-run only: follow each row with a line that says why\n"
        "              the run would take that action: four blanks, then the reason,\n"
        "              such as \"not in the previous log\", \"A newer by 3 min\" or\n"
        "              \"deleted on B since the last run\"\n"
        "  --yes       answer Yes when a profile has no previous log file: run it without\n"
        "              deleting anything\n"
        "  --no        answer No to that question: the profile does not run\n"
        "              (without --yes or --no the question is asked on the terminal, and\n"
        "              answered No when standard input is not a terminal)\n"
        "  --serve     be the agent of a run on another machine, which starts it over\n"
        "              ssh for a folder written ssh://[user@]host[:port]/path: it speaks\n"
        "              the program's own protocol on standard input and output and ends\n"
        "              when standard input ends. Not for use by hand\n"
        "  --allow-empty-side\n"
        "              go on when one folder of a profile is empty while its log file\n"
        "              lists entries, which deletes them from the other folder; without\n"
        "              it the question is asked on the terminal and otherwise answered No\n"
        "              (an unplugged drive then deletes nothing, --yes or not)\n"
        "  --max-delete PERCENT\n"
        "              let a profile delete more than half of the entries that its\n"
        "              previous log lists from one folder (10 entries or more, counting\n"
        "              what a deleted folder holds): up to PERCENT (0 to 100; 100 allows\n"
        "              any share). Without it such a profile is refused before anything\n"
        "              is touched (exit status 1), --yes or not: a disk swapped for\n"
        "              another or a folder renamed looks just like that\n"
        "  --allow-time-shift\n"
        "              go on when 10 or more replacements, and half of them or more,\n"
        "              are of files of equal size whose times differ by the same whole\n"
        "              number of quarter hours, as a FAT drive shows them in another\n"
        "              time zone or across a change of daylight saving time; without\n"
        "              it the profile is refused (exit status 1)\n"
        "  --help      show this text\n"
        "  --version   show the version\n"
        "\n"
        "Standard output lists what is done, as the log list of the window shows it:\n"
        "\"Synchronizing NAME:\" for each profile, then one line per action (two blanks,\n"
        "then file name, time A, action, time B, separated by tabs), then \"Done.\".\n"
        "Actions: >> copied from A to B, << copied from B to A, > A is newer and was\n"
        "copied over B, < B is newer and was copied over A, X- deleted in A, -X deleted\n"
        "in B. Deleted entries go to the trash, and so does the version a copy replaces,\n"
        "and leftovers of an interrupted run (.kvx~<16 hex digits>.tmp); where no trash\n"
        "can take an entry, it stays and the failure is reported. An entry that changed\n"
        "after the run listed it is left alone and reported. Messages go to standard\n"
        "error, also when no profile is there to run. A message of a failure is\n"
        "followed by a line that gives its cause, where it is known: two blanks, then\n"
        "the cause, such as \"Permission denied.\". When standard output is closed\n"
        "(| head), the run goes on to its end and the rows are dropped.\n"
        "\n"
        "The log file, kvx_<project>.log in Directory A, names the Directory B it was\n"
        "written for: a log of another Directory B counts as none. Profiles that share\n"
        "a Directory A keep one log each, kvx_<project>.<8 hex digits>.log. Each run\n"
        "also leaves a stamp in Directory B, kvx_<project>.stamp.log, with an id that\n"
        "the log holds too: a log whose id B lacks (another disk at B's place, a copy\n"
        "restored from a backup) counts as none. So does a log or stamp that is not a\n"
        "regular file of the user who runs, or that group or others may write, and a\n"
        "log written under the other letter case mode.\n"
        "\n"
        "A folder may be on another machine: ssh://[user@]host[:port]/path (/~/path in\n"
        "the far user's home). kalvex-sync must be installed there, and ssh must log in\n"
        "without asking (a key; the host key accepted once by hand): without a terminal\n"
        "ssh runs with BatchMode=yes. KALVEX_SSH replaces the ssh command (split on\n"
        "blanks), KALVEX_REMOTE_PROGRAM the far program. A connection that cannot be made\n"
        "or is lost is reported with what ssh said (exit status 1); nothing is left\n"
        "half-written, and no new log is written.\n"
        "\n"
        "Ctrl+C (SIGINT) or SIGTERM aborts at the next file or folder; \"Done.\" is\n"
        "still printed.\n"
        "\n"
        "Exit status:\n"
        "  0  every profile taken ran to its end and nothing failed (also when none\n"
        "     was checked)\n"
        "  1  a profile did not run to its end (a folder missing or refused, the answer\n"
        "     No, an abort)\n"
        "  2  a usage error, a project file that does not exist or cannot be read, or\n"
        "     an exclude pattern of a profile to run that does not parse\n"
        "  3  every profile taken ran to its end, but an entry could not be copied or\n"
        "     deleted, or another error was reported on standard error\n"
        "A dry run exits as the run would now, except that it asks no question, so no\n"
        "answer No makes it 1.\n");
}

}  // namespace kalvex
