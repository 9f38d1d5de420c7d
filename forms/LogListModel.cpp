/*
 * Keeps the rows of the log list packed into one byte buffer and serves them to a view as a
 * four-column table. Put appends a row's bytes to m_texts and its offset to m_starts. Get unpacks
 * the row again on each call of data, so the buffer is all that is kept for each row. A row holds
 * a byte with the image index plus one and the note bit, a byte of indent, and the four texts,
 * each after its length. When a note is present, a note kind byte and the note follow. Caption
 * rows hold only the file name, with image and indent -1; action rows have indent 1.
 */
#include "LogListModel.h"

#include "engine/SyncFrontend.h"

namespace kalvex {

namespace {

// Set in a row's first byte when a note (the cause of a failure, what a conflict did)
// follows its texts.
constexpr unsigned char kNoteBit = 0x80;
enum class Note : char { Failure, Conflict };

// A length in groups of seven bits, the lowest first; a set high bit says another follows.
void PutLength(QByteArray& texts, qsizetype length) {
    auto rest = static_cast<quint64>(length);
    while (rest >= 0x80) {
        texts.append(static_cast<char>((rest & 0x7f) | 0x80));
        rest >>= 7;
    }
    texts.append(static_cast<char>(rest));
}

// Reads a length as PutLength wrote it and moves `at` past the text. The view points into the
// buffer, so it stays valid only until the buffer next changes.
QByteArrayView TakeText(const char*& at) {
    quint64 length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        length |= static_cast<quint64>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    const QByteArrayView text(at, static_cast<qsizetype>(length));
    at += length;
    return text;
}

}  // namespace

// A row as Get unpacks it; its views point into m_texts.
struct TLogListModel::Row {
    std::array<QByteArrayView, ColumnCount> texts;
    int imageIndex = -1;
    int indent = -1;
    QByteArrayView failure;   // UTF-8; empty when the action was carried out
    QByteArrayView conflict;  // UTF-8; empty for a row without a conflict
};

TLogListModel::TLogListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TLogListModel::SetImages(const std::array<QIcon, 4>& images) {
    m_images = images;
}

// The failure colour shows in every column, so every cell of every row is told to repaint.
void TLogListModel::SetFailureMark(const QIcon& image, const QColor& color) {
    m_failureImage = image;
    m_failureColor = color;
    if (rowCount() > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                           {Qt::DecorationRole, Qt::ForegroundRole});
    }
}

void TLogListModel::SetConflictMark(const QIcon& image) {
    // The conflict image shows only in the file name column.
    m_conflictImage = image;
    if (rowCount() > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
    }
}

void TLogListModel::AddCaptionRow(const QString& caption) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    // The caption goes in the file name column as local 8-bit bytes, read back like the names on
    // disk. An image and indent of -1 mark a row that is not an action.
    Put({{caption.toLocal8Bit()}, -1, -1, {}, {}});
    endInsertRows();
}

void TLogListModel::AddActionRows(std::span<const LogRow> rows) {
    if (rows.empty()) {
        return;
    }
    const int first = rowCount();
    // One insertion spans the whole batch, so the view lays out once for many rows.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (const LogRow& row : rows) {
        Put({{row.fileName, row.timeA.toUtf8(), row.action.toUtf8(), row.timeB.toUtf8()},
             row.imageIndex,
             1,
             row.failure.toUtf8(),
             row.conflict.toUtf8()});
    }
    endInsertRows();
}

