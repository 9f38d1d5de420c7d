#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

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
// caller then writes Texts() back into its row.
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

    // False after telling the user, with the edit's text selected and focused.
    bool CheckDirectory(QLineEdit& edit, const QString& message);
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
};

}  // namespace kalvex
