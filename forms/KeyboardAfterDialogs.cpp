#include "KeyboardAfterDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

namespace kalvex {

namespace {

// isAncestorOf() stops at the edge of a window; a dialog is a window of its own.
bool OwnedBy(const QWidget& widget, const QWidget& window) {
    for (const QWidget* parent = widget.parentWidget(); parent != nullptr;
         parent = parent->parentWidget()) {
        if (parent == &window) {
            return true;
        }
    }
    return false;
}

}  // namespace

TKeyboardAfterDialogs::TKeyboardAfterDialogs(QWidget& window) : QObject(&window), m_window(window) {
    qApp->installEventFilter(this);
}

bool TKeyboardAfterDialogs::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        const auto* dialog = qobject_cast<const QDialog*>(watched);
        if (dialog != nullptr && dialog->isWindow() && OwnedBy(*dialog, m_window)) {
            TakeKeyboardBack(*dialog);
        }
    }
    return false;
}

void TKeyboardAfterDialogs::TakeKeyboardBack(const QWidget& dialog) {
    // While a modal dialog was open no other window took input, so a pop-up still open is
    // the dialog's (a completion list has no parent to tell): nothing can be picked from it.
    if (dialog.isModal()) {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->hide();  // off the pop-up stack, whatever its close event says
        }
    }
    // Another dialog of the window may still be open, and keeps the keyboard.
    if (QApplication::activeModalWidget() == nullptr && m_window.isVisible()) {
        m_window.activateWindow();
    }
}

}  // namespace kalvex
