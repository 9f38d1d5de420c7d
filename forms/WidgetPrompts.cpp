/*
 * Carries out the window's prompts with Qt widgets. Two project-file dialogs live as members, so
 * the folder and file chosen carry over from one call to the next. The save question and error
 * boxes block until answered. Engine messages open non-modal boxes that report through a callback
 * when they finish. They are tracked with guarded pointers, so CloseEngineMessages can dismiss any
 * still open. Beep and Notify only hand on to the application and the notifier.
 */
#include "WidgetPrompts.h"

#include <QApplication>
#include <QPushButton>

namespace kalvex {

namespace {

// The first filter is the one the dialogs select at first.
const QStringList kProjectFilters = {"Kalvex Project (*.kvx)", "All Files (*.*)"};

void SetUpProjectDialog(QFileDialog& dialog, const QString& title) {
    dialog.setWindowTitle(title);
    dialog.setNameFilters(kProjectFilters);
    // A name typed without a suffix gets ".kvx" appended.
    dialog.setDefaultSuffix("kvx");
    dialog.setSizeGripEnabled(true);
}

// With no standard button clicked, as when a box is rejected without a click, clickedButton gives
// nothing. The answer then falls back to No for a question and Ok for a warning.
Answer AnswerOf(QMessageBox::StandardButton button, const EngineMessage& message) {
    switch (button) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        case QMessageBox::Ok:
            return Answer::Ok;
        default:
            return message.kind == MessageKind::Question ? Answer::No : Answer::Ok;
    }
}

}  // namespace

TWidgetPrompts::TWidgetPrompts(QWidget& window)
    : m_window(window), dlgOpen(&window), dlgSave(&window) {
    SetUpProjectDialog(dlgOpen, "Open Project");
    dlgOpen.setAcceptMode(QFileDialog::AcceptOpen);
    dlgOpen.setFileMode(QFileDialog::ExistingFile);
    dlgOpen.setOption(QFileDialog::ReadOnly, false);

    SetUpProjectDialog(dlgSave, "Save Project");
    dlgSave.setAcceptMode(QFileDialog::AcceptSave);
    dlgSave.setFileMode(QFileDialog::AnyFile);
}

TPrompts::SaveAnswer TWidgetPrompts::AskSaveChanges() {
    QMessageBox box(QMessageBox::Warning, "Kalvex",
                    "The settings in the project file has modified.\n\n"
                    "Do you want to save the changes?",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, &m_window);
    // Esc counts as Cancel, and so does any other result of exec().
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return SaveAnswer::Yes;
        case QMessageBox::No:
            return SaveAnswer::No;
        default:
            return SaveAnswer::Cancel;
    }
}

std::optional<QString> TWidgetPrompts::Choose(QFileDialog& dialog) {
    // A cancelled dialog, or one that returns no file, yields nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString chosen = dialog.selectedFiles().constFirst();
    // The dialog preselects this file the next time it opens.
    dialog.selectFile(chosen);
    return chosen;
}

std::optional<QString> TWidgetPrompts::OpenProjectFileName() {
    return Choose(dlgOpen);
}

std::optional<QString> TWidgetPrompts::SaveProjectFileName() {
    return Choose(dlgSave);
}

void TWidgetPrompts::ShowError(const QString& caption, const QString& text) {
    QMessageBox::critical(&m_window, caption, text);
}

void TWidgetPrompts::ShowEngineMessage(const EngineMessage& message,
                                       std::function<void(Answer)> answered) {
    const bool question = message.kind == MessageKind::Question;
    // Not open(): that would make the box window-modal and lock Abort out.
    auto* box = new QMessageBox(
        question ? QMessageBox::Information : QMessageBox::Warning, message.caption, message.text,
        question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, &m_window);
    box->setWindowModality(Qt::NonModal);
    // The box frees itself once closed. The QPointers in m_engineBoxes then read null instead of
    // dangling.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!message.detail.isEmpty()) {
        box->setDetailedText(message.detail);
    }
    // Boxes of several profiles look alike but for this.
    box->setInformativeText(message.informative);
    if (question) {
        box->setDefaultButton(message.defaultAnswer == Answer::Yes ? QMessageBox::Yes
                                                                   : QMessageBox::No);
        box->setEscapeButton(QMessageBox::No);
    }
    // The box is the context, so the connection goes away with the box. The callback moves into
    // the lambda and runs once for each finished signal.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, message, answered = std::move(answered)](int) {
                         const auto button = box->standardButton(box->clickedButton());
                         answered(AnswerOf(button, message));
                     });
    // Pruning freed boxes keeps the list from growing over many runs.
    m_engineBoxes.removeIf([](const QPointer<QMessageBox>& old) { return old.isNull(); });
    m_engineBoxes.append(box);
    box->show();
}

void TWidgetPrompts::CloseEngineMessages() {
    for (const QPointer<QMessageBox>& box : std::as_const(m_engineBoxes)) {
        if (box) {
            // Rejecting finishes the box, so its callback still runs and hands the engine its
            // fallback answer.
            box->reject();
        }
    }
    m_engineBoxes.clear();
}

void TWidgetPrompts::Beep() {
    QApplication::beep();
}

void TWidgetPrompts::Notify(const QString& summary, const QString& body) {
    m_notifier.Notify(summary, body);
}

}  // namespace kalvex
