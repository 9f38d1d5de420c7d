#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kalvex {

// What the properties dialog asks the user, so tests can script the answers.
class TSyncSettingsPrompts {
public:
    virtual ~TSyncSettingsPrompts() = default;

    // The folder chooser, folders only: the chosen folder, nothing when cancelled.
    virtual std::optional<QString> SelectDirectory(QWidget& owner, const QString& title) = 0;
    // A box with an OK button and the exclamation icon.
    virtual void ShowExclamation(QWidget& owner, const QString& caption, const QString& text) = 0;

    // What a look at a folder on another machine found.
    struct FarFolder {
        bool exists = false;
        QString lost;  // what ssh said when the machine could not be reached, else empty
    };
    // Connects to the machine of `directory` (a valid "ssh://..." text) to see whether the
    // folder is there. Called on a thread of its own while the dialog waits; once
    // `stopRequested` turns true it gives up soon, with any answer. The default opens the
    // folder as a run would.
    virtual FarFolder CheckFarFolder(const QString& directory,
                                     const std::function<bool()>& stopRequested);
};

// The real folder chooser and message box.
class TWidgetSyncSettingsPrompts final : public TSyncSettingsPrompts {
public:
    std::optional<QString> SelectDirectory(QWidget& owner, const QString& title) override;
    void ShowExclamation(QWidget& owner, const QString& caption, const QString& text) override;
};

// The texts of a profile that the dialog edits.
struct ProfileTexts {
    QString Name;
    QString DirA;
    QString DirB;
    QStringList Excludes = {};  // the exclude patterns, one a line in the dialog

    friend bool operator==(const ProfileTexts&, const ProfileTexts&) = default;
};

// The properties dialog: a profile's name, its two folders and the patterns of the entries
// its runs leave out. It accepts only when both folders exist and every pattern parses; the
// caller then writes Texts() back into its row. A folder on another machine is looked at on a
// thread of its own: the dialog stays responsive, and Cancel gives the look up.
class TfrmSyncSettings final : public QDialog {
    Q_OBJECT

public:
    // `prompts` answers the folder chooser and the message box and must outlive the dialog;
    // null gives the real ones.
    explicit TfrmSyncSettings(QWidget* owner, TSyncSettingsPrompts* prompts = nullptr);
    ~TfrmSyncSettings() override;

    void SetTexts(const ProfileTexts& texts);
    // The texts exactly as typed, in the order Name, Directory A, Directory B; the patterns as
    // SetTexts gave them until the list is edited, then one a line as typed, blank lines left
    // out.
    ProfileTexts Texts() const;

    // Names of temporary files that editors and file managers leave behind, which the button
    // beside the patterns adds.
    static const QStringList& CommonTemporaryFiles();

    // Every way out but OK gives up a look at a far folder that is still going on.
    void done(int result) override;

private:
    void CreateControls();
    QLabel* AddLabel(const char* name, const QString& caption, QWidget& buddy, int top);
    QLineEdit* AddEdit(const char* name, int top, int width);
    QPushButton* AddButton(const char* name, const QString& caption, const QRect& place);

    void cmdOKClick();
    void cmdCancelClick();
    void cmdSelectDirectoryAClick();
    void cmdSelectDirectoryBClick();
    void cmdCommonExcludesClick();

    // A folder of this machine must exist (else `message`), the text of a far one must parse
    // (else its error after `label`); the far folder itself is looked at later. False after
    // telling the user, with the edit's text selected and focused.
    bool CheckDirectory(QLineEdit& edit, const QString& label, const QString& message);
    // Tells the user `text`, with the edit's text selected and focused.
    void Refuse(QLineEdit& edit, const QString& text);
    // Looks at the far folder of `edit` on a thread, the controls but Cancel disabled
    // meanwhile; FarFolderChecked follows unless the look is given up first.
    void StartFarCheck(QLineEdit& edit, const QString& missing);
    void FarFolderChecked(quint64 check, const TSyncSettingsPrompts::FarFolder& found);
    // Gives up the look going on, if any, without waiting for it.
    void StopFarCheck();
    void SetChecking(bool checking, const QString& machine = {});
    // False after telling the user which pattern does not parse and why, with its line
    // selected and the patterns focused.
    bool CheckExcludes();
    QStringList ExcludeList() const;
    void SelectExcludeLine(int line);
    void Browse(QLineEdit& edit, const QString& title);

    std::unique_ptr<TSyncSettingsPrompts> m_ownPrompts;
    TSyncSettingsPrompts& m_prompts;
    int m_extra = 0;               // room added for the labels where the face is wider than Tahoma
    QStringList m_loadedExcludes;  // as SetTexts gave them

    // The look at a far folder: the thread, told to give up through m_stopCheck, is joined
    // before the next one starts and when the dialog goes. Each look has its number; an
    // answer of an older one than m_check, or of one given up, is dropped.
    std::thread m_checker;
    std::atomic<bool> m_stopCheck = false;
    quint64 m_check = 0;
    bool m_checking = false;
    QLineEdit* m_checkedEdit = nullptr;  // the edit of the far folder being looked at
    QString m_checkedMissing;            // what to say when that folder is missing

    QLabel* lblItemName = nullptr;
    QLineEdit* txtItemName = nullptr;
    QLabel* lblDirectoryA = nullptr;
    QLineEdit* txtDirectoryA = nullptr;
    QPushButton* cmdSelectDirectoryA = nullptr;
    QLabel* lblDirectoryB = nullptr;
    QLineEdit* txtDirectoryB = nullptr;
    QPushButton* cmdSelectDirectoryB = nullptr;
    QLabel* lblExcludes = nullptr;
    QPlainTextEdit* txtExcludes = nullptr;
    QPushButton* cmdCommonExcludes = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QLabel* lblConnecting = nullptr;  // shown while a far folder is looked at
};

}  // namespace kalvex
