#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kalvex {

// What kalvex-sync was asked to do.
struct SyncOptions {
    // Preview: what a run would print now, changing nothing. Serve: the agent of a run on
    // another machine, speaking over standard input and output.
    enum class Command { Run, Preview, List, Help, Version, Serve };
    enum class Answer { Ask, Yes, No };  // the answer to the missing-log question

    Command command = Command::Run;
    Answer missingLogAnswer = Answer::Ask;
    bool allowEmptySide = false;  // answer Yes when one side is empty but the log lists entries
    bool explain = false;         // a dry run follows each row with why it is taken
    int maxDeletePercent = 50;    // of what the log lists, from one side, before refusing
    bool allowTimeShift = false;  // replacements that look like a shifted clock may go on
    bool verbose = false;         // a list follows each profile with its exclude patterns
    std::optional<int> item;      // --item N: run only the profile at index N
    QString project;              // exactly as given

    bool operator==(const SyncOptions&) const = default;
};

// Parses the arguments after the program name. Returns nothing, with a message in `error`,
// for a usage error.
std::optional<SyncOptions> ParseSyncOptions(const QStringList& arguments, QString& error);

QString SyncHelpText();

}  // namespace kalvex
