#include "Syncsettings.h"
#include "FixedDialog.h"

#include "engine/ExcludeFilter.h"
#include "engine/ProfileRun.h"
#include "platform/Folder.h"
#include "wire/FarLocation.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace kalvex {

namespace {

constexpr int kClientWidth = 593;
constexpr int kClientHeight = 253;
constexpr int kLabelLeft = 11;
constexpr int kLabelWidth = 62;
constexpr int kEditLeft = 80;
constexpr int kRowHeight = 21;
constexpr int kNameWidth = 265;
constexpr int kDirectoryWidth = 481;
constexpr int kNameTop = 16;
constexpr int kDirectoryATop = 56;
constexpr int kDirectoryBTop = 88;
constexpr int kExcludesTop = 120;
constexpr int kExcludesWidth = 400;
constexpr int kExcludesHeight = 84;  // five lines
constexpr int kButtonsTop = kExcludesTop + kExcludesHeight + 19;

const QString kCaption = "Kalvex";

// The places are made for Tahoma 8 pt. A wider face gets the room its labels need, added
// between the labels and the edits, so no caption is cut off; with Tahoma this is none.
int ExtraLabelWidth(const QFontMetrics& metrics) {
    int extra = 0;
    for (const char* caption : {"Name:", "Directory A:", "Directory B:", "Exclude:"}) {
        extra = std::max(extra, metrics.horizontalAdvance(caption) + 1 - kLabelWidth);
    }
    return extra;
}

}  // namespace

std::optional<QString> TWidgetSyncSettingsPrompts::SelectDirectory(QWidget& owner,
                                                                   const QString& title) {
    // Started nowhere in particular: the chooser does not open at the folder in the edit.
    const QString chosen =
        QFileDialog::getExistingDirectory(&owner, title, QString(), QFileDialog::ShowDirsOnly);
    if (chosen.isNull()) {
        return std::nullopt;
    }
    return chosen;
}

void TWidgetSyncSettingsPrompts::ShowExclamation(QWidget& owner, const QString& caption,
                                                 const QString& text) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, &owner);
    box.exec();
}

TSyncSettingsPrompts::FarFolder TSyncSettingsPrompts::CheckFarFolder(
    const QString& directory, const std::function<bool()>& stopRequested) {
    // No one at a terminal answers ssh's questions: the dialog's owner has none.
    const std::unique_ptr<Side> side = ProfileRun::OpenSide(directory, false, stopRequested);
    return {side->Root().IsOpen(), side->Lost()};
}

TfrmSyncSettings::TfrmSyncSettings(QWidget* owner, TSyncSettingsPrompts* prompts)
    : QDialog(owner, kFixedDialogFlags),
      m_ownPrompts(prompts != nullptr ? nullptr : std::make_unique<TWidgetSyncSettingsPrompts>()),
      m_prompts(prompts != nullptr ? *prompts : *m_ownPrompts) {
    setObjectName("frmSyncSettings");
    setWindowTitle("Properties");
    // The owner's face and size, as every window of the program has.
    setAttribute(Qt::WA_WindowPropagation);
    m_extra = ExtraLabelWidth(fontMetrics());
    setFixedSize(kClientWidth + m_extra, kClientHeight);
    setSizeGripEnabled(false);
    CreateControls();
    txtItemName->setFocus();
}

TfrmSyncSettings::~TfrmSyncSettings() {
    // The look gives up within a moment once told: waiting for it is bounded.
    m_stopCheck = true;
    if (m_checker.joinable()) {
        m_checker.join();
    }
}

