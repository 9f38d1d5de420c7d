#pragma once

#include "Profile.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kalvex {

// A run acts; a preview produces the rows and messages that a run would produce now and
// changes nothing: no copy, no deletion, no log, no lock taken, no question asked.
enum class RunMode { Synchronize, Preview };

// What a message box of the engine looks like; the front end decides how to show it.
enum class MessageKind {
    Error,     // an OK button and the exclamation icon
    Question,  // Yes and No buttons and the information icon
};

enum class Answer { Ok, Yes, No };

// Which question a message asks, for front ends that answer some of them in advance.
enum class MessageTopic {
    Other,
    MissingLog,    // no previous log file: go on without deleting anything?
    EmptySide,     // one side is empty while the log lists entries: delete them on the other?
    MassDeletion,  // a run would delete much of what the log lists from one side
    ClockShift,    // replacements that look like a clock shifted by whole quarter hours
};

struct EngineMessage {
    QString text;     // may hold line feeds
    QString caption;  // "Error!", "Confirmation", ...
    MessageKind kind = MessageKind::Error;
    Answer defaultAnswer = Answer::Ok;  // for a question: Yes or No
    MessageTopic topic = MessageTopic::Other;
    QString detail;         // why it failed, where that is known: shown beside the text
    QString informative{};  // what the text is about (the profile and its folders), below it
};

// One action row of the log list. Time A is always Directory A's side.
struct LogRow {
    QByteArray fileName;  // relative path with backslashes, the bytes of the names on disk
    QString timeA;
    QString action;  // "<<", ">>", "<", ">", "X-", "-X"
    QString timeB;
    int imageIndex = 0;  // 0 folder, 1 file, 2 deleted folder, 3 deleted file
    QString reason;      // why the action was taken, for a front end that explains rows
    QString failure;     // why the action failed; empty when it was carried out
    // What became of the versions of a conflict, or empty. Rows are often written as lists
    // of their fields: this one may be left out.
    QString conflict = {};
};

// The front end of a run: the desktop window or the terminal tool. The worker calls every
// operation on its own thread. Reads and message boxes return only with their answer; a
// front end that owns widgets hands them to its own thread and waits. It may show folders
// and rows later, but in the order they came and before anything that follows them.
class SyncFrontend {
public:
    virtual ~SyncFrontend() = default;

    // Reads of the project, safe against the front end changing it at the same moment.
    virtual int ProfileCount() = 0;
    virtual std::optional<Profile> ProfileAt(int index) = 0;  // nothing once the row is gone
    virtual int SelectedProfile() = 0;                        // -1 when no row is selected
    virtual QString ProjectFileName() = 0;

    // Display operations.
    virtual void BeginProfile(const QString& profileName, int topLevelFolders) = 0;
    virtual void ShowFolder(const QString& currentFolder, bool topLevel) = 0;
    virtual void AddLogRow(const LogRow& row) = 0;
    // allProfilesCompleted: no profile run taken returned false (a folder missing, the answer
    // No, an abort).
    virtual void FinishRun(bool allProfilesCompleted) = 0;

    // Shows a message box; the worker waits for the answer. Not "MessageBox": that is a macro
    // of the Windows headers.
    virtual Answer ShowMessage(const EngineMessage& message) = 0;

    // A warning of a preview, after the rows of its profile: what a run would ask first.
    virtual void ShowWarning(const QString& text) = 0;

    // True when the rows should say why each action is taken (LogRow::reason).
    virtual bool ExplainsRows() { return false; }
    // For a front end that explains rows: an entry that would have acted, but that a pattern
    // of the profile leaves out, and why.
    virtual void NoteExcluded(const QByteArray& relativePath, const QString& reason) {
        static_cast<void>(relativePath);
        static_cast<void>(reason);
    }
    // The share of what the previous log lists that a run may delete from one side before it
    // asks, in percent (100: any share), and whether replacements that look like a shifted
    // clock may go on without a question.
    virtual int MaxDeletePercent() { return 50; }
    virtual bool AllowsTimeShift() { return false; }
    // True when a person at this process's terminal can answer what ssh asks (a passphrase)
    // while a folder on another machine is reached; else ssh must not ask.
    virtual bool HasTerminal() { return false; }
};

// Texts of the rows that the front ends add themselves.
QString HeaderRowCaption(const QString& profileName);
inline constexpr char16_t kDoneRowCaption[] = u"Done.";

}  // namespace kalvex
