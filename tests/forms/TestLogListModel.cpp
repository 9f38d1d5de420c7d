/*
 * Tests TLogListModel, the table behind the sync log, which holds caption rows heading a run and
 * action rows added in batches from LogRow values. Each test builds a model, adds rows through
 * AddCaptionRow or AddActionRows, and reads every cell back through data(), including the image
 * index and indent roles, tool tips, foreground colours and the decorations set by SetImages,
 * SetFailureMark and SetConflictMark. The later tests add thousands of rows in uneven batches,
 * measure heap growth per row, and drive a real QTreeView to bound the time that a hundred
 * thousand single-row additions take.
 */
#include "GuiTest.h"
#include "engine/SyncFrontend.h"
#include "forms/LogListModel.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <span>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
// Under AddressSanitizer allocations come from the sanitizer's own allocator, so its counter is
// read in place of mallinfo2.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using kalvex::LogRow;
using kalvex::TLogListModel;

namespace {

// Bytes taken from the heap and not given back, whichever allocator serves them.
std::size_t HeapInUse() {
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 heap = mallinfo2();
    // Bytes in use from the arena plus those held in separate mmap blocks, which large allocations
    // take.
    return heap.uordblks + heap.hblkhd;
#endif
}

void AddActionRow(TLogListModel& model, const LogRow& row) {
    // A span of one row, so single additions take the same path as larger hand-offs.
    model.AddActionRows(std::span(&row, 1));
}

}  // namespace

class TestLogListModel final : public QObject {
    Q_OBJECT

private:
    // Flattens a row into its display texts followed by column 0's image index and indent, the
    // form the expected lists use.
    static QStringList Row(const TLogListModel& model, int row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column) {
            cells.append(model.index(row, column).data().toString());
        }
        const QModelIndex first = model.index(row, 0);
        cells.append(QString::number(first.data(TLogListModel::ImageIndexRole).toInt()));
        cells.append(QString::number(first.data(TLogListModel::IndentRole).toInt()));
        return cells;
    }

