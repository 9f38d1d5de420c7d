/*
 * Checks that TThreadFrontend lets a worker thread use a TRunView while every call into the view
 * runs on the main thread. RecordingView notes the thread of each call and keeps each report as a
 * line of text, and LogView passes rows to a TLogListModel shown in a tree. Each test starts a
 * QThread that calls the frontend, then keeps the main thread's events going with QTRY macros,
 * qWait or a QEventLoop until the worker ends, so the calls routed to the main thread can be
 * served. Queries must return their values to the worker, and reports must arrive in order and in
 * the expected batches.
 */
#include "GuiTest.h"
#include "forms/LogListModel.h"
#include "forms/ThreadFrontend.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <memory>
#include <span>

using namespace kalvex;

namespace {

// A view that notes the thread of every call.
class RecordingView final : public TRunView {
public:
    // The comma operator runs Note() first and then returns the count, so every query as well as
    // every report adds its calling thread to `threads`.
    int RunProfileCount() const override { return Note(), static_cast<int>(profiles.size()); }
    std::optional<Profile> RunProfileAt(int index) const override {
        Note();
        // Out-of-range indexes return nullopt; with two profiles, ProfileAt(5) gives the empty
        // `gone` that the first test expects.
        if (index < 0 || index >= profiles.size()) {
            return std::nullopt;
        }
        return profiles[index];
    }
    // A fixed index that the test reads back through SelectedProfile to show that the value
    // crosses threads unchanged.
    int RunSelectedProfile() const override { return Note(), 1; }
    QString RunProjectFileName() const override { return Note(), "/p/x.kvx"; }
    void RunBeginProfile(const QString& name, int folders) override {
        Note();
        // Kept as text such as "begin one 3", so a test can compare the whole sequence of reports
        // with one QStringList.
        calls.append(QString("begin %1 %2").arg(name).arg(folders));
    }
    void RunShowFolder(const QString& folder, bool topLevel) override {
        Note();
        // QString::arg on a bool writes 1 or 0, so ShowFolder("sub", true) is logged as "folder
        // sub 1".
        calls.append(QString("folder %1 %2").arg(folder).arg(topLevel));
    }
    void RunAddLogRows(std::span<const LogRow> rows) override {
        Note();
        for (const LogRow& row : rows) {
            calls.append("row " + QString::fromLocal8Bit(row.fileName));
        }
        // One entry per call, holding that call's row count, so tests can tell one batch of three
        // rows from three single-row calls.
        rowHandOffs.append(static_cast<int>(rows.size()));
    }
    void RunFinish(bool completed) override {
        Note();
        calls.append(QString("finish %1").arg(completed));
    }
    void RunShowWarning(const QString& text) override {
        Note();
        calls.append("warning " + text);
    }
    void RunAsk(const EngineMessage& message, std::function<void(Answer)> answered) override {
        Note();
        calls.append("ask " + message.text);
        // The callback is stored and not called, so the question stays open until the test answers
        // it through pendingAnswer.
        pendingAnswer = std::move(answered);
    }

    // Const so the const queries can call it, which is why `threads` is mutable.
    void Note() const { threads.insert(QThread::currentThread()); }

    // Two profiles, so ProfileCount gives 2 and index 1 is the "two" profile that the first test
    // compares.
    QList<Profile> profiles = {{true, "one", "/a", "/b"}, {false, "two", "/c", "/d"}};
    // A set: a single entry equal to the main thread shows that no call ran on the worker.
    mutable QSet<QThread*> threads;
    QStringList calls;
    QList<int> rowHandOffs;  // the number of rows in each
    std::function<void(Answer)> pendingAnswer;
};

// A view that only fills a log list.
class LogView final : public TRunView {
public:
    int RunProfileCount() const override { return 0; }
    std::optional<Profile> RunProfileAt(int) const override { return std::nullopt; }
    int RunSelectedProfile() const override { return -1; }
    QString RunProjectFileName() const override { return {}; }
    void RunBeginProfile(const QString&, int) override {}
    void RunShowFolder(const QString&, bool) override {}
    // Rows go straight into the model that the test's tree view shows, so the load test measures
    // the real list as well.
    void RunAddLogRows(std::span<const LogRow> rows) override { model.AddActionRows(rows); }
    void RunFinish(bool) override {}
    void RunShowWarning(const QString& text) override { model.AddCaptionRow(text); }
    void RunAsk(const EngineMessage&, std::function<void(Answer)> answered) override {
        // Answers at once, inside RunAsk, so a worker that asks is never left waiting.
        answered(Answer::No);
    }