void TLogListModel::Put(const Row& row) {
    // An index below 127, plus one, stays within seven bits and clear of kNoteBit; -1 is stored as
    // 0.
    Q_ASSERT(row.imageIndex >= -1 && row.imageIndex < 127);
    m_starts.append(m_texts.size());
    // A failure outweighs a conflict: the step that would have settled it did not happen.
    const bool failed = !row.failure.isEmpty();
    const bool noted = failed || !row.conflict.isEmpty();
    m_texts.append(static_cast<char>((row.imageIndex + 1) | (noted ? kNoteBit : 0)));
    // Stored as a char and read back as a signed char, so -1 survives.
    m_texts.append(static_cast<char>(row.indent));
    const auto putText = [this](QByteArrayView text) {
        PutLength(m_texts, text.size());
        m_texts.append(text);
    };
    for (const QByteArrayView text : row.texts) {
        putText(text);
    }
    if (noted) {
        // The kind byte tells Get which of the two fields the note fills.
        m_texts.append(static_cast<char>(failed ? Note::Failure : Note::Conflict));
        putText(failed ? row.failure : row.conflict);
    }
}

TLogListModel::Row TLogListModel::Get(int row) const {
    const char* at = m_texts.constData() + m_starts[row];
    Row result;
    const auto first = static_cast<unsigned char>(*at++);
    // Masks off the note bit and undoes the plus one, so a caption's stored 0 becomes -1 again.
    result.imageIndex = (first & ~kNoteBit) - 1;
    result.indent = static_cast<signed char>(*at++);
    for (QByteArrayView& text : result.texts) {
        text = TakeText(at);
    }
    if ((first & kNoteBit) != 0) {
        const auto kind = static_cast<Note>(*at++);
        (kind == Note::Failure ? result.failure : result.conflict) = TakeText(at);
    }
    return result;
}

void TLogListModel::Clear() {
    beginResetModel();
    m_texts.clear();
    m_starts = {};
    endResetModel();
}

int TLogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_starts.size());
}

int TLogListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags TLogListModel::flags(const QModelIndex& index) const {
    // Saying that no row has children spares a tree view a question per row at each layout.
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

QVariant TLogListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    // Each call unpacks the row anew; the views it holds are turned into values before the call
    // returns.
    const Row row = Get(index.row());
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case ColFileName:
                    // The file name holds the bytes of the names on disk, and captions are stored
                    // as local 8-bit, so this column is decoded as local 8-bit. The other columns
                    // were stored as UTF-8.
                    return QString::fromLocal8Bit(row.texts[ColFileName]);
                case ColTimeA:
                case ColAction:
                case ColTimeB:
                    return QString::fromUtf8(row.texts[index.column()]);
                default:
                    return {};
            }
        case Qt::DecorationRole:
            if (index.column() != ColFileName) {
                return {};
            }
            // A failure takes the icon before a conflict, and both come before the entry's kind. A
            // caption row, with image -1, gets no icon.
            if (!row.failure.isEmpty()) {
                return m_failureImage;
            }
            if (!row.conflict.isEmpty()) {
                return m_conflictImage;
            }
            if (row.imageIndex >= 0 && row.imageIndex < static_cast<int>(m_images.size())) {
                return m_images[row.imageIndex];
            }
            return {};
        case Qt::ForegroundRole:
            if (!row.failure.isEmpty() && m_failureColor.isValid()) {
                return m_failureColor;
            }
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == ColAction) {
                return QVariant::fromValue(Qt::AlignCenter);
            }
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ToolTipRole:
            // Why the action failed, or what a conflict did, wherever the pointer rests on
            // its row.
            if (!row.failure.isEmpty()) {
                return QString::fromUtf8(row.failure);
            }
            if (!row.conflict.isEmpty()) {
                return QString::fromUtf8(row.conflict);
            }
            return {};
        case ImageIndexRole:
            return row.imageIndex;
        case IndentRole:
            return row.indent;
        default:
            return {};
    }
}

QVariant TLogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        static const std::array<QString, ColumnCount> captions = {"File Name", "Time A", "Action",
                                                                  "Time B"};
        // A section outside the four columns gets no caption.
        return section >= 0 && section < ColumnCount ? captions[section] : QVariant();
    }
    if (role == Qt::TextAlignmentRole && section == ColAction) {
        return QVariant::fromValue(Qt::AlignCenter);
    }
    return {};
}

}  // namespace kalvex
