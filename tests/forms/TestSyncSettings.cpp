#include "GuiTest.h"
#include "SshServer.h"
#include "Window.h"
#include "forms/Syncsettings.h"
#include "wire/FarLocation.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

using namespace kalvex;

namespace {

// Answers the folder chooser from a script and records every box and chooser shown. A look at
// a far folder blocks until Answer() or until it is told to give up; with `realFarCheck` it
// connects as the program does.
class ScriptedSettingsPrompts final : public TSyncSettingsPrompts {
public:
    // With realFarCheck set, the base implementation makes the real connection. Otherwise the
    // directory is recorded and the call waits for a scripted answer. Because of std::exchange,
    // each Answer() serves exactly one look, so a second look waits for a fresh answer.
    FarFolder CheckFarFolder(const QString& directory,
                             const std::function<bool()>& stopRequested) override {
        if (realFarCheck) {
            return TSyncSettingsPrompts::CheckFarFolder(directory, stopRequested);
        }
        std::unique_lock lock(m_mutex);
        m_asked.append(directory);
        // The loop covers spurious wakeups. It also covers an Answer() given before the look
        // starts: m_answer is already set, so the look returns at once without waiting.
        while (!m_answer) {
            if (stopRequested()) {
                ++m_stopped;
                // What a look that ignores the stop would say: the dialog must not act on it.
                return {true, {}};
            }
            // Nothing notifies this condition variable when a stop is requested, so waiting in 10
            // ms slices is how stopRequested gets polled. destroyedDuringTheCheck relies on this
            // and expects the whole give-up to take well under 500 ms.
            m_answered.wait_for(lock, std::chrono::milliseconds(10));
        }
        return *std::exchange(m_answer, std::nullopt);
    }

    // Lets the waiting look return `found`.
    void Answer(const FarFolder& found) {
        // The answer is stored under the lock so the waiting look sees it. If no look is waiting
        // yet, it stays stored for the next one.
        const std::scoped_lock lock(m_mutex);
        m_answer = found;
        m_answered.notify_all();
    }
    QStringList FarAsked() const {
        // Returns a copy taken under the lock, because looks append to m_asked from another thread
        // while the test reads it.
        const std::scoped_lock lock(m_mutex);
        return m_asked;
    }
    int FarStopped() const {
        // Counts looks that ended because stopRequested returned true, as opposed to an Answer().
        const std::scoped_lock lock(m_mutex);
        return m_stopped;
    }

    std::optional<QString> SelectDirectory(QWidget& owner, const QString& title) override {
        // Takes scripted answers from the front of `chosen`. An entry may be nullopt (a cancelled
        // chooser) or an empty string (a chooser that returned no path). Once the script runs out,
        // every call returns nullopt, the same as a cancel.
        chooserTitles.append(title);
        owners.append(&owner);
        return chosen.isEmpty() ? std::nullopt : chosen.takeFirst();
    }
    void ShowExclamation(QWidget& owner, const QString& caption, const QString& text) override {
        // Joins caption and text with " | ", which is the form the kMessage constants and other
        // expected strings are written in.
        boxes.append(caption + " | " + text);
        owners.append(&owner);
    }

    // Scripted chooser results, consumed one per SelectDirectory call.
    QList<std::optional<QString>> chosen;
    QStringList chooserTitles;
    QStringList boxes;
    // Owners of both boxes and choosers, in call order, so a test can check that every prompt was
    // parented to the dialog.
    QList<QWidget*> owners;
    // When false, CheckFarFolder never connects and waits for Answer() instead.
    bool realFarCheck = false;

private:
    // Mutable so the const getters can lock it. It guards only the far-look state below, not the
    // public lists above.
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    // The pending scripted answer for the far look; nullopt means none has been given yet.
    std::optional<FarFolder> m_answer;
    QStringList m_asked;
    int m_stopped = 0;
};

// The box for a missing, empty or non-folder Directory A, in ShowExclamation's "caption | text"
// form.
const QString kMessageA = "Kalvex | Please specify an existing path for Directory A.";
const QString kMessageB = "Kalvex | Please specify an existing path for Directory B.";
// Carries a user, a port and a path. farCheckKeepsTheWindowResponsive expects the dialog to name
// "me@far:2222" from it.
const QString kFar = "ssh://me@far:2222/data";
// A second far text, used only together with kFar so that both directories are on other machines.
const QString kFarAgain = "ssh://far/~/backup";

// Runs `act` once the application shows a modal window of type T, then returns.
template <typename T>
void WhenModal(std::function<void(T&)> act) {
    // The timer is parented to qApp so it outlives this function. The caller then enters a
    // blocking modal call, and that call's event loop fires the timer every 10 ms until a modal of
    // type T is active. The timer is stopped and scheduled for deletion before `act` runs, because
    // `act` usually ends the modal. That returns control to the caller, and `act` must not run
    // twice.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*window);
        }
    });
    timer->start(10);
}

}  // namespace

// Builds a fresh dialog and prompt script per test, while the temporary folder tree is shared by
// all tests.
class TestSyncSettings final : public QObject {
    Q_OBJECT

private:
    // Holds "a", "b" and the regular file "file". It is created once in initTestCase and removed
    // when the fixture ends.
    QTemporaryDir m_root;
    // A raw pointer handed to the dialog. The prompts themselves are owned by m_ownedPrompts,
    // which init() replaces before each test.
    ScriptedSettingsPrompts* m_prompts = nullptr;
    std::unique_ptr<ScriptedSettingsPrompts> m_ownedPrompts;
    std::unique_ptr<QWidget> m_owner;
    // Declared after the prompts and owner, so at fixture destruction the dialog goes first, while
    // what it points to still exists.
    std::unique_ptr<TfrmSyncSettings> m_dialog;

