/*
 * Keeps the open project's file name, modified flag, two titles and the default-project mark,
 * while its profiles stay in the profile list it is given. Loading and saving convert between that
 * list and the project file through ReadProjectFile and WriteProjectFile. Questions, file dialogs
 * and errors go through the prompts, and the default mark goes through the settings. Each change
 * of the titles emits TitlesChanged, and New or a successful load also emits Replaced, so the
 * window can refresh.
 */
#include "ProjectDocument.h"

#include "ProfileList.h"
#include "Prompts.h"
#include "engine/ProjectFile.h"

#include <QFileInfo>

namespace kalvex {

namespace {

const QString kAppName = QStringLiteral("Kalvex");
const QString kGeneral = QStringLiteral("General");
const QString kDefaultProject = QStringLiteral("DefaultProject");

}  // namespace

// Only the 26 ASCII letters move, by their fixed offset: "proj.kvx" becomes "PROJ.KVX", and every
// other character stays as it is.
QString AsciiUpper(const QString& text) {
    QString upper = text;
    for (QChar& c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            c = QChar(c.unicode() - 'a' + 'A');
        }
    }
    return upper;
}

TProjectDocument::TProjectDocument(TProfileList& profiles, TPrompts& prompts,
                                   platform::Settings& settings, QObject* parent)
    : QObject(parent), m_profiles(profiles), m_prompts(prompts), m_settings(settings) {}

// An untitled project is never the default, even when the stored default is empty too. The stored
// name is read again on each call, so the mark follows changes made through the settings
// elsewhere.
bool TProjectDocument::IsDefault() const {
    const QString defaultProject = m_settings.ReadString(kGeneral, kDefaultProject, {});
    return !m_projectFileName.isEmpty() &&
           AsciiUpper(defaultProject) == AsciiUpper(m_projectFileName);
}

void TProjectDocument::SetDefault(bool isDefault) {
    m_settings.WriteString(kGeneral, kDefaultProject, isDefault ? m_projectFileName : QString());
    m_settings.Sync();  // on disk at once, as a start of another instance would read it
}

// Only a save that really wrote the file turns Yes into GoOn. A Save As dialog that is cancelled
// becomes Stay, and a failed write becomes SaveFailed, after the error box has already told why.
TProjectDocument::Decision TProjectDocument::AskToSave() {
    if (!m_modified) {
        return Decision::GoOn;
    }
    switch (m_prompts.AskSaveChanges()) {
        case TPrompts::SaveAnswer::Cancel:
            return Decision::Stay;
        case TPrompts::SaveAnswer::No:
            return Decision::GoOn;
        case TPrompts::SaveAnswer::Yes:
            switch (SaveCurrentProject()) {
                case SaveOutcome::Saved:
                    return Decision::GoOn;
                case SaveOutcome::Cancelled:
                    return Decision::Stay;
                case SaveOutcome::Failed:
                    return Decision::SaveFailed;
            }
    }
    // This return is reached only by an answer outside the three enumerators, and it keeps the
    // changes by staying.
    return Decision::Stay;
}

void TProjectDocument::New() {
    m_projectFileName.clear();
    m_profiles.Clear();
    m_modified = false;
    SetTitles("(Untitled) - " + kAppName, true);
    Q_EMIT Replaced();
}

// On a read error nothing changes, neither the file name, the profiles nor the titles. The error
// box carries the title of the project opened before.
void TProjectDocument::LoadProject(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        // A later Save writes the current list to that path without a dialog.
        m_projectFileName = path;
        m_prompts.Beep();
        return;
    }
    QList<Profile> profiles;
    QString error;
    if (!ReadProjectFile(path, profiles, error)) {
        m_prompts.ShowError(m_applicationTitle, error);
        return;
    }
    m_projectFileName = path;
    m_profiles.Replace(profiles);
    m_modified = false;
    SetTitles(QFileInfo(path).fileName() + " - " + kAppName, true);
    Q_EMIT Replaced();
}

TProjectDocument::SaveOutcome TProjectDocument::SaveCurrentProject() {
    if (m_projectFileName.isEmpty()) {
        return SaveProjectAs();
    }
    return SaveProject(m_projectFileName) ? SaveOutcome::Saved : SaveOutcome::Failed;
}

TProjectDocument::SaveOutcome TProjectDocument::SaveProjectAs() {
    const std::optional<QString> path = m_prompts.SaveProjectFileName();
    if (!path) {
        return SaveOutcome::Cancelled;
    }
    return SaveProject(*path) ? SaveOutcome::Saved : SaveOutcome::Failed;
}

bool TProjectDocument::SaveProject(const QString& path) {
    QString error;
    if (!WriteProjectFile(path, m_profiles.Profiles(), error)) {
        m_prompts.ShowError(m_applicationTitle, error);
        return false;
    }
    m_projectFileName = path;
    m_modified = false;
    // False keeps the application title as it was opened, so after Save As only the caption shows
    // the new file name.
    SetTitles(QFileInfo(path).fileName() + " - " + kAppName, false);
    return true;
}

void TProjectDocument::SetTitles(const QString& title, bool applicationTitleToo) {
    if (applicationTitleToo) {
        m_applicationTitle = title;
    }
    m_caption = title;
    Q_EMIT TitlesChanged();
}

}  // namespace kalvex