void TfrmSyncSettings::CreateControls() {
    txtItemName = AddEdit("txtItemName", kNameTop, kNameWidth);
    lblItemName = AddLabel("lblItemName", "&Name:", *txtItemName, kNameTop);

    txtDirectoryA = AddEdit("txtDirectoryA", kDirectoryATop, kDirectoryWidth);
    lblDirectoryA = AddLabel("lblDirectoryA", "Directory &A:", *txtDirectoryA, kDirectoryATop);
    cmdSelectDirectoryA =
        AddButton("cmdSelectDirectoryA", "...", QRect(561, kDirectoryATop, 25, kRowHeight));

    txtDirectoryB = AddEdit("txtDirectoryB", kDirectoryBTop, kDirectoryWidth);
    lblDirectoryB = AddLabel("lblDirectoryB", "Directory &B:", *txtDirectoryB, kDirectoryBTop);
    cmdSelectDirectoryB =
        AddButton("cmdSelectDirectoryB", "...", QRect(561, kDirectoryBTop, 25, kRowHeight));

    txtExcludes = new QPlainTextEdit(this);
    txtExcludes->setObjectName("txtExcludes");
    txtExcludes->setGeometry(kEditLeft + m_extra, kExcludesTop, kExcludesWidth, kExcludesHeight);
    txtExcludes->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtExcludes->setTabChangesFocus(true);  // a tab is seldom in a name, and Tab leaves edits
    txtExcludes->setToolTip(
        "Entries that the runs leave out, one pattern a line, such as *.tmp, node_modules/ "
        "or /build/.\n* and ? stand for any characters of a name or one, ** also for \"/\"; "
        "a / at the end takes folders only; a / at the start or inside matches the path from "
        "the profile's folders.");
    lblExcludes = AddLabel("lblExcludes", "&Exclude:", *txtExcludes, kExcludesTop);
    cmdCommonExcludes =
        AddButton("cmdCommonExcludes", "Add &common", QRect(488, kExcludesTop, 98, 23));
    cmdCommonExcludes->setToolTip("Adds names of temporary files that programs leave behind: " +
                                  CommonTemporaryFiles().join("  "));

    lblConnecting = new QLabel(this);
    lblConnecting->setObjectName("lblConnecting");
    lblConnecting->setGeometry(kLabelLeft, kButtonsTop, 390 + m_extra, 23);
    lblConnecting->setTextFormat(Qt::PlainText);
    lblConnecting->hide();

    cmdOK = AddButton("cmdOK", "OK", QRect(408, kButtonsTop, 83, 23));
    cmdCancel = AddButton("cmdCancel", "Cancel", QRect(503, kButtonsTop, 83, 23));
    // Enter in an edit presses OK; Esc rejects the dialog, which is what Cancel does.
    cmdOK->setDefault(true);

    connect(cmdOK, &QPushButton::clicked, this, &TfrmSyncSettings::cmdOKClick);
    connect(cmdCancel, &QPushButton::clicked, this, &TfrmSyncSettings::cmdCancelClick);
    connect(cmdSelectDirectoryA, &QPushButton::clicked, this,
            &TfrmSyncSettings::cmdSelectDirectoryAClick);
    connect(cmdSelectDirectoryB, &QPushButton::clicked, this,
            &TfrmSyncSettings::cmdSelectDirectoryBClick);
    connect(cmdCommonExcludes, &QPushButton::clicked, this,
            &TfrmSyncSettings::cmdCommonExcludesClick);

    setTabOrder(txtItemName, txtDirectoryA);
    setTabOrder(txtDirectoryA, cmdSelectDirectoryA);
    setTabOrder(cmdSelectDirectoryA, txtDirectoryB);
    setTabOrder(txtDirectoryB, cmdSelectDirectoryB);
    setTabOrder(cmdSelectDirectoryB, txtExcludes);
    setTabOrder(txtExcludes, cmdCommonExcludes);
    setTabOrder(cmdCommonExcludes, cmdOK);
    setTabOrder(cmdOK, cmdCancel);
}

QLabel* TfrmSyncSettings::AddLabel(const char* name, const QString& caption, QWidget& buddy,
                                   int top) {
    auto* label = new QLabel(caption, this);
    label->setObjectName(name);
    label->setGeometry(kLabelLeft, top, kLabelWidth + m_extra, kRowHeight);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(&buddy);
    return label;
}

QLineEdit* TfrmSyncSettings::AddEdit(const char* name, int top, int width) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setGeometry(kEditLeft + m_extra, top, width, kRowHeight);
    return edit;
}

QPushButton* TfrmSyncSettings::AddButton(const char* name, const QString& caption,
                                         const QRect& place) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setGeometry(place.translated(m_extra, 0));
    return button;
}