private Q_SLOTS:
    void rowsShowWhatTheyWereGiven_data() {
        QTest::addColumn<bool>("caption");
        QTest::addColumn<LogRow>("row");
        QTest::addColumn<QStringList>("expected");
        // Caption rows report -1 for both image index and indent.
        QTest::newRow("header row") << true << LogRow{"Synchronizing Docs:", {}, {}, {}, 0, {}, {}}
                                    << QStringList{"Synchronizing Docs:", "", "", "", "-1", "-1"};
        // Action rows pass their texts through unchanged and, in every row here, have indent 1.
        QTest::newRow("file copied")
            << false << LogRow{"sub\\a.txt", "1/2/2024 10:00:00", ">>", "-", 1, {}, {}}
            << QStringList{"sub\\a.txt", "1/2/2024 10:00:00", ">>", "-", "1", "1"};
        QTest::newRow("folder deleted") << false << LogRow{"old", "*", "X-", "-", 2, {}, {}}
                                        << QStringList{"old", "*", "X-", "-", "2", "1"};
        // fileName holds bytes, and the expected cell is those bytes decoded as UTF-8.
        QTest::newRow("name in the file system's bytes")
            << false << LogRow{"caf\xc3\xa9.txt", "-", "<<", "t", 3, {}, {}}
            << QStringList{QString::fromUtf8("caf\xc3\xa9.txt"), "-", "<<", "t", "3", "1"};
        QTest::newRow("times in words of the locale")
            << false << LogRow{"f", QString::fromUtf8("2. M\xc3\xa4rz 2024"), "<", "", 1, {}, {}}
            << QStringList{"f", QString::fromUtf8("2. M\xc3\xa4rz 2024"), "<", "", "1", "1"};
        // Forty repeats of a 7-byte segment plus 4 bytes make 284 bytes, well past 127.
        const QByteArray deep = QByteArray("folder\\").repeated(40) + "file";
        QTest::newRow("name longer than 127 bytes")
            << false << LogRow{deep, "-", "-X", "*", 3, {}, {}}
            << QStringList{QString::fromLatin1(deep), "-", "-X", "*", "3", "1"};
        QTest::newRow("empty texts")
            << false << LogRow{{}, {}, {}, {}, 0, {}, {}} << QStringList{"", "", "", "", "0", "1"};
        QTest::newRow("caption outside ASCII")
            << true << LogRow{"Synchronizing \xc3\x9c" "bersicht:", {}, {}, {}, 0, {}, {}}
            << QStringList{QString::fromUtf8("Synchronizing \xc3\x9c" "bersicht:"), "", "", "",
                           "-1", "-1"};
    }
    void rowsShowWhatTheyWereGiven() {
        QFETCH(bool, caption);
        QFETCH(LogRow, row);
        QFETCH(QStringList, expected);
        TLogListModel model;
        if (caption) {
            // Captions take a QString, so the row's bytes are decoded with the local 8-bit codec
            // first.
            model.AddCaptionRow(QString::fromLocal8Bit(row.fileName));
        } else {
            AddActionRow(model, row);
        }
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(Row(model, 0), expected);
        const bool hasImage = !model.index(0, 0).data(Qt::DecorationRole).isNull();
        // A decoration is expected exactly where the image index is not -1, which here means only
        // on action rows.
        QCOMPARE(hasImage, expected.at(4) != "-1");
        // Column 2's header reads Action.
        QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QString("Action"));
    }

    // A row whose action failed says why wherever the pointer rests on it; its cells stay as
    // they were, and no other row has a tool tip.
    void failedRowsShowTheirCauseAsToolTip() {
        // Nine repeats make a cause several hundred characters long, which must come back whole.
        const QString longCause = QString::fromUtf8("Zugriff verweigert \xe2\x80\x94 ").repeated(9);
        const std::vector<LogRow> rows = {
            {"kept", "-", ">>", "-", 1, {}, {}},
            {"docs\\a.txt", "t", ">", "u", 1, "A newer by 3 min", "Permission denied."},
            {"gone", "*", "X-", "-", 3, {}, "It changed after the run had listed it."},
            {"old", "-", "-X", "*", 2, {}, longCause},
            {"d", "*", ">>", "-", 0, {}, "No space left on device."},
            {"after", "-", "<<", "v", 1, {}, {}},
        };
        TLogListModel model;
        model.AddCaptionRow("Synchronizing Docs:");
        model.AddActionRows(rows);
        // One caption plus six action rows.
        QCOMPARE(model.rowCount(), 7);
        // The caption row has no tool tip.
        QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole), QVariant());
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            const LogRow& row = rows[i];
            const QStringList expected{
                QString::fromLatin1(row.fileName), row.timeA, row.action, row.timeB,
                QString::number(row.imageIndex),   "1"};
            QCOMPARE(Row(model, i + 1), expected);
            // The tip is checked in every column, not only the name.
            for (int column = 0; column < model.columnCount(); ++column) {
                const QVariant tip = model.index(i + 1, column).data(Qt::ToolTipRole);
                if (row.failure.isEmpty()) {
                    QCOMPARE(tip, QVariant());
                } else {
                    QCOMPARE(tip.toString(), row.failure);
                }
            }
        }
    }

    // A failed row stands out by its image and its colour, in every cell; the others keep
    // their own image and the view's colour.
    void failedRowsCarryTheFailureMark() {
        const std::vector<LogRow> rows = {
            {"kept", "-", ">>", "-", 1, {}, {}},
            {"locked", "t", ">", "u", 1, {}, "Operation not permitted."},
            {"d", "*", "-X", "-", 2, {}, "It changed after the run had listed it."},
        };
        QPixmap folder(16, 16);
        folder.fill(Qt::yellow);
        QPixmap failed(16, 16);
        failed.fill(Qt::red);
        TLogListModel model;
        // Four equal images for image indexes 0 to 3, so any other colour can only come from the
        // failure mark.
        model.SetImages({QIcon(folder), QIcon(folder), QIcon(folder), QIcon(folder)});
        model.AddActionRows(rows);
        const QColor color(0xc0, 0x1c, 0x28);
        // Set after the rows exist, so rows already shown have to be refreshed, in one dataChanged
        // signal.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.SetFailureMark(QIcon(failed), color);
        QCOMPARE(changed.count(), 1);  // rows shown before the palette changed follow it
        const auto imageColor = [&](int row) {
            const QIcon icon = model.index(row, 0).data(Qt::DecorationRole).value<QIcon>();
            // Samples the centre pixel of the decoration to tell which icon was used.
            return icon.pixmap(16, 16).toImage().pixelColor(8, 8);
        };
        QCOMPARE(imageColor(0), QColor(Qt::yellow));
        QCOMPARE(imageColor(1), QColor(Qt::red));
        QCOMPARE(imageColor(2), QColor(Qt::red));
        for (int column = 0; column < model.columnCount(); ++column) {
            // Rows without a failure give no foreground and so keep the view's own colour.
            QCOMPARE(model.index(0, column).data(Qt::ForegroundRole), QVariant());
            for (const int row : {1, 2}) {
                QCOMPARE(model.index(row, column).data(Qt::ForegroundRole).value<QColor>(), color);
            }
        }
        // The image index still says what the entry is.
        QCOMPARE(model.index(2, 0).data(TLogListModel::ImageIndexRole).toInt(), 2);
    }

    // A conflict's row keeps its colour, takes the conflict image and says what became of
    // both versions; a failure outweighs it.
    void conflictRowsCarryTheConflictMark() {
        const QString kept =
            "Changed on both sides since the last run: A's version is newer "
            "and was kept; B's went to the trash.";
        // The eighth LogRow field holds the conflict text; the third row has both a failure and a
        // conflict.
        const std::vector<LogRow> rows = {
            {"plain", "-", ">>", "-", 1, {}, {}},
            {"both", "t", ">", "u", 1, {}, {}, kept},
            {"failed", "t", "<", "u", 1, {}, "Permission denied.", kept},
        };
        QPixmap file(16, 16);
        file.fill(Qt::yellow);
        QPixmap conflict(16, 16);
        conflict.fill(Qt::darkYellow);
        QPixmap failed(16, 16);
        failed.fill(Qt::red);
        TLogListModel model;
        model.SetImages({QIcon(file), QIcon(file), QIcon(file), QIcon(file)});
        // Unlike the previous test, the marks are set before the rows are added.
        model.SetFailureMark(QIcon(failed), QColor(0xc0, 0x1c, 0x28));
        model.SetConflictMark(QIcon(conflict));
        model.AddActionRows(rows);
        const auto imageColor = [&](int row) {
            const QIcon icon = model.index(row, 0).data(Qt::DecorationRole).value<QIcon>();
            return icon.pixmap(16, 16).toImage().pixelColor(8, 8);
        };
        QCOMPARE(imageColor(0), QColor(Qt::yellow));
        QCOMPARE(imageColor(1), QColor(Qt::darkYellow));
        // The failure outweighs the conflict for the image, and below for the tool tip.
        QCOMPARE(imageColor(2), QColor(Qt::red));
        for (int column = 0; column < model.columnCount(); ++column) {
            QCOMPARE(model.index(1, column).data(Qt::ToolTipRole).toString(), kept);
            // Conflict rows keep the default foreground.
            QCOMPARE(model.index(1, column).data(Qt::ForegroundRole), QVariant());
            QCOMPARE(model.index(2, column).data(Qt::ToolTipRole).toString(),
                     QString("Permission denied."));
        }
        // The action cell keeps the text it was given.
        QCOMPARE(model.index(1, TLogListModel::ColAction).data().toString(), QString(">"));
    }

    // Each call to AddActionRows must insert its whole batch with one rowsInserted signal, and an
    // empty batch emits none.
    void eachHandOffIsShownAtOnce() {
        TLogListModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        std::vector<LogRow> rows;
        for (int i = 0; i < 3; ++i) {
            rows.push_back({QByteArray::number(i), "-", ">>", "-", 1, {}, {}});
        }
        model.AddActionRows(rows);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(inserted.count(), 1);
        // Arguments 1 and 2 of rowsInserted are the first and last row: 0 and 2 for three rows.
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 2);
        QCOMPARE(Row(model, 2).first(), QString("2"));

        model.AddActionRows({});
        QCOMPARE(inserted.count(), 1);
        model.AddCaptionRow("Done.");
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(inserted.count(), 2);
        // The caption lands at row 3, after the three action rows.
        QCOMPARE(inserted.at(1).at(1).toInt(), 3);
        QCOMPARE(Row(model, 3).first(), QString("Done."));

        // After Clear, rows start again at index 0.
        model.Clear();
        QCOMPARE(model.rowCount(), 0);
        model.AddCaptionRow("Done.");
        QCOMPARE(Row(model, 0).first(), QString("Done."));
    }

    // Rows of every length, in hand-offs of every size, each read back whole.
    void manyRowsKeepTheirOwnTexts() {
        TLogListModel model;
        // Every field varies with i: the name is i % 300 copies of one letter followed by i, so
        // names run from 1 to over 300 bytes, and timeB holds i % 5 characters from code points
        // starting at U+4E00.
        const auto rowAt = [](int i) {
            return LogRow{QByteArray(i % 300, 'a' + i % 26) + QByteArray::number(i),
                          QString::number(i * 7),
                          i % 2 == 0 ? ">>" : "X-",
                          QString(i % 5, QChar(0x4e00 + i % 100)),
                          i % 4,
                          {},
                          {}};
        };
        constexpr int kRows = 5000;
        // Batch sizes grow by one each round, rows 0, then 1 to 2, then 3 to 5 and so on, and the
        // last batch is cut short at kRows.
        for (int first = 0, size = 1; first < kRows; first += size, ++size) {
            std::vector<LogRow> rows;
            for (int i = first; i < std::min(first + size, kRows); ++i) {
                rows.push_back(rowAt(i));
            }
            model.AddActionRows(rows);
        }
        QCOMPARE(model.rowCount(), kRows);
        for (int i = 0; i < kRows; ++i) {
            const LogRow row = rowAt(i);
            const QStringList expected{
                QString::fromLatin1(row.fileName), row.timeA, row.action, row.timeB,
                QString::number(row.imageIndex),   "1"};
            QCOMPARE(Row(model, i), expected);
        }
    }

    // A run of a million files must fit in memory: a row costs a little more than its texts.
    void rowsAreHeldCompactly() {
        constexpr int kRows = 100000;
        // Read before the model exists so that everything it allocates is counted.
        const std::size_t before = HeapInUse();
        TLogListModel model;
        for (int first = 0; first < kRows; first += 1000) {
            std::vector<LogRow> rows;
            for (int i = first; i < first + 1000; ++i) {
                // A time of its own for each row, as the engine makes them.
                rows.push_back({"folder\\file" + QByteArray::number(100000 + i),
                                QString("2024-01-02 10:%1:00").arg(i % 60, 2, 10, QChar('0')),
                                ">>",
                                "-",
                                1,
                                {},
                                {}});
            }
            model.AddActionRows(rows);
        }
        // Heap growth divided by the row count; at 120 bytes a row, a million rows would take
        // about 120 MB.
        const std::size_t bytesPerRow = (HeapInUse() - before) / kRows;
        qInfo("%zu bytes per row", bytesPerRow);
        // 17 + 19 + 2 + 1 bytes of texts; each a string of its own would take over 200.
        QVERIFY2(bytesPerRow < 120, qPrintable(QString::number(bytesPerRow)));
        // The last row has i = 99999, so its name ends in 100000 + i = 199999.
        QCOMPARE(Row(model, kRows - 1).first(), QString("folder\\file199999"));
    }

    void hundredThousandRowsStayFast() {
        TLogListModel model;
        QTreeView view;
        // Uniform row heights let the view skip measuring each row.
        view.setUniformRowHeights(true);
        view.setRootIsDecorated(false);
        view.setModel(&model);
        view.resize(800, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QElapsedTimer timer;
        timer.start();
        // One row per call, with events processed every 1000 rows so that the view keeps updating
        // as it would during a run.
        for (int i = 0; i < 100000; ++i) {
            AddActionRow(model,
                         {"folder\\file" + QByteArray::number(i), "-", ">>", "-", 1, {}, {}});
            if (i % 1000 == 0) {
                QCoreApplication::processEvents();
            }
        }
        view.scrollToBottom();
        QCoreApplication::processEvents();
        QCOMPARE(model.rowCount(), 100000);
        // The bound of 8 seconds covers adding the rows, scrolling to the end and the final event
        // pass.
        QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
    }
};

KALVEX_GUI_TEST(TestLogListModel);

#include "TestLogListModel.moc"