    // "a/", "b/" and "file" below the temporary root; "" stays empty, "-" is missing.
    QString Place(const QString& name) const {
        // An empty name stays empty so the "empty" rows really leave the edit blank. "-" maps to
        // "missing", which is never created. Other names are joined under the root, keeping
        // trailing separators: "a/" becomes "<root>/a/".
        if (name.isEmpty()) {
            return name;
        }
        return m_root.filePath(name == "-" ? QString("missing") : name);
    }
    QLineEdit* Edit(const char* name) const { return m_dialog->findChild<QLineEdit*>(name); }
    QPushButton* Button(const char* name) const { return m_dialog->findChild<QPushButton*>(name); }
    QPlainTextEdit* Excludes() const { return m_dialog->findChild<QPlainTextEdit*>("txtExcludes"); }
    // Replaces the patterns by typing `text` into their field, "\n" as Enter.
    void TypeExcludes(const QString& text) const {
        // Selecting all and pressing Delete clears the old text through the keyboard, as a user
        // would. Typing instead of setPlainText keeps undo and change tracking real. An empty
        // `text` splits into one empty line, so nothing is typed after the clear.
        Excludes()->setFocus();
        Excludes()->selectAll();
        QTest::keyClick(Excludes(), Qt::Key_Delete);
        const QStringList lines = text.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                QTest::keyClick(Excludes(), Qt::Key_Return);
            }
            QTest::keyClicks(Excludes(), lines[i]);
        }
    }
    void Open(const ProfileTexts& texts) {
        // Texts are set before showing. The wait for activation is needed because many tests
        // assert which widget holds focus.
        m_dialog->SetTexts(texts);
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        // "a" and "b" are real folders. "file" is an empty regular file, so the "a file" rows give
        // a path that exists but is not a folder.
        QVERIFY(QDir(m_root.path()).mkpath("a"));
        QVERIFY(QDir(m_root.path()).mkpath("b"));
        QFile file(m_root.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    void init() {
        // Fresh prompts per test, so boxes, owners and the far-look state start empty.
        m_ownedPrompts = std::make_unique<ScriptedSettingsPrompts>();
        m_prompts = m_ownedPrompts.get();
        // A face as narrow as Tahoma 8 pt, for which the places are made.
        m_owner = std::make_unique<QWidget>();
        QFont narrow;
        // The dialog takes its owner's font. This small pixel size yields the base geometry that
        // controls() and window() check exactly.
        narrow.setPixelSize(8);
        m_owner->setFont(narrow);
        m_dialog = std::make_unique<TfrmSyncSettings>(m_owner.get(), m_prompts);
    }
    void cleanup() {
        // The dialog is reset before the owner that was passed to its constructor, so its own
        // destructor runs while the owner still exists.
        m_dialog.reset();
        m_owner.reset();
    }

    void refusesMissingFoldersInTheOrderAThenB_data() {
        QTest::addColumn<QString>("dirA");
        QTest::addColumn<QString>("dirB");
        // A is checked before B. With both missing, only A is refused. "file/" shows that a
        // trailing separator does not make a file pass. "a/" in the last row shows that a trailing
        // separator on a real folder is accepted.
        QTest::addColumn<QString>("failing");  // the edit refused
        QTest::newRow("both missing") << "-"
                                      << "-"
                                      << "txtDirectoryA";
        QTest::newRow("A missing") << "-"
                                   << "b"
                                   << "txtDirectoryA";
        QTest::newRow("A empty") << ""
                                 << "b"
                                 << "txtDirectoryA";
        QTest::newRow("A a file") << "file"
                                  << "b"
                                  << "txtDirectoryA";
        QTest::newRow("A a file with a separator") << "file/"
                                                   << "b"
                                                   << "txtDirectoryA";
        QTest::newRow("B missing") << "a"
                                   << "-"
                                   << "txtDirectoryB";
        QTest::newRow("B empty") << "a"
                                 << ""
                                 << "txtDirectoryB";
        QTest::newRow("B a file") << "a/"
                                  << "file"
                                  << "txtDirectoryB";
    }
    void refusesMissingFoldersInTheOrderAThenB() {
        QFETCH(QString, dirA);
        QFETCH(QString, dirB);
        QFETCH(QString, failing);
        const ProfileTexts typed{"Photos", Place(dirA), Place(dirB)};
        Open(typed);
        // Made after Open(), so the spy counts only a finish caused by the click.
        const QSignalSpy finished(m_dialog.get(), &QDialog::finished);

        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);

        const bool refusedA = failing == "txtDirectoryA";
        // Exactly one box, owned by the dialog, and it names only the first failing edit.
        QCOMPARE(m_prompts->boxes, QStringList{refusedA ? kMessageA : kMessageB});
        QCOMPARE(m_prompts->owners, QList<QWidget*>{m_dialog.get()});
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(finished.count(), 0);
        // A refused OK leaves every text exactly as typed.
        QCOMPARE(m_dialog->Texts(), typed);
        QLineEdit* edit = Edit(failing.toLatin1().constData());
        QCOMPARE(edit->selectedText(), edit->text());
        // A refusal selects the whole text of the refused edit. An empty QLineEdit has no
        // selection, so selectionStart() reports -1 instead of 0.
        QCOMPARE(edit->selectionStart(), edit->text().isEmpty() ? -1 : 0);
        QCOMPARE(QApplication::focusWidget(), edit);
    }

    void asksForBOnceAIsCorrected() {
        // Both directories are missing, so the first OK must name only A. Each later OK moves on
        // to the next remaining mistake.
        Open({"", Place("-"), Place("-")});
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QCOMPARE(m_prompts->boxes, QStringList{kMessageA});

        Edit("txtDirectoryA")->setText(Place("a"));
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QCOMPARE(m_prompts->boxes, (QStringList{kMessageA, kMessageB}));
        QCOMPARE(QApplication::focusWidget(), Edit("txtDirectoryB"));
        QVERIFY(m_dialog->isVisible());

        Edit("txtDirectoryB")->setText(Place("b"));
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        // Still two boxes: the successful third OK showed none.
        QCOMPARE(m_prompts->boxes.size(), 2);
    }

    void acceptsTheTextsExactlyAsTyped_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("dirA");
        QTest::addColumn<QString>("dirB");
        // The dialog gives back exactly what was typed, with no trimming or normalising. "a/../a"
        // and "b/." are kept as typed, and they pass the existence check because they do resolve
        // to folders.
        QTest::newRow("plain") << "Photos"
                               << "a"
                               << "b";
        QTest::newRow("trailing separators kept") << "Photos"
                                                  << "a/"
                                                  << "b//";
        QTest::newRow("empty name") << ""
                                    << "a"
                                    << "b";
        QTest::newRow("same folder twice") << "Twice"
                                           << "a"
                                           << "a/";
        QTest::newRow("name kept with its blanks") << "  two  words "
                                                   << "a/../a"
                                                   << "b/.";
    }
    void acceptsTheTextsExactlyAsTyped() {
        QFETCH(QString, name);
        QFETCH(QString, dirA);
        QFETCH(QString, dirB);
        // Open({}) starts from empty texts, so keyClicks fills each edit from scratch.
        Open({});
        QTest::keyClicks(Edit("txtItemName"), name);
        QTest::keyClicks(Edit("txtDirectoryA"), Place(dirA));
        QTest::keyClicks(Edit("txtDirectoryB"), Place(dirB));

        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);

        QVERIFY(m_prompts->boxes.isEmpty());
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->Texts(), (ProfileTexts{name, Place(dirA), Place(dirB)}));
    }

    // The caller writes back on every accepted OK, so OK must accept unchanged texts too.
    void okWithoutChangesIsAccepted() {
        // The loaded A keeps a trailing separator, to show that accepting changes nothing in what
        // comes back.
        const ProfileTexts loaded{"Docs", Place("a/"), Place("b")};
        Open(loaded);
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QCOMPARE(m_dialog->Texts(), loaded);
    }

    void keysInAnEdit_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("dirA");
        // -1 marks "still open". Each of the three line edits gets five rows, fifteen in all.
        QTest::addColumn<int>("result");  // -1: still open
        QTest::addColumn<QStringList>("boxes");
        const int accepted = QDialog::Accepted;
        const int rejected = QDialog::Rejected;
        for (const char* edit : {"txtItemName", "txtDirectoryA", "txtDirectoryB"}) {
            const QString name(edit);
            // Return and keypad Enter both reach OK from any line edit. Esc rejects even when A is
            // missing, and shows no box, because folders are checked only on OK.
            QTest::addRow("Enter in %s", edit)
                << name << int(Qt::Key_Return) << "a" << accepted << QStringList();
            QTest::addRow("keypad Enter in %s", edit)
                << name << int(Qt::Key_Enter) << "a" << accepted << QStringList();
            QTest::addRow("Enter in %s, A missing", edit)
                << name << int(Qt::Key_Return) << "-" << -1 << QStringList{kMessageA};
            QTest::addRow("Esc in %s", edit)
                << name << int(Qt::Key_Escape) << "a" << rejected << QStringList();
            QTest::addRow("Esc in %s, A missing", edit)
                << name << int(Qt::Key_Escape) << "-" << rejected << QStringList();
        }
    }
    void keysInAnEdit() {
        QFETCH(QString, edit);
        QFETCH(int, key);
        QFETCH(QString, dirA);
        QFETCH(int, result);
        QFETCH(QStringList, boxes);
        Open({"Name", Place(dirA), Place("b")});
        // The spy's first argument for each finish is the dialog's result code, compared below.
        const QSignalSpy finished(m_dialog.get(), &QDialog::finished);
        QLineEdit* target = Edit(edit.toLatin1().constData());
        target->setFocus();

        // Qt::Key(key) turns the int stored in the data table back into the enum keyClick expects.
        QTest::keyClick(target, Qt::Key(key));

        QCOMPARE(m_prompts->boxes, boxes);
        if (result < 0) {
            QVERIFY(m_dialog->isVisible());
            QCOMPARE(finished.count(), 0);
        } else {
            QVERIFY(!m_dialog->isVisible());
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.at(0).at(0).toInt(), result);
        }
    }

    void cancelRoutesReject_data() {
        QTest::addColumn<QString>("route");
        QTest::newRow("Cancel button") << "cancel";
        QTest::newRow("close box") << "close";
        QTest::newRow("Esc on a button") << "esc";
    }
    void cancelRoutesReject() {
        QFETCH(QString, route);
        Open({"Name", Place("a"), Place("b")});
        // A text is changed first so the test shows that a reject happens regardless of edits.
        Edit("txtItemName")->setText("changed");
        if (route == "cancel") {
            QTest::mouseClick(Button("cmdCancel"), Qt::LeftButton);
        } else if (route == "close") {
            QVERIFY(m_dialog->close());
        } else {
            // The focus is on a browse button, so Esc must reject rather than press that button.
            // The empty chooserTitles check below confirms this.
            Button("cmdSelectDirectoryA")->setFocus();
            QTest::keyClick(Button("cmdSelectDirectoryA"), Qt::Key_Escape);
        }
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        QVERIFY(m_prompts->boxes.isEmpty());
        QVERIFY(m_prompts->chooserTitles.isEmpty());
    }

    // The way the main window shows it: exec() tells OK from every other way out.
    void execResult_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(QDialog::Accepted);
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(QDialog::Rejected);
    }
    void execResult() {
        QFETCH(int, key);
        QFETCH(int, result);
        // The dialog is not shown here, because exec() shows it. WhenModal waits until exec's
        // event loop makes it the active modal, then sends the key.
        m_dialog->SetTexts({"Name", Place("a"), Place("b")});
        WhenModal<TfrmSyncSettings>(
            [key](TfrmSyncSettings& dialog) { QTest::keyClick(&dialog, Qt::Key(key)); });
        QCOMPARE(m_dialog->exec(), result);
    }

    void browse_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expectedA");
        QTest::addColumn<QString>("expectedB");
        // An empty optional is a cancelled chooser. It must leave both edits untouched.
        const std::optional<QString> cancelled;
        const QString picked = "/chosen/folder";
        QTest::newRow("A cancelled") << "cmdSelectDirectoryA" << cancelled << "Select directory A:"
                                     << "old A"
                                     << "old B";
        QTest::newRow("A chosen") << "cmdSelectDirectoryA" << std::optional(picked)
                                  << "Select directory A:" << picked << "old B";
        // A chooser that returns an empty string is not a cancel: the edit is emptied.
        QTest::newRow("A chosen, no path")
            << "cmdSelectDirectoryA" << std::optional(QString()) << "Select directory A:"
            << ""
            << "old B";
        QTest::newRow("B cancelled") << "cmdSelectDirectoryB" << cancelled << "Select directory B:"
                                     << "old A"
                                     << "old B";
        QTest::newRow("B chosen") << "cmdSelectDirectoryB" << std::optional(picked)
                                  << "Select directory B:"
                                  << "old A" << picked;
    }
    void browse() {
        QFETCH(QString, button);
        QFETCH(std::optional<QString>, chosen);
        QFETCH(QString, title);
        QFETCH(QString, expectedA);
        QFETCH(QString, expectedB);
        // "old A" and "old B" need not exist, because browsing does no checking.
        Open({"Name", "old A", "old B"});
        // One scripted answer. The chooser title and owner it records are compared below.
        m_prompts->chosen = {chosen};

        QTest::mouseClick(Button(button.toLatin1().constData()), Qt::LeftButton);

        QCOMPARE(m_prompts->chooserTitles, QStringList{title});
        QCOMPARE(m_prompts->owners, QList<QWidget*>{m_dialog.get()});
        QCOMPARE(m_dialog->Texts(), (ProfileTexts{"Name", expectedA, expectedB}));
        QVERIFY(m_dialog->isVisible());
        QVERIFY(m_prompts->boxes.isEmpty());
    }

    // Browsing changes only the edit: Cancel afterwards still gives nothing back.
    void browseThenCancel() {
        Open({"Name", Place("a"), Place("b")});
        // Picks folder b for Directory A, showing that the edit takes the chooser's path as given.
        m_prompts->chosen = {Place("b")};
        QTest::mouseClick(Button("cmdSelectDirectoryA"), Qt::LeftButton);
        QCOMPARE(Edit("txtDirectoryA")->text(), Place("b"));
        QTest::mouseClick(Button("cmdCancel"), Qt::LeftButton);
        // The chooser changed only the edit text, so Cancel still rejects with nothing accepted.
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    }

    // A text meant for another machine that does not parse is refused as such, unconnected.
    void refusesAFarTextThatDoesNotParse_data() {
        QTest::addColumn<QString>("dirA");
        QTest::addColumn<QString>("dirB");
        QTest::addColumn<QString>("failing");
        // Each row makes wire::FarLocation::Parse fail in its own way. Only the refused side is a
        // far text; the other side is a real local folder.
        QTest::newRow("A without a path") << "ssh://far"
                                          << "b"
                                          << "txtDirectoryA";
        QTest::newRow("A an option for a host") << "ssh://-oProxyCommand=x/data"
                                                << "b"
                                                << "txtDirectoryA";
        QTest::newRow("B a port out of range") << "a"
                                               << "ssh://far:99999/data"
                                               << "txtDirectoryB";
        QTest::newRow("B a path with ..") << "a"
                                          << "ssh://far:22/a/../b"
                                          << "txtDirectoryB";
        QTest::newRow("B without a host") << "a"
                                          << "ssh:///data"
                                          << "txtDirectoryB";
    }
    void refusesAFarTextThatDoesNotParse() {
        QFETCH(QString, dirA);
        QFETCH(QString, dirB);
        QFETCH(QString, failing);
        const auto place = [this](const QString& dir) {
            // Far texts stay as written and local names go through Place().
            return dir.startsWith("ssh") ? dir : Place(dir);
        };
        const ProfileTexts typed{"Far", place(dirA), place(dirB)};
        Open(typed);

        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);

        const bool refusedA = failing == "txtDirectoryA";
        QString error;
        // The expected box is built from Parse's own error text, so the test follows that wording
        // instead of fixing it here.
        QVERIFY(!wire::FarLocation::Parse(refusedA ? dirA : dirB, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(
            m_prompts->boxes,
            QStringList{QString("Kalvex | Directory %1: %2").arg(refusedA ? "A" : "B", error)});
        // No look was started: a text that does not parse never reaches a connection.
        QVERIFY(m_prompts->FarAsked().isEmpty());
        QVERIFY(m_dialog->isVisible());
        QVERIFY(Button("cmdOK")->isEnabled());
        QLineEdit* edit = Edit(failing.toLatin1().constData());
        QCOMPARE(edit->selectedText(), edit->text());
        QCOMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(m_dialog->Texts(), typed);
    }

    // Every copy has an end on this machine: two far folders are refused before connecting.
    void refusesTwoFarFolders() {
        // Both sides are far. B, the second, is refused and selected, and nothing is looked at.
        Open({"Far", kFar, kFarAgain});
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QCOMPARE(m_prompts->boxes,
                 QStringList{"Kalvex | Directory A and Directory B are both on other machines. "
                             "One of them must be a folder of this machine."});
        QVERIFY(m_prompts->FarAsked().isEmpty());
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(QApplication::focusWidget(), Edit("txtDirectoryB"));
        QCOMPARE(Edit("txtDirectoryB")->selectedText(), kFarAgain);
    }

    // Local mistakes are told before any connection, which may take seconds.
    void localMistakesComeBeforeTheConnection() {
        // The fourth member is the exclude list. "a[b" has an unclosed class, which
        // refusesAPatternThatDoesNotParse shows to be refused.
        Open({"Far", kFar, Place("-"), {"a[b"}});
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        // The missing local B is refused first, even though A is far.
        QCOMPARE(m_prompts->boxes, QStringList{kMessageB});
        Edit("txtDirectoryB")->setText(Place("b"));
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QCOMPARE(m_prompts->boxes.size(), 2);
        // After B is fixed, the bad pattern is refused with the second box. Still no look has
        // begun, so every local check runs before connecting.
        QCOMPARE(QApplication::focusWidget(), Excludes());
        QVERIFY(m_prompts->FarAsked().isEmpty());
        QVERIFY(Button("cmdOK")->isEnabled());
    }

    // While the far folder is looked at, the window goes on: timers fire, it repaints, and
    // only Cancel can be used; the machine is named.
    void farCheckKeepsTheWindowResponsive() {
        Open({"Far", Place("a"), kFar});
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        // Polled, because the look starts asynchronously after the click.
        QTRY_COMPARE(m_prompts->FarAsked(), QStringList{kFar});

        bool fired = false;
        // The timer firing shows the event loop still runs while the look blocks.
        QTimer::singleShot(20, m_dialog.get(), [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        // grab() renders the dialog, so a frozen window would show up here.
        const QImage shot = m_dialog->grab().toImage();
        QVERIFY(!shot.isNull());
        const auto* label = m_dialog->findChild<QLabel*>("lblConnecting");
        QVERIFY(label != nullptr);
        QVERIFY(label->isVisible());
        // The label shows user, host and port from kFar, without scheme or path, followed by an
        // ellipsis (U+2026).
        QCOMPARE(label->text(), QString("Connecting to me@far:2222\u2026"));
        // Every input except Cancel is disabled during the look.
        for (const char* name :
             {"txtItemName", "txtDirectoryA", "txtDirectoryB", "txtExcludes", "cmdOK",
              "cmdSelectDirectoryA", "cmdSelectDirectoryB", "cmdCommonExcludes"}) {
            QVERIFY2(!m_dialog->findChild<QWidget*>(name)->isEnabled(), name);
        }
        QVERIFY(Button("cmdCancel")->isEnabled());
        QVERIFY(m_dialog->isVisible());
        // OK pressed again by Enter starts no second look.
        QTest::keyClick(m_dialog.get(), Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(m_prompts->FarAsked().size(), 1);
        QVERIFY(m_dialog->isVisible());

        // {true, {}} means the folder was found and nothing was lost. The dialog accepts once the
        // answer arrives, and no stop was counted.
        m_prompts->Answer({true, {}});
        QTRY_VERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QVERIFY(m_prompts->boxes.isEmpty());
        QCOMPARE(m_prompts->FarStopped(), 0);
    }

    void farCheckOutcomes_data() {
        QTest::addColumn<bool>("farA");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("lost");
        // Three outcomes per side, six rows. A found folder is accepted. A missing one gets the
        // same box as a missing local folder. A lost connection shows the error text as given,
        // under the caption.
        QTest::addColumn<QString>("box");  // empty: accepted
        const QString refused = "ssh: connect to host far port 2222: Connection refused";
        for (const bool farA : {true, false}) {
            const char* side = farA ? "A" : "B";
            QTest::addRow("%s there", side) << farA << true << QString() << QString();
            QTest::addRow("%s missing", side)
                << farA << false << QString() << (farA ? kMessageA : kMessageB);
            QTest::addRow("%s unreachable", side)
                << farA << false << refused << QString("Kalvex | " + refused);
        }
    }
    void farCheckOutcomes() {
        QFETCH(bool, farA);
        QFETCH(bool, exists);
        QFETCH(QString, lost);
        QFETCH(QString, box);
        // The far text goes on the tested side, with a real local folder on the other.
        const ProfileTexts typed{"Far", farA ? kFar : Place("a"), farA ? Place("b") : kFar};
        Open(typed);
        const QSignalSpy finished(m_dialog.get(), &QDialog::finished);
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QTRY_COMPARE(m_prompts->FarAsked(), QStringList{kFar});
        // Nothing has finished while the look is pending.
        QCOMPARE(finished.count(), 0);

        m_prompts->Answer({exists, lost});

        if (box.isEmpty()) {
            QTRY_COMPARE(finished.count(), 1);
            QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
            QVERIFY(m_prompts->boxes.isEmpty());
            return;
        }
        // Polled, because the answer reaches the dialog asynchronously.
        QTRY_COMPARE(m_prompts->boxes, QStringList{box});
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(finished.count(), 0);
        // After a refusal everything is back in its normal state. The far edit is enabled, OK is
        // enabled, the label is hidden, and the far text is focused and fully selected.
        QLineEdit* edit = Edit(farA ? "txtDirectoryA" : "txtDirectoryB");
        QVERIFY(edit->isEnabled());
        QVERIFY(Button("cmdOK")->isEnabled());
        QVERIFY(!m_dialog->findChild<QLabel*>("lblConnecting")->isVisible());
        QCOMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(edit->selectedText(), kFar);
        QCOMPARE(m_dialog->Texts(), typed);
    }

    // Every way out during the look gives it up; what it says afterwards changes nothing, and
    // a later OK looks again.
    void leavingDuringTheCheckGivesItUp_data() {
        QTest::addColumn<QString>("route");
        QTest::newRow("Cancel button") << "cancel";
        QTest::newRow("close box") << "close";
        QTest::newRow("Esc") << "esc";
    }
    // "esc" sends Esc to whatever holds focus during the look, since most inputs are disabled
    // then.
    void leavingDuringTheCheckGivesItUp() {
        QFETCH(QString, route);
        Open({"Far", Place("a"), kFar});
        const QSignalSpy finished(m_dialog.get(), &QDialog::finished);
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QTRY_COMPARE(m_prompts->FarAsked().size(), 1);

        if (route == "cancel") {
            QTest::mouseClick(Button("cmdCancel"), Qt::LeftButton);
        } else if (route == "close") {
            QVERIFY(m_dialog->close());
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        }

        // The dialog is rejected at once, without waiting for the look to end.
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        // Polled, because the look notices the stop only at its next 10 ms wake-up.
        QTRY_COMPARE(m_prompts->FarStopped(), 1);
        QTest::qWait(50);  // the stopped look's answer, "there", is dropped
        // The stopped look returns "there", which would mean accept if acted on. One finish and a
        // still-rejected result show it was dropped.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        QVERIFY(m_prompts->boxes.isEmpty());

        Open({"Far", Place("a"), kFar});
        // Reopening re-enables the inputs that the earlier look disabled.
        QVERIFY(Button("cmdOK")->isEnabled());
        QVERIFY(Edit("txtDirectoryB")->isEnabled());
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        // A second OK starts a second look. Its "missing" answer is refused as usual.
        QTRY_COMPARE(m_prompts->FarAsked().size(), 2);
        m_prompts->Answer({false, {}});
        QTRY_COMPARE(m_prompts->boxes, QStringList{kMessageB});
        QVERIFY(m_dialog->isVisible());
    }

    // A dialog that goes during the look waits for it only as long as it takes to give up.
    void destroyedDuringTheCheck() {
        Open({"Far", kFar, Place("b")});
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QTRY_COMPARE(m_prompts->FarAsked().size(), 1);
        QElapsedTimer clock;
        clock.start();
        // Destroying the dialog must end the pending look. FarStopped is read without polling, so
        // the stop has already happened by the time reset() returns.
        m_dialog.reset();
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m_prompts->FarStopped(), 1);
        QTest::qWait(50);  // no answer is delivered to the dialog that went
        QVERIFY(m_prompts->boxes.isEmpty());
    }

    // A real ssh to an sshd of the test's own, the built kalvex-sync as the far agent.
    void realFarFolder() {
        // Skips rather than fails when no sshd can be started for the test.
        const test::SshServer server;
        if (!server.Error().isEmpty()) {
            QSKIP(qPrintable("no sshd for the test: " + server.Error()));
        }
        // qgetenv gives a null QByteArray for an unset variable. The guard below therefore unsets
        // such variables instead of leaving them set to empty.
        const QByteArray oldSsh = qgetenv("KALVEX_SSH");
        const QByteArray oldProgram = qgetenv("KALVEX_REMOTE_PROGRAM");
        const auto restore = qScopeGuard([&] {
            for (const auto& [name, old] : {std::pair{"KALVEX_SSH", oldSsh},
                                            std::pair{"KALVEX_REMOTE_PROGRAM", oldProgram}}) {
                if (old.isNull()) {
                    qunsetenv(name);
                } else {
                    qputenv(name, old);
                }
            }
        });
        // Points the connection at the test's server and at the built program as the far side.
        qputenv("KALVEX_SSH", server.SshCommand().toLocal8Bit());
        qputenv("KALVEX_REMOTE_PROGRAM", KALVEX_SYNC_PATH);
        m_prompts->realFarCheck = true;
        const auto far = [&server, this](const QString& folder) {
            return QString("ssh://%1:%2%3")
                .arg(test::SshServer::Host())
                .arg(server.Port())
                .arg(Place(folder));
        };

        Open({"Far", Place("a"), far("-")});
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        // OK is disabled as soon as the real look begins.
        QVERIFY(!Button("cmdOK")->isEnabled());
        // A generous timeout because a real ssh connection is made. The missing folder is refused
        // with B's usual box.
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts->boxes, QStringList{kMessageB}, 30000);
        QVERIFY(m_dialog->isVisible());

        Edit("txtDirectoryB")->setText(far("b"));
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        // An existing folder is accepted, and no second box is shown.
        QTRY_COMPARE_WITH_TIMEOUT(m_dialog->result(), int(QDialog::Accepted), 30000);
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_prompts->boxes.size(), 1);
    }

    // One pattern a line, as typed; blank lines are no patterns.
    void excludesOneALine() {
        Open({"Name", Place("a"), Place("b"), {"*.tmp", "node_modules/"}});
        // A loaded list is shown one pattern per line, joined by newlines.
        QCOMPARE(Excludes()->toPlainText(), QString("*.tmp\nnode_modules/"));
        Excludes()->setFocus();
        Excludes()->moveCursor(QTextCursor::End);
        QTest::keyClick(Excludes(), Qt::Key_Return);  // a new line, not OK
        // The second Return leaves an empty line. Then a line of only blanks is typed. Both are
        // dropped from Texts(), unlike a pattern that merely ends in a blank, which is refused.
        QTest::keyClick(Excludes(), Qt::Key_Return);
        QTest::keyClicks(Excludes(), "/build/");
        QTest::keyClick(Excludes(), Qt::Key_Return);
        QTest::keyClicks(Excludes(), "  ");
        QVERIFY(m_dialog->isVisible());

        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);

        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QCOMPARE(
            m_dialog->Texts(),
            (ProfileTexts{"Name", Place("a"), Place("b"), {"*.tmp", "node_modules/", "/build/"}}));
    }

    void refusesAPatternThatDoesNotParse_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("bad");  // the line refused
        // A fragment the box must contain, in addition to quoting the bad line.
        QTest::addColumn<QString>("why");
        QTest::newRow("unclosed class") << "*.tmp\n[abc\n~$*"
                                        << "[abc"
                                        << "without its ]";
        QTest::newRow("lone backslash") << "a\\\n[b"
                                        << "a\\"
                                        << "takes no character";
        // The two leading blank lines are skipped. The refused line is "src//gen".
        QTest::newRow("empty folder name") << "\n\nsrc//gen"
                                           << "src//gen"
                                           << "//";
        QTest::newRow("dot dot") << "*.o\n../up"
                                 << "../up"
                                 << ". or ..";
        QTest::newRow("blank at the end") << "*.tmp \n*.o"
                                          << "*.tmp "
                                          << "ends with a blank";
    }
    void refusesAPatternThatDoesNotParse() {
        QFETCH(QString, typed);
        QFETCH(QString, bad);
        QFETCH(QString, why);
        Open({"Name", Place("a"), Place("b")});
        TypeExcludes(typed);
        // Focus is moved to OK first, so the test shows that a refusal moves it back into the
        // pattern field.
        Button("cmdOK")->setFocus();
        const QSignalSpy finished(m_dialog.get(), &QDialog::finished);

        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);

        QCOMPARE(m_prompts->boxes.size(), 1);
        const QString box = m_prompts->boxes.front();
        QVERIFY2(box.startsWith("Kalvex | The pattern \"" + bad + "\" "), qPrintable(box));
        QVERIFY2(box.contains(why), qPrintable(box));
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(QApplication::focusWidget(), Excludes());
        // The refused line is selected, and the field's text is left as typed.
        QCOMPARE(Excludes()->textCursor().selectedText(), bad);
        QCOMPARE(Excludes()->toPlainText(), typed);
    }

    // A pattern that the project file lacks reads as an empty one: OK says so once before the
    // list goes without it, and a list left as loaded comes back as it was.
    void listThatLacksAPatternIsShownBeforeItChanges() {
        Open({"Name", Place("a"), Place("b"), {"*.o", "", "*.tmp"}});
        // The empty middle entry survives loading; Texts() gives the list back as loaded.
        QCOMPARE(m_dialog->Texts().Excludes, (QStringList{"*.o", "", "*.tmp"}));

        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QCOMPARE(m_prompts->boxes.size(), 1);
        QVERIFY2(m_prompts->boxes.front().contains("lacks a pattern"),
                 qPrintable(m_prompts->boxes.front()));
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(QApplication::focusWidget(), Excludes());
        // The first OK shows one box and puts the cursor on block 1, the empty second line (blocks
        // count from 0).
        QCOMPARE(Excludes()->textCursor().blockNumber(), 1);

        // The second OK shows no further box, accepts, and drops the empty entry.
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QCOMPARE(m_prompts->boxes.size(), 1);
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QCOMPARE(m_dialog->Texts().Excludes, (QStringList{"*.o", "*.tmp"}));
    }

    void escInThePatternsCancels() {
        Open({"Name", Place("a"), Place("b")});
        TypeExcludes("*.tmp");
        // Esc in the multi-line pattern field still rejects the dialog.
        QTest::keyClick(Excludes(), Qt::Key_Escape);
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    }

    void listLeftAsLoadedComesBackAsItWas() {
        Open({"Name", Place("a"), Place("b"), {"", "*.tmp"}});
        Excludes()->setFocus();
        // After setFocus the cursor is on the empty first line, and End keeps it there.
        QTest::keyClick(Excludes(), Qt::Key_End);  // moving is no edit
        QCOMPARE(m_dialog->Texts().Excludes, (QStringList{"", "*.tmp"}));
        QTest::keyClicks(Excludes(), "x");
        // Typing replaces the empty first entry. Undoing the edit brings back the loaded list,
        // empty entry included.
        QCOMPARE(m_dialog->Texts().Excludes, (QStringList{"x", "*.tmp"}));
        Excludes()->undo();
        QCOMPARE(m_dialog->Texts().Excludes, (QStringList{"", "*.tmp"}));
    }

    // The folders are checked first, in the order of the fields.
    void foldersAreCheckedBeforeThePatterns() {
        // A is missing and the pattern is bad, but only A's box appears.
        Open({"Name", Place("-"), Place("b"), {"[bad"}});
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QCOMPARE(m_prompts->boxes, QStringList{kMessageA});
        QCOMPARE(QApplication::focusWidget(), Edit("txtDirectoryA"));
    }

    void commonTemporaryFilesAreAddedOnce_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // Eight common patterns, in the order they are added.
        const QString common =
            "*~\n.*.swp\n~$*\n.~lock.*#\nThumbs.db\ndesktop.ini\n.DS_Store\n*.tmp";
        QTest::newRow("empty") << "" << common;
        // Added patterns follow the typed ones, separated by a single newline. An existing
        // trailing newline is not doubled.
        QTest::newRow("own patterns first") << "build/\n*.o"
                                            << "build/\n*.o\n" + common;
        QTest::newRow("after a line end") << "build/\n"
                                          << "build/\n" + common;
        // Patterns already present are skipped. The rest are appended in the common order, after
        // what was typed.
        QTest::newRow("some there already")
            << "Thumbs.db\n*.tmp\n*~"
            << "Thumbs.db\n*.tmp\n*~\n.*.swp\n~$*\n.~lock.*#\ndesktop.ini\n.DS_Store";
        QTest::newRow("all there already") << common << common;
        // Matching is case-sensitive, so "THUMBS.DB" does not stand for "Thumbs.db".
        QTest::newRow("another letter case is another pattern") << "THUMBS.DB"
                                                                << "THUMBS.DB\n" + common;
    }
    void commonTemporaryFilesAreAddedOnce() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        Open({"Name", Place("a"), Place("b")});
        TypeExcludes(typed);

        QTest::mouseClick(Button("cmdCommonExcludes"), Qt::LeftButton);
        QCOMPARE(Excludes()->toPlainText(), expected);
        // A second click adds nothing once all common patterns are present.
        QTest::mouseClick(Button("cmdCommonExcludes"), Qt::LeftButton);
        QCOMPARE(Excludes()->toPlainText(), expected);

        QVERIFY(m_dialog->isVisible());
        QVERIFY(m_prompts->boxes.isEmpty());
        QTest::mouseClick(Button("cmdOK"), Qt::LeftButton);
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        // The accepted list is exactly the field's lines.
        QCOMPARE(m_dialog->Texts().Excludes, expected.split('\n'));
    }

    void commonTemporaryFilesCanBeUndone() {
        Open({"Name", Place("a"), Place("b"), {"*.o"}});
        QTest::mouseClick(Button("cmdCommonExcludes"), Qt::LeftButton);
        // The whole addition is undone as one step.
        Excludes()->undo();
        QCOMPARE(Excludes()->toPlainText(), QString("*.o"));
    }

    void opensWithTheFocusInTheName() {
        Open({"Name", "A", "B"});
        // The name edit holds focus as soon as the dialog opens.
        QCOMPARE(QApplication::focusWidget(), Edit("txtItemName"));
    }

    void tabOrder() {
        Open({});
        QStringList visited;
        // Ten presses visit the nine controls and wrap back to the first.
        for (int i = 0; i < 10; ++i) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused != nullptr);
            visited.append(focused->objectName());
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        QCOMPARE(visited, (QStringList{"txtItemName", "txtDirectoryA", "cmdSelectDirectoryA",
                                       "txtDirectoryB", "cmdSelectDirectoryB", "txtExcludes",
                                       "cmdCommonExcludes", "cmdOK", "cmdCancel", "txtItemName"}));
        // The pattern field passed Tab on instead of inserting a tab character.
        QCOMPARE(Excludes()->toPlainText(), QString());  // Tab typed no tab into it
    }

    void acceleratorsFocusTheEdits_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("edit");
        // Each letter matches the & in its label. The label's buddy receives the focus.
        QTest::newRow("Alt+N") << int(Qt::Key_N) << "txtItemName";
        QTest::newRow("Alt+A") << int(Qt::Key_A) << "txtDirectoryA";
        QTest::newRow("Alt+B") << int(Qt::Key_B) << "txtDirectoryB";
        QTest::newRow("Alt+E") << int(Qt::Key_E) << "txtExcludes";
    }
    void acceleratorsFocusTheEdits() {
        QFETCH(int, key);
        QFETCH(QString, edit);
        Open({});
        // Focus starts on Cancel so the move caused by the accelerator is visible.
        Button("cmdCancel")->setFocus();
        QTest::keyClick(m_dialog.get(), Qt::Key(key), Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), edit);
        QVERIFY(m_dialog->isVisible());
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("text");
        // Base geometry at the small font. Labels span x 11 to 72, since QRect::right() is 11 + 62
        // - 1. Edits start 8 pixels further, at 80.
        QTest::newRow("lblItemName") << "lblItemName" << QRect(11, 16, 62, 21) << "&Name:";
        QTest::newRow("txtItemName") << "txtItemName" << QRect(80, 16, 265, 21) << "";
        QTest::newRow("lblDirectoryA")
            << "lblDirectoryA" << QRect(11, 56, 62, 21) << "Directory &A:";
        QTest::newRow("txtDirectoryA") << "txtDirectoryA" << QRect(80, 56, 481, 21) << "";
        // The browse buttons sit right after their edits: 80 + 481 = 561.
        QTest::newRow("cmdSelectDirectoryA")
            << "cmdSelectDirectoryA" << QRect(561, 56, 25, 21) << "...";
        QTest::newRow("lblDirectoryB")
            << "lblDirectoryB" << QRect(11, 88, 62, 21) << "Directory &B:";
        QTest::newRow("txtDirectoryB") << "txtDirectoryB" << QRect(80, 88, 481, 21) << "";
        QTest::newRow("cmdSelectDirectoryB")
            << "cmdSelectDirectoryB" << QRect(561, 88, 25, 21) << "...";
        QTest::newRow("lblExcludes") << "lblExcludes" << QRect(11, 120, 62, 21) << "&Exclude:";
        QTest::newRow("txtExcludes") << "txtExcludes" << QRect(80, 120, 400, 84) << "";
        QTest::newRow("cmdCommonExcludes")
            << "cmdCommonExcludes" << QRect(488, 120, 98, 23) << "Add &common";
        // OK ends at 490 and Cancel starts at 503, leaving a 12-pixel gap.
        QTest::newRow("cmdOK") << "cmdOK" << QRect(408, 223, 83, 23) << "OK";
        QTest::newRow("cmdCancel") << "cmdCancel" << QRect(503, 223, 83, 23) << "Cancel";
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(QString, text);
        Open({});
        const auto* control = m_dialog->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->geometry(), place);
        QVERIFY(control->isVisible());
        // Labels are right-aligned, and each is buddied to the edit whose name replaces "lbl" with
        // "txt".
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
            QCOMPARE(label->buddy()->objectName(), QString(name).replace("lbl", "txt"));
        } else if (const auto* button = qobject_cast<const QPushButton*>(control)) {
            QCOMPARE(button->text(), text);
            // Only OK is the default button; this is what makes Enter in a line edit act as OK.
            QCOMPARE(button->isDefault(), name == "cmdOK");
        } else if (const auto* list = qobject_cast<const QPlainTextEdit*>(control)) {
            // The pattern field passes Tab on and does not wrap lines.
            QVERIFY(list->tabChangesFocus());
            QCOMPARE(list->lineWrapMode(), QPlainTextEdit::NoWrap);
        } else {
            const auto* edit = qobject_cast<const QLineEdit*>(control);
            QVERIFY(edit != nullptr);
            // 32767 is the default maxLength of a QLineEdit, so no smaller limit was set.
            QVERIFY(edit->maxLength() >= 32767);  // no limit of its own
        }
    }

    void window() {
        Open({});
        QCOMPARE(m_dialog->windowTitle(), QString("Properties"));
        // Fixed size: minimum, maximum and actual size are all equal.
        QCOMPARE(m_dialog->size(), QSize(593, 253));
        QCOMPARE(m_dialog->minimumSize(), QSize(593, 253));
        QCOMPARE(m_dialog->maximumSize(), QSize(593, 253));
        const Qt::WindowFlags flags = m_dialog->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!m_dialog->isSizeGripEnabled());
        // A resize is ignored, because the minimum and maximum sizes pin the size.
        m_dialog->resize(800, 300);
        QCOMPARE(m_dialog->size(), QSize(593, 253));
    }

    // A face wider than Tahoma widens the labels and moves the rest right by as much.
    void wideFaceGivesTheLabelsRoom_data() {
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("14 pixels") << 14;
        QTest::newRow("20 pixels") << 20;
    }
    // `extra` is how much wider the dialog grew with the bigger font. The height stays 253 and the
    // size stays fixed.
    void wideFaceGivesTheLabelsRoom() {
        QFETCH(int, pixelSize);
        QFont wide;
        wide.setPixelSize(pixelSize);
        m_owner->setFont(wide);
        const TfrmSyncSettings dialog(m_owner.get(), m_prompts);
        const int extra = dialog.width() - 593;
        QVERIFY(extra > 0);
        QCOMPARE(dialog.height(), 253);
        QCOMPARE(dialog.maximumSize(), dialog.minimumSize());
        for (const char* name : {"lblItemName", "lblDirectoryA", "lblDirectoryB", "lblExcludes"}) {
            const auto* label = dialog.findChild<QLabel*>(name);
            const QString caption = label->text().remove('&');
            // Each label is at least as wide as its caption without the accelerator ampersand. Its
            // buddy starts 8 pixels past its right edge.
            QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(caption), name);
            QCOMPARE(label->x(), 11);
            QCOMPARE(label->buddy()->x(), label->geometry().right() + 8);
        }
        const auto place = [&dialog](const char* name) {
            return dialog.findChild<QWidget*>(name)->geometry();
        };
        // Everything right of the labels moves by `extra`. With extra = 20, for example, the name
        // edit starts at x 100 and OK at x 428.
        QCOMPARE(place("txtItemName"), QRect(80 + extra, 16, 265, 21));
        QCOMPARE(place("txtDirectoryA"), QRect(80 + extra, 56, 481, 21));
        QCOMPARE(place("cmdSelectDirectoryB"), QRect(561 + extra, 88, 25, 21));
        QCOMPARE(place("txtExcludes"), QRect(80 + extra, 120, 400, 84));
        QCOMPARE(place("cmdCommonExcludes"), QRect(488 + extra, 120, 98, 23));
        QCOMPARE(place("cmdOK"), QRect(408 + extra, 223, 83, 23));
        QCOMPARE(place("cmdCancel"), QRect(503 + extra, 223, 83, 23));
    }

    // Owned by the main window: its face and size, centred over it, gone with it.
    void ownedByTheMainWindow() {
        const test::Window window;
        window->setGeometry(60, 50, 640, 420);  // within the 800 x 600 offscreen screen
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*window));
        // The dialog takes the window as its owner. The QPointer shows whether it still exists
        // after both are closed.
        ScriptedSettingsPrompts prompts;
        auto* dialog = new TfrmSyncSettings(&*window, &prompts);
        const QPointer<TfrmSyncSettings> alive(dialog);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->font(), window->font());
        // The dialog carries the main window's font, which has a point size of 8.
        QCOMPARE(dialog->font().pointSize(), 8);
        // The offset between the two centres is allowed to be at most two pixels in total, to
        // cover rounding.
        const QPoint offset = dialog->geometry().center() - window->geometry().center();
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QString("off centre by %1, %2").arg(offset.x()).arg(offset.y())));
        dialog->close();
        window->close();
        QVERIFY(alive);  // a closed dialog is kept until its caller or owner ends it
    }

    // The real chooser: folders only, the title, and nothing when cancelled.
    void realFolderChooser_data() {
        QTest::addColumn<bool>("choose");
        QTest::newRow("cancelled") << false;
        QTest::newRow("chosen") << true;
    }
    void realFolderChooser() {
        QFETCH(bool, choose);
        // Drives the real chooser implementation rather than the script.
        TWidgetSyncSettingsPrompts prompts;
        QWidget owner;
        owner.show();
        QString title;
        bool foldersOnly = false;
        const QString folder = Place("a");
        // Set up before the blocking SelectDirectory call. It records the title and whether only
        // folders can be picked, then accepts or cancels.
        WhenModal<QFileDialog>([&](QFileDialog& dialog) {
            title = dialog.windowTitle();
            foldersOnly = dialog.fileMode() == QFileDialog::Directory &&
                          dialog.testOption(QFileDialog::ShowDirsOnly);
            if (choose) {
                dialog.setDirectory(folder);
                static_cast<QDialog&>(dialog).accept();
            } else {
                dialog.reject();
            }
        });
        const std::optional<QString> result = prompts.SelectDirectory(owner, "Select directory A:");
        QCOMPARE(title, QString("Select directory A:"));
        QVERIFY(foldersOnly);
        // "(none)" stands in for an empty optional, so a single comparison covers both rows.
        QCOMPARE(result.value_or("(none)"), choose ? folder : QString("(none)"));
    }

    void realMessageBox() {
        TWidgetSyncSettingsPrompts prompts;
        QWidget owner;
        owner.show();
        QString seen;
        // Records title, text, whether the icon is Warning, and the standard buttons. Then it
        // presses OK so ShowExclamation returns.
        WhenModal<QMessageBox>([&seen](QMessageBox& box) {
            seen = QStringList{box.windowTitle(), box.text(),
                               QString::number(box.icon() == QMessageBox::Warning),
                               QString::number(box.standardButtons())}
                       .join(" | ");
            box.button(QMessageBox::Ok)->click();
        });
        prompts.ShowExclamation(owner, "Kalvex",
                                "Please specify an existing path for Directory B.");
        // The last field shows that OK is the only standard button.
        QCOMPARE(seen, QString("Kalvex | Please specify an existing path for Directory B. | 1 | %1")
                           .arg(int(QMessageBox::Ok)));
    }
};

KALVEX_GUI_TEST(TestSyncSettings);

#include "TestSyncSettings.moc"