void TfrmSyncSettings::SetTexts(const ProfileTexts& texts) {
    txtItemName->setText(texts.Name);
    txtDirectoryA->setText(texts.DirA);
    txtDirectoryB->setText(texts.DirB);
    m_loadedExcludes = texts.Excludes;
    txtExcludes->setPlainText(texts.Excludes.join(u'\n'));
    txtExcludes->document()->setModified(false);
}

ProfileTexts TfrmSyncSettings::Texts() const {
    return {txtItemName->text(), txtDirectoryA->text(), txtDirectoryB->text(), ExcludeList()};
}

// The list as given while it is not edited: a pattern that the project file lacks reads as an
// empty one, which no line can show, and the list must not lose it unseen.
QStringList TfrmSyncSettings::ExcludeList() const {
    if (!txtExcludes->document()->isModified()) {
        return m_loadedExcludes;
    }
    QStringList lines = txtExcludes->toPlainText().split(u'\n');
    lines.removeIf([](const QString& line) { return line.trimmed().isEmpty(); });
    return lines;
}

const QStringList& TfrmSyncSettings::CommonTemporaryFiles() {
    static const QStringList names = {"*~",        ".*.swp",      "~$*",       ".~lock.*#",
                                      "Thumbs.db", "desktop.ini", ".DS_Store", "*.tmp"};
    return names;
}

void TfrmSyncSettings::cmdOKClick() {
    if (m_checking) {
        return;
    }
    const QString missingA = "Please specify an existing path for Directory A.";
    const QString missingB = "Please specify an existing path for Directory B.";
    const bool farA = wire::FarLocation::IsFar(txtDirectoryA->text());
    const bool farB = wire::FarLocation::IsFar(txtDirectoryB->text());
    // Every copy has one end on this machine; the runs refuse such a profile too.
    if (farA && farB) {
        Refuse(*txtDirectoryB,
               "Directory A and Directory B are both on other machines. One of them must be a "
               "folder of this machine.");
        return;
    }
    // What needs no connection first: a far machine may take seconds to answer.
    if (!CheckDirectory(*txtDirectoryA, "Directory A", missingA) ||
        !CheckDirectory(*txtDirectoryB, "Directory B", missingB) || !CheckExcludes()) {
        return;
    }
    if (farA) {
        StartFarCheck(*txtDirectoryA, missingA);
    } else if (farB) {
        StartFarCheck(*txtDirectoryB, missingB);
    } else {
        accept();
    }
}

void TfrmSyncSettings::done(int result) {
    StopFarCheck();
    QDialog::done(result);
}

void TfrmSyncSettings::cmdCancelClick() {
    reject();
}

void TfrmSyncSettings::cmdSelectDirectoryAClick() {
    Browse(*txtDirectoryA, "Select directory A:");
}

void TfrmSyncSettings::cmdSelectDirectoryBClick() {
    Browse(*txtDirectoryB, "Select directory B:");
}

bool TfrmSyncSettings::CheckDirectory(QLineEdit& edit, const QString& label,
                                      const QString& message) {
    if (wire::FarLocation::IsFar(edit.text())) {
        QString error;
        if (wire::FarLocation::Parse(edit.text(), &error)) {
            return true;
        }
        Refuse(edit, label + ": " + error);
        return false;
    }
    if (platform::FolderExists(edit.text())) {
        return true;
    }
    Refuse(edit, message);
    return false;
}

void TfrmSyncSettings::Refuse(QLineEdit& edit, const QString& text) {
    m_prompts.ShowExclamation(*this, kCaption, text);
    edit.selectAll();
    edit.setFocus();
}

void TfrmSyncSettings::StartFarCheck(QLineEdit& edit, const QString& missing) {
    const QString directory = edit.text();
    const std::optional<wire::FarLocation> far = wire::FarLocation::Parse(directory, nullptr);
    // A look given up earlier may still be ending: it does within a moment of being told.
    if (m_checker.joinable()) {
        m_checker.join();
    }
    m_stopCheck = false;
    const quint64 check = ++m_check;
    m_checkedEdit = &edit;
    m_checkedMissing = missing;
    SetChecking(true, far->Display());
    m_checker = std::thread([this, check, directory] {
        const TSyncSettingsPrompts::FarFolder found =
            m_prompts.CheckFarFolder(directory, [this] { return m_stopCheck.load(); });
        // Posted to the dialog's thread; the dialog joins this thread before it goes, so it
        // is there to take the answer, and Qt drops an answer that it never took.
        QMetaObject::invokeMethod(
            this, [this, check, found] { FarFolderChecked(check, found); }, Qt::QueuedConnection);
    });
}

