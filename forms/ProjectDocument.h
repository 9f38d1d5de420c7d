#pragma once

#include "platform/Settings.h"

#include <QObject>
#include <QString>

namespace kalvex {

class TProfileList;
class TPrompts;

// The text with its ASCII letters in upper case, and no other: project names and the
// switches of the command line have always been compared so ("ſ" is no "s").
QString AsciiUpper(const QString& text);

// The open project as a document: its file, whether it holds changes that Save would write,
// its titles and the default-project mark. Its profiles live in the profile list; questions
// and errors go through the prompts. The window follows TitlesChanged and Replaced.
class TProjectDocument final : public QObject {
    Q_OBJECT

public:
    enum class SaveOutcome { Saved, Cancelled, Failed };  // Failed: the error box has told why
    // What the save question left: go on, stay (Cancel, or Save As cancelled), or a save
    // that failed.
    enum class Decision { GoOn, Stay, SaveFailed };

    TProjectDocument(TProfileList& profiles, TPrompts& prompts, platform::Settings& settings,
                     QObject* parent = nullptr);

    QString ProjectFileName() const { return m_projectFileName; }
    bool Modified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }
    // The title of the project as opened ("Kalvex" before the first), and the window's
    // caption, which Save As changes too.
    QString ApplicationTitle() const { return m_applicationTitle; }
    QString Caption() const { return m_caption; }

    // The default-project mark: whether the settings name this project's file.
    bool IsDefault() const;
    void SetDefault(bool isDefault);

    // The save question, asked only when there are changes.
    Decision AskToSave();
    // An untitled, empty project.
    void New();
    // A file that is not there only names the project: a later Save writes it there.
    void LoadProject(const QString& path);
    // Save: to the project's file, or through Save As's dialog for an untitled project.
    SaveOutcome SaveCurrentProject();
    SaveOutcome SaveProjectAs();
    bool SaveProject(const QString& path);

Q_SIGNALS:
    void TitlesChanged();
    void Replaced();  // the profile list holds another project's profiles now

private:
    void SetTitles(const QString& title, bool applicationTitleToo);

    TProfileList& m_profiles;
    TPrompts& m_prompts;
    platform::Settings& m_settings;
    QString m_projectFileName;
    bool m_modified = false;
    QString m_applicationTitle = QStringLiteral("Kalvex");
    QString m_caption;
};

}  // namespace kalvex
