#pragma once

#include "Prompts.h"
#include "engine/Profile.h"
#include "engine/RunSummary.h"
#include "platform/Settings.h"

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <span>

class QAction;
class QMenu;
class QProgressBar;
class QSplitter;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace kalvex {

class TLogListModel;
class TProfileList;
class TProjectDocument;
class TRunController;
struct ProfileTexts;
class TStatusBar;

// The main window: the profile list, the log list of the last run and every command.
class TfrmMain final : public QMainWindow {
    Q_OBJECT

public:
    // `prompts` answers the questions and dialogs; null gives the real message boxes.
    // `settings` keeps the layout and the default project; null gives the per-user store.
    explicit TfrmMain(std::unique_ptr<TPrompts> prompts = nullptr,
                      std::unique_ptr<platform::Settings> settings = nullptr,
                      QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Start-up: layout, default project, New, the command line (without the program's name),
    // and Synchronize All for "/SYNC".
    void FormCreate(const QStringList& arguments);
    // Shows the window in the state the layout restored.
    void ShowRestored();

    // Quitting by another route than the window's close (session end, a signal): a run is
    // aborted, its open questions answered, and ReadyToQuit follows once its worker has gone.
    void QuitWhenIdle();
    bool WorkerAlive() const;

    bool RunInProgress() const;
    QString ApplicationTitle() const;
    QString CurrentProjectFileName() const;
    bool IsModified() const;
    const RunSummary& LastRunSummary() const;
    void SetModified(bool modified);
    void UpdateCommands();

Q_SIGNALS:
    void ReadyToQuit();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;  // FormClose

private:
    using Handler = void (TfrmMain::*)();
    struct ActionEntry;

    void CreateActions();
    void CreateToolBar();
    void CreateLists();
    void CreateMenus();
    void CreateStatusBar();
    QAction* AddProxyAction(QMenu& menu, QAction& target, const QString& caption);

    // Runs a command the way every route does: only while its action is enabled.
    bool Execute(QAction* action);
    void RunHandler(QAction* action);

    void actFileNewExecute();
    void actFileOpenExecute();
    void actFileSaveExecute();
    void actFileSaveAsExecute();
    void actFileSetAsDefaultExecute();
    void actFileExitExecute();
    void actSyncAllExecute();
    void actSyncSelectedExecute();
    void actPreviewAllExecute();
    void actPreviewSelectedExecute();
    void actSyncAbortExecute();
    void actEditAddExecute();
    void actEditDeleteExecute();
    void actEditMoveUpExecute();
    void actEditMoveDownExecute();
    void actEditPropertiesExecute();
    void actHelpContentsExecute();
    void actHelpAboutExecute();
    // Enter on the profile list needs no handler of its own: Properties' shortcut takes it.
    void lvSyncListDblClick();
    void popEditExploreDirAClick();
    void popEditExploreDirBClick();

    void MoveSelectedRow(int offset);
    // The properties dialog over the selected row; true when it was left with OK.
    bool EditSelectedRow();
    void ExploreDirectory(QString ProfileTexts::*folder);

    void StartRun(bool syncAllMode, RunMode mode);
    // The document's titles, default mark and commands, as it has just changed.
    void ShowDocument();
    void lvSyncListSelectItem(bool selected);
    void stbMainResize();

    void RestoreLayout(const platform::Settings& settings);
    void StoreLayout(platform::Settings& settings) const;

    // What the run controller tells, shown.
    void RunStarted(RunMode mode);
    void RunBeginProfile(const QString& profileName, int topLevelFolders);
    void RunShowFolder(const QString& currentFolder, bool topLevel);
    void RunAddLogRows(std::span<const LogRow> rows);
    void RunFinish(const RunSummary& summary);
    void RunShowWarning(const QString& text);

    std::unique_ptr<TPrompts> m_prompts;
    std::unique_ptr<platform::Settings> m_settings;

    QToolBar* tbrMain = nullptr;
    QTreeWidget* lvSyncList = nullptr;
    std::unique_ptr<TProfileList> m_profiles;  // the rows of lvSyncList as profiles
    QSplitter* Splitter1 = nullptr;
    QTreeView* lvLog = nullptr;
    TLogListModel* m_logModel = nullptr;
    TStatusBar* stbMain = nullptr;
    QMenu* popEdit = nullptr;
    QMenu* popEditExplore = nullptr;
    std::array<QIcon, 12> imlMain;
    std::array<QIcon, 4> imlIcons;

    QAction* actEditAdd = nullptr;
    QAction* actEditDelete = nullptr;
    QAction* actFileNew = nullptr;
    QAction* actFileOpen = nullptr;
    QAction* actSyncAll = nullptr;
    QAction* actFileSave = nullptr;
    QAction* actFileSaveAs = nullptr;
    QAction* actHelpAbout = nullptr;
    QAction* actFileExit = nullptr;
    QAction* actEditMoveUp = nullptr;
    QAction* actEditMoveDown = nullptr;
    QAction* actEditProperties = nullptr;
    QAction* actSyncSelected = nullptr;
    QAction* actHelpContents = nullptr;
    QAction* actSyncAbort = nullptr;
    QAction* actFileSetAsDefault = nullptr;
    QAction* actPreviewAll = nullptr;
    QAction* actPreviewSelected = nullptr;
    QList<QAction*> aclMain;
    QHash<QAction*, Handler> m_handlers;

    TProjectDocument* m_document = nullptr;  // owned by the window
    TRunController* m_run = nullptr;         // owned by the window
    QProgressBar* ProgressBar = nullptr;

    Qt::WindowStates m_restoredState = Qt::WindowNoState;
    bool m_quitWhenIdle = false;
};

}  // namespace kalvex