void TfrmSyncSettings::FarFolderChecked(quint64 check,
                                        const TSyncSettingsPrompts::FarFolder& found) {
    if (!m_checking || check != m_check) {
        return;
    }
    m_checker.join();  // it has answered: it ends at once
    SetChecking(false);
    if (found.exists) {
        accept();
    } else {
        Refuse(*m_checkedEdit, found.lost.isEmpty() ? m_checkedMissing : found.lost);
    }
}

void TfrmSyncSettings::StopFarCheck() {
    if (m_checking) {
        m_stopCheck = true;
        SetChecking(false);
    }
}

void TfrmSyncSettings::SetChecking(bool checking, const QString& machine) {
    m_checking = checking;
    if (checking) {
        // Held by the dialog itself, not moved on to Cancel: Enter pressed again must not
        // cancel, while Esc still does.
        setFocus();
    }
    for (QWidget* control : std::initializer_list<QWidget*>{
             txtItemName, txtDirectoryA, cmdSelectDirectoryA, txtDirectoryB, cmdSelectDirectoryB,
             txtExcludes, cmdCommonExcludes, cmdOK}) {
        control->setEnabled(!checking);
    }
    lblConnecting->setText(checking ? QStringLiteral("Connecting to %1\u2026").arg(machine)
                                    : QString());
    lblConnecting->setVisible(checking);
    if (checking) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void TfrmSyncSettings::cmdCommonExcludesClick() {
    const QStringList present = ExcludeList();
    QStringList added;
    for (const QString& name : CommonTemporaryFiles()) {
        if (!present.contains(name)) {
            added.append(name);
        }
    }
    if (added.isEmpty()) {
        return;
    }
    // At the end, as typing would add them, so that Undo takes them back.
    QTextCursor cursor(txtExcludes->document());
    cursor.movePosition(QTextCursor::End);
    const QString text = txtExcludes->toPlainText();
    cursor.insertText((text.isEmpty() || text.endsWith(u'\n') ? QString() : QString(u'\n')) +
                      added.join(u'\n'));
}

bool TfrmSyncSettings::CheckExcludes() {
    const bool edited = txtExcludes->document()->isModified();
    const QStringList patterns = ExcludeList();
    for (int index = 0; index < patterns.size(); ++index) {
        QString error;
        if (ExcludeFilter::Compile({patterns[index]}, LetterCase::Exact, &error)) {
            continue;
        }
        if (patterns[index].isEmpty()) {
            // Only a list as loaded holds one; OK takes the list as shown once it was seen.
            error =
                "The project file lacks a pattern of this exclude list. Please check the "
                "list: OK now takes it as shown.";
            txtExcludes->document()->setModified(true);
        }
        m_prompts.ShowExclamation(*this, kCaption, error);
        int line = index;
        if (edited) {
            // The line of the pattern, blank lines counted too.
            const QStringList lines = txtExcludes->toPlainText().split(u'\n');
            for (int nonBlank = -1, at = 0; at < lines.size(); ++at) {
                if (!lines[at].trimmed().isEmpty() && ++nonBlank == index) {
                    line = at;
                    break;
                }
            }
        }
        SelectExcludeLine(line);
        return false;
    }
    return true;
}

void TfrmSyncSettings::SelectExcludeLine(int line) {
    QTextCursor cursor(txtExcludes->document()->findBlockByNumber(line));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    txtExcludes->setTextCursor(cursor);
    txtExcludes->setFocus();
}

void TfrmSyncSettings::Browse(QLineEdit& edit, const QString& title) {
    if (const std::optional<QString> chosen = m_prompts.SelectDirectory(*this, title)) {
        edit.setText(*chosen);
    }
}

}  // namespace kalvex