    TLogListModel model;
};

}  // namespace

// Each slot builds its context, view and frontend on its own stack, and the worker lambdas capture
// them by reference, so each slot waits for its worker to end before they go out of scope.
class TestThreadFrontend final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void workerCallsAreServedOnTheMainThread() {
        QObject context;
        RecordingView view;
        TThreadFrontend frontend(context, view);
        int count = -1;
        std::optional<Profile> second;
        std::optional<Profile> gone;
        int selected = -1;
        QString project;
        // The lambda captures the locals by reference, and the main thread reads them only after
        // the worker has finished.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            count = frontend.ProfileCount();
            second = frontend.ProfileAt(1);
            gone = frontend.ProfileAt(5);
            selected = frontend.SelectedProfile();
            project = frontend.ProjectFileName();
            frontend.BeginProfile("one", 3);
            frontend.ShowFolder("sub", true);
            frontend.AddLogRow({"sub\\f", "-", ">>", "-", 1, {}, {}});
            frontend.FinishRun(false);
        }));
        worker->start();
        // QTRY_VERIFY processes events between its checks, which lets the main thread serve the
        // worker's calls while it waits.
        QTRY_VERIFY(worker->isFinished());

        // Holds the queries as well as the reports, because Note() runs in every override.
        QCOMPARE(view.threads, QSet<QThread*>{QThread::currentThread()});
        QCOMPARE(count, 2);
        QVERIFY(second.has_value());
        QCOMPARE(*second, (Profile{false, "two", "/c", "/d"}));
        QVERIFY(!gone.has_value());
        QCOMPARE(selected, 1);
        QCOMPARE(project, QString("/p/x.kvx"));
        // All four reports arrive, in the order the worker made them.
        QCOMPARE(view.calls,
                 (QStringList{"begin one 3", "folder sub 1", "row sub\\f", "finish 0"}));
    }

    void showMessageWaitsForTheAnswerWithoutHoldingTheMainThread() {
        QObject context;
        RecordingView view;
        TThreadFrontend frontend(context, view);
        // Atomic because the worker writes it while the main thread reads it.
        std::atomic<bool> returned = false;
        Answer answer = Answer::Ok;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            answer = frontend.ShowMessage({"Go on?",
                                           "Confirmation",
                                           MessageKind::Question,
                                           Answer::Yes,
                                           MessageTopic::Other,
                                           {}});
            returned = true;
        }));
        worker->start();
        // The question has reached the view once its callback is stored.
        QTRY_VERIFY(view.pendingAnswer != nullptr);
        // The main thread goes on serving events while the question is open.
        QTest::qWait(50);
        // After 50 ms of serving events the worker is still blocked in ShowMessage, so the wait
        // for an answer happens on the worker and not on the main thread.
        QVERIFY(!returned);
        QCOMPARE(view.calls, QStringList{"ask Go on?"});

        // A copy of the callback, so the test calls the one the view received, twice.
        const std::function<void(Answer)> answered = view.pendingAnswer;
        answered(Answer::No);
        // Only the first answer counts, so the worker must get No.
        answered(Answer::Yes);  // a second answer is ignored
        QTRY_VERIFY(returned);
        // Waits for the worker thread itself to end before `answer` is read.
        QVERIFY(worker->wait(5000));
        QCOMPARE(answer, Answer::No);
    }

    // Rows and folders reach the view on their own, in order, when no later call drains
    // them: the worker is still busy, or waits for nothing.
    void queuedRowsAreShownWithoutALaterCall() {
        QObject context;
        RecordingView view;
        TThreadFrontend frontend(context, view);
        std::unique_ptr<QThread> worker(QThread::create([&frontend] {
            frontend.ShowFolder("d", true);
            for (int i = 0; i < 3; ++i) {
                frontend.AddLogRow({"d\\f" + QByteArray::number(i), "-", ">>", "-", 1, {}, {}});
            }
        }));
        worker->start();
        // wait() blocks the main thread without serving events, so nothing can reach the view
        // until QTRY_COMPARE below lets the queued reports through.
        QVERIFY(worker->wait(5000));
        // No call after the last row waits on the main thread, so these reports are delivered only
        // through the event loop.
        QTRY_COMPARE(view.calls,
                     (QStringList{"folder d 1", "row d\\f0", "row d\\f1", "row d\\f2"}));
        QCOMPARE(view.threads, QSet<QThread*>{QThread::currentThread()});
    }

    // The main thread is held while the worker reports, so that all of it is one batch.
    void rowsBetweenTwoFoldersReachTheViewInOneCall() {
        QObject context;
        RecordingView view;
        TThreadFrontend frontend(context, view);
        std::unique_ptr<QThread> worker(QThread::create([&frontend] {
            frontend.AddLogRow({"top", "-", ">>", "-", 1, {}, {}});
            frontend.ShowFolder("d", true);
            for (int i = 0; i < 3; ++i) {
                frontend.AddLogRow({"d\\f" + QByteArray::number(i), "-", ">>", "-", 1, {}, {}});
            }
            frontend.ShowFolder("d\\e", false);
            frontend.ShowFolder("d\\g", false);
            frontend.AddLogRow({"d\\g\\f", "-", ">>", "-", 1, {}, {}});
        }));
        worker->start();
        // While wait() holds the main thread, all the worker's reports queue up, and they are
        // delivered only afterwards.
        QVERIFY(worker->wait(5000));
        QTRY_COMPARE(view.calls,
                     (QStringList{"row top", "folder d 1", "row d\\f0", "row d\\f1", "row d\\f2",
                                  "folder d\\e 0", "folder d\\g 0", "row d\\g\\f"}));
        // A folder ends a batch of rows: "top" goes alone before folder d, d's three rows go
        // together, and d\e and d\g carry no rows, so the last row goes alone, giving 1, 3 and 1.
        QCOMPARE(view.rowHandOffs, (QList<int>{1, 3, 1}));
    }

    // A run that reports 100,000 actions: one hand-off each, into a shown log list.
    void hundredThousandRowsThroughTheHandOff() {
        // One AddLogRow per action, each crossing to the main thread while a shown tree view draws
        // the growing model.
        QObject context;
        LogView view;
        QTreeView list;
        list.setUniformRowHeights(true);
        list.setRootIsDecorated(false);
        list.setModel(&view.model);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        TThreadFrontend frontend(context, view);
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QThread> worker(QThread::create([&frontend] {
            for (int i = 0; i < 100000; ++i) {
                frontend.AddLogRow(
                    {"folder\\file" + QByteArray::number(i), "-", ">>", "-", 1, {}, {}});
            }
            frontend.FinishRun(true);
        }));
        // A real event loop, as the program runs: a polling wait would add its own pauses.
        QEventLoop loop;
        // The loop quits when the worker ends, or after 60 seconds at the latest through the
        // single-shot timer below.
        connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        worker->start();
        loop.exec();
        // Tells a worker that ended apart from a loop that only hit the 60-second limit.
        QVERIFY(worker->isFinished());
        QCOMPARE(view.model.rowCount(), 100000);
        qInfo("100000 rows in %lld ms", static_cast<long long>(timer.elapsed()));
        // The limit is 30 seconds, half the guard timer, and the failure message prints the time
        // that was taken.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    }

    // With no worker and no event processing, the view already shows the call when ShowFolder
    // returns, so calls from the main thread do not go through the queue.
    void callsFromTheMainThreadRunDirectly() {
        QObject context;
        RecordingView view;
        TThreadFrontend frontend(context, view);
        QCOMPARE(frontend.ProfileCount(), 2);
        frontend.ShowFolder("x", false);
        QCOMPARE(view.calls, QStringList{"folder x 0"});
    }
};

KALVEX_GUI_TEST(TestThreadFrontend);

#include "TestThreadFrontend.moc"
