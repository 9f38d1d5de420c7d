#pragma once

#include <QObject>

class QWidget;

namespace kalvex {

// Gives the keyboard back to the window when one of its dialogs closes, however it was
// closed. A pop-up that a dialog left open (the completion list of a file dialog's name
// field, when Enter accepted the dialog) would otherwise keep every key, and the window's
// shortcuts would do nothing until a click.
class TKeyboardAfterDialogs final : public QObject {
    Q_OBJECT

public:
    explicit TKeyboardAfterDialogs(QWidget& window);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TakeKeyboardBack(const QWidget& dialog);

    QWidget& m_window;
};

}  // namespace kalvex
