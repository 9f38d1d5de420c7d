/*
 * Wraps a TfrmMain for tests. It builds the window with a settings store kept in a file of its own
 * and, in Scripted mode, with ScriptedPrompts that it can still reach after handing ownership to
 * the window. Helpers find widgets and actions by object name and read or write settings through
 * fresh QSettings objects on the same file. The destructor ends a run that is still going before
 * the window is destroyed. Free functions wrap the project file reader and writer and clear the
 * per-user settings store.
 */
#include "Window.h"

#include "engine/ProjectFile.h"
#include "forms/LogListModel.h"
#include "forms/StatusBar.h"

#include <QAction>
#include <QProgressBar>
#include <QSettings>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

namespace kalvex::test {

// m_settingsDir is declared before m_settingsPath, so the temporary folder exists when this
// initializer asks it for a file path.
Window::Window(const QString& settingsPath, Boxes boxes)
    : m_settingsPath(settingsPath.isEmpty() ? m_settingsDir.filePath("Kalvex.conf")
                                            : settingsPath) {
    // The raw pointer is taken before ownership moves into TfrmMain; with real boxes m_prompts
    // stays null.
    std::unique_ptr<ScriptedPrompts> prompts;
    if (boxes == Boxes::Scripted) {
        prompts = std::make_unique<ScriptedPrompts>();
        m_prompts = prompts.get();
    }
    m_window = std::make_unique<TfrmMain>(
        std::move(prompts), std::make_unique<platform::Settings>(std::make_unique<QSettings>(
                                SettingsPath(), QSettings::NativeFormat)));
}

Window::~Window() {
    if (m_window->WorkerAlive()) {
        // A test that failed in the middle of a run: end it before the window goes.
        if (m_prompts != nullptr) {
            // Any question the ending run still asks is answered No.
            m_prompts->autoAnswer = Answer::No;
        }
        m_window->QuitWhenIdle();
        // Serves events for up to 10 seconds while the worker ends; qFatal stops the whole test
        // process, because a worker left running could outlive the window.
        if (!QTest::qWaitFor([this] { return !m_window->WorkerAlive(); }, 10000)) {
            qFatal("The worker of an unfinished run did not end");
        }
    }
}

QAction* Window::Action(const QString& name) const {
    return m_window->findChild<QAction*>(name);
}

bool Window::Trigger(const QString& name) const {
    QAction* const action = Action(name);
    if (action == nullptr) {
        qWarning("No action named %s", qPrintable(name));
        return false;
    }
    // Both overloads share the checks for a missing or disabled action.
    return Trigger(action);
}

bool Window::Trigger(QAction* action) {
    if (action == nullptr) {
        qWarning("No action to trigger");
        return false;
    }
    if (!action->isEnabled()) {
        qWarning("The action %s is disabled", qPrintable(action->objectName()));
        return false;
    }
    action->trigger();
    return true;
}

QString Window::SettingsPath() const {
    return m_settingsPath;
}

// QSettings objects on one file in one process share their values at once.
QVariant Window::Stored(const QString& key) const {
    // A fresh QSettings for each call, on the same file and in the same format the window was
    // given.
    return QSettings(SettingsPath(), QSettings::NativeFormat).value(key);
}

void Window::Store(const QString& key, const QVariant& value) const {
    QSettings(SettingsPath(), QSettings::NativeFormat).setValue(key, value);
}

QStringList Window::StoredKeys() const {
    return QSettings(SettingsPath(), QSettings::NativeFormat).allKeys();
}

QTreeWidget* Window::SyncList() const {
    return m_window->findChild<QTreeWidget*>("lvSyncList");
}

QTreeView* Window::LogList() const {
    return m_window->findChild<QTreeView*>("lvLog");
}

TStatusBar* Window::StatusBar() const {
    return m_window->findChild<TStatusBar*>("stbMain");
}

QProgressBar* Window::Progress() const {
    return m_window->findChild<QProgressBar*>("ProgressBar");
}

QStringList Window::LogRows() const {
    // For each row, the display text of every column, then the image index and indent of column 0,
    // joined by '|'.
    const QAbstractItemModel* model = LogList()->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column) {
            cells.append(model->index(row, column).data().toString());
        }
        const QModelIndex first = model->index(row, 0);
        cells.append(QString::number(first.data(TLogListModel::ImageIndexRole).toInt()));
        cells.append(QString::number(first.data(TLogListModel::IndentRole).toInt()));
        rows.append(cells.join('|'));
    }
    return rows;
}

QStringList Window::ProfileNames() const {
    QStringList names;
    for (int row = 0; row < SyncList()->topLevelItemCount(); ++row) {
        names.append(SyncList()->topLevelItem(row)->text(0));
    }
    return names;
}

void Window::SelectRow(int row) const {
    SyncList()->clearSelection();
    // -1 leaves nothing selected.
    if (row >= 0) {
        SyncList()->topLevelItem(row)->setSelected(true);
    }
}

bool Window::WaitForRunEnd() const {
    // Serves events for up to 20 seconds while the run ends.
    return QTest::qWaitFor([this] { return !m_window->WorkerAlive(); }, 20000);
}

bool WriteProject(const QString& path, const QList<Profile>& profiles) {
    QString error;
    // The error text is dropped, and only success or failure is returned.
    return WriteProjectFile(path, profiles, error);
}

QList<Profile> ReadProject(const QString& path) {
    QList<Profile> profiles;
    QString error;
    // The reader's result and error text are dropped, so the caller sees only the list.
    ReadProjectFile(path, profiles, error);
    return profiles;
}

void ClearSettings() {
    QSettings settings("Marvolt", "Kalvex");
    settings.clear();
    // sync() writes the cleared state to storage at once.
    settings.sync();
}

}  // namespace kalvex::test
