/*
 * Checks TWidgetPrompts against the real QMessageBox it opens as a child of a shown window. An
 * engine message must give a non-modal box that leaves the window usable, with its title, text,
 * informative text and details taken from the message. The callback must get exactly one answer,
 * from a button, Esc or CloseEngineMessages, and then no visible box may be left. OpenBox finds
 * the box by searching the window's children, and data rows pair a message kind and a button with
 * the answer expected.
 */
#include "GuiTest.h"
#include "forms/WidgetPrompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace kalvex;

// QTest data columns and QFETCH need these enums registered as metatypes.
Q_DECLARE_METATYPE(kalvex::MessageKind)
Q_DECLARE_METATYPE(kalvex::Answer)

// The real boxes of the engine: shown without locking the window, answered once.
class TestWidgetPrompts final : public QObject {
    Q_OBJECT

private:
    // The first visible QMessageBox among the window's children, or nullptr if there is none,
    // which QTRY_COMPARE uses to wait until the box has closed.
    static QMessageBox* OpenBox(const QWidget& window) {
        const QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
        for (QMessageBox* box : boxes) {
            if (box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    }

private Q_SLOTS:
    void engineBoxLeavesTheWindowUsable_data() {
        QTest::addColumn<MessageKind>("kind");
        QTest::addColumn<QString>("button");  // "close": answered by CloseEngineMessages
        QTest::addColumn<Answer>("expected");
        QTest::newRow("question, Yes") << MessageKind::Question << "Yes" << Answer::Yes;
        QTest::newRow("question, No") << MessageKind::Question << "No" << Answer::No;
        // Closing a question without a button answers No, while closing an error answers Ok, as
        // the "error closed" row shows.
        QTest::newRow("question closed") << MessageKind::Question << "close" << Answer::No;
        QTest::newRow("error, OK") << MessageKind::Error << "OK" << Answer::Ok;
        QTest::newRow("error closed") << MessageKind::Error << "close" << Answer::Ok;
    }
    void engineBoxLeavesTheWindowUsable() {
        QFETCH(MessageKind, kind);
        QFETCH(QString, button);
        QFETCH(Answer, expected);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TWidgetPrompts prompts(window);
        QList<Answer> answers;
        // The box's title, text and informative text are taken from the second, first and last
        // fields of the message.
        prompts.ShowEngineMessage(
            {"Go on?", "Confirmation", kind, Answer::Yes, MessageTopic::Other, {}, "Profile: P"},
            [&answers](Answer answer) { answers.append(answer); });
        QMessageBox* box = OpenBox(window);
        QVERIFY(box != nullptr);
        QCOMPARE(box->windowTitle(), QString("Confirmation"));
        QCOMPARE(box->text(), QString("Go on?"));
        QCOMPARE(box->informativeText(), QString("Profile: P"));
        // A non-modal box and no active modal widget mean the window stays usable while the
        // question is open.
        QCOMPARE(box->windowModality(), Qt::NonModal);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        // Opening the box answers nothing.
        QVERIFY(answers.isEmpty());

        if (button == "close") {
            prompts.CloseEngineMessages();
        } else {
            QAbstractButton* pressed = nullptr;
            for (QAbstractButton* candidate : box->buttons()) {
                // remove('&') drops the mnemonic marker, so a button labelled "&Yes" matches
                // "Yes"; if more than one button matches, the last one is pressed.
                if (candidate->text().remove('&') == button) {
                    pressed = candidate;
                }
            }
            QVERIFY2(pressed != nullptr, qPrintable(button));
            QTest::mouseClick(pressed, Qt::LeftButton);
        }
        // Exactly one answer, the expected one.
        QCOMPARE(answers, QList<Answer>{expected});
        QTRY_COMPARE(OpenBox(window), nullptr);
    }

    // The cause of a failure is the box's details; its text stays the engine's own.
    void engineErrorShowsItsCauseAsDetails_data() {
        QTest::addColumn<QString>("detail");
        QTest::newRow("a cause") << "Permission denied.";
        // An empty cause, which must give no details button.
        QTest::newRow("no cause") << "";
    }
    void engineErrorShowsItsCauseAsDetails() {
        QFETCH(QString, detail);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TWidgetPrompts prompts(window);
        QList<Answer> answers;
        prompts.ShowEngineMessage({"Failed to copy: docs\\a.txt",
                                   "Error!",
                                   MessageKind::Error,
                                   Answer::Ok,
                                   MessageTopic::Other,
                                   detail,
                                   {}},
                                  [&answers](Answer answer) { answers.append(answer); });
        QMessageBox* box = OpenBox(window);
        QVERIFY(box != nullptr);
        QCOMPARE(box->text(), QString("Failed to copy: docs\\a.txt"));
        // The failure's cause becomes the detailed text, and the main text stays the engine's
        // message.
        QCOMPARE(box->detailedText(), detail);
        QCOMPARE(box->windowModality(), Qt::NonModal);

        // The button that shows the details, only where there are some, does not answer;
        // Esc still does.
        int detailButtons = 0;
        for (QAbstractButton* button : box->buttons()) {
            // The details toggle has ActionRole, so each such button is counted and clicked, and
            // clicking it must not answer.
            if (box->buttonRole(button) == QMessageBox::ActionRole) {
                ++detailButtons;
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        // 1 with a cause, 0 without.
        QCOMPARE(detailButtons, detail.isEmpty() ? 0 : 1);
        QVERIFY(answers.isEmpty());
        QVERIFY(box->isVisible());
        // Esc answers an error with Ok.
        QTest::keyClick(box, Qt::Key_Escape);
        QCOMPARE(answers, QList<Answer>{Answer::Ok});
        QTRY_COMPARE(OpenBox(window), nullptr);
    }
};

KALVEX_GUI_TEST(TestWidgetPrompts);

#include "TestWidgetPrompts.moc"
