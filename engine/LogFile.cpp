#include "LogFile.h"

#include "PairStamp.h"

#include "platform/TextLines.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHashFunctions>

#include <algorithm>
#include <utility>

namespace kalvex {

namespace {
// Far above any real tree (a million paths take some 50 MB); a larger file is not a log.
constexpr qint64 kMaxLogFileSize = qint64(512) << 20;
constexpr QByteArrayView kLetterCaseLine = "\\case=";
// Starts with a backslash too, so that an earlier version takes it for a path that cannot be.
constexpr QByteArrayView kEndedLine = "\\ended=";
}  // namespace

QByteArray LetterCaseField(LetterCase letterCase) {
    return letterCase == LetterCase::Ignored ? "ignored" : "exact";
}

QByteArray LogFileName(const QString& projectFileName) {
    const QByteArray path = QFile::encodeName(projectFileName);
    QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0) {
        name.truncate(dot);
    }
    return "kvx_" + name + ".log";
}

LogLocation::LogLocation(const QString& projectFileName, const QByteArray& realPathB, bool sharedA)
    : sharedA(sharedA) {
    const QByteArray plain = LogFileName(projectFileName);
    const QByteArray key =
        QCryptographicHash::hash(realPathB, QCryptographicHash::Sha256).toHex().left(8);
    const QByteArray keyed = plain.chopped(4) + '.' + key + ".log";
    name = sharedA ? keyed : plain;
    otherName = sharedA ? plain : keyed;
    // Line ends and the escape character itself are escaped, so that any path fits one line.
    partnerLine = "\\partner=" + realPathB.toPercentEncoding("/ !$&'()*+,-.:;=@[]^_`{|}~");
    stampName = PairStamp::FileName(projectFileName);
}

bool IsLogFilePath(QByteArrayView relativePath) {
    if (!relativePath.startsWith("kvx_")) {
        return false;
    }
    // The extension starts at the last dot after the last separator.
    const qsizetype dot = relativePath.lastIndexOf('.');
    const qsizetype separator =
        std::max(relativePath.lastIndexOf('\\'), relativePath.lastIndexOf(':'));
    return dot > separator && relativePath.sliced(dot) == ".log";
}

bool IsLogFilePath(QByteArrayView levelPrefix, QByteArrayView name) {
    const QByteArrayView head = levelPrefix.isEmpty() ? name : levelPrefix;
    return head.startsWith("kvx_") && IsLogFilePath(levelPrefix.toByteArray().append(name));
}

bool IsLoggableName(QByteArrayView name) {
    for (const char c : name) {
        if (c == '\n' || c == '\r' || c == '\\') {
            return false;
        }
    }
    return true;
}

bool LogList::Load(const Side& side, const QByteArray& name, LetterCase letterCase) {
    Clear();
    m_letterCase = letterCase;
    // The log decides what is deleted: one that another user wrote, or could have, is none.
    if (!side.ReadOwnFile(name, kMaxLogFileSize, platform::LineFile::Writer::RunningUserOnly,
                          m_file) ||
        !Index()) {
        Clear();
        return false;
    }
    return true;
}

bool LogList::Load(const Side& sideA, const Side& sideB, const LogLocation& location,
                   LetterCase letterCase) {
    const auto forThisPair = [&](const QByteArray& name, bool withoutPartner) {
        if (!Load(sideA, name, letterCase)) {
            return false;
        }
        const QByteArray& partner = m_header.partnerLine;
        if (partner != location.partnerLine && !(withoutPartner && partner.isEmpty())) {
            return false;  // another pair's log: it says nothing of what this pair deleted
        }
        // Names paired the other way round were other pairs of entries.
        if (!m_header.letterCase.isEmpty() && m_header.letterCase != LetterCaseField(letterCase)) {
            return false;
        }
        if (m_header.stampId.isEmpty()) {
            return true;
        }
        PairStamp stamp;
        stamp.Load(sideB, location.stampName);
        return stamp.Holds(m_header.stampId);
    };
    if (forThisPair(location.name, !location.sharedA) || forThisPair(location.otherName, false)) {
        return true;
    }
    Clear();
    return false;
}

void LogList::Parse(QByteArray text, LetterCase letterCase) {
    Clear();
    m_letterCase = letterCase;
    m_file.Take(std::move(text));
    // A text in memory is always read whole.
    static_cast<void>(Index());
}

platform::Result LogList::Index() {
    // Lines are looked up, never turned into paths: a line that is no relative path
    // (absolute, "..", empty) can only fail to match.
    // The header is the run of lines at the start that begin with a backslash, the partner
    // line first; a field this version does not know is passed over.
    bool first = true;
    bool inHeader = true;
    const platform::Result read =
        m_file.ForEachLine([this, &first, &inHeader](QByteArrayView line, qint64 offset) {
            inHeader = inHeader && line.startsWith('\\');
            if (line.startsWith(kEndedLine) && !first) {
                bool ok = false;
                const qint64 ended = line.sliced(kEndedLine.size()).toLongLong(&ok);
                m_header.ended = ok && ended > 0 ? ended : 0;
                return;
            }
            if (inHeader) {
                if (std::exchange(first, false)) {
                    m_header.partnerLine = line.toByteArray();
                } else if (line.startsWith(PairStamp::kIdLine)) {
                    m_header.stampId = line.sliced(PairStamp::kIdLine.size()).toByteArray();
                } else if (line.startsWith(kLetterCaseLine)) {
                    m_header.letterCase = line.sliced(kLetterCaseLine.size()).toByteArray();
                }
                return;
            }
            m_lines.push_back({Hash(line), static_cast<std::uint32_t>(offset)});
        });
    std::sort(m_lines.begin(), m_lines.end(),
              [](const Line& a, const Line& b) { return a.hash < b.hash; });
    return read;
}

std::uint32_t LogList::Hash(QByteArrayView path) const {
    const QByteArray folded =
        m_letterCase == LetterCase::Ignored ? platform::FoldedName(path) : QByteArray();
    const QByteArrayView hashed = m_letterCase == LetterCase::Ignored ? folded : path;
    return static_cast<std::uint32_t>(qHashBits(hashed.data(), static_cast<size_t>(hashed.size())));
}

bool LogList::Same(QByteArrayView line, QByteArrayView path) const {
    // Letters beyond ASCII only the file system that folds can match up, by finding one entry
    // under both names (exFAT keeps "ſ" apart from "s"); the log is asked about entries that
    // one side lacks, so it goes by ASCII letter case alone.
    return m_letterCase == LetterCase::Ignored ? platform::SameIgnoringAsciiCase(line, path)
                                               : line == path;
}

bool LogList::Contains(QByteArrayView relativePath) const {
    const std::uint32_t hash = Hash(relativePath);
    // Enough of a line to tell it from the path: one byte more than the path.
    const qsizetype enough = relativePath.size() + 1;
    auto candidate =
        std::lower_bound(m_lines.begin(), m_lines.end(), hash,
                         [](const Line& line, std::uint32_t h) { return line.hash < h; });
    for (; candidate != m_lines.end() && candidate->hash == hash; ++candidate) {
        if (Same(m_file.ReadLine(candidate->offset, enough), relativePath)) {
            return true;
        }
    }
    return false;
}

void LogList::Clear() {
    m_file.Take({});
    m_lines = {};
    m_header = {};
}

bool IsLogFor(const Side& side, const QByteArray& name, const QByteArray& partnerLine) {
    QByteArray start;
    return side.ReadFileStart(name, partnerLine.size() + 2, start) && start == partnerLine + "\r\n";
}

void LogBuilder::Begin(Side& side, const QByteArray& name, const LogHeader& header) {
    m_writer = side.WriteOwnFile(name);
    Add(header.partnerLine);
    Add(PairStamp::kIdLine.toByteArray() + header.stampId);
    Add(kLetterCaseLine.toByteArray() + header.letterCase);
}

void LogBuilder::Add(QByteArrayView relativePath) {
    if (m_writer) {
        m_writer->Append(relativePath);
        m_writer->Append("\r\n");
    }
}

void LogBuilder::End(std::int64_t ended) {
    Add(kEndedLine.toByteArray() + QByteArray::number(ended));
}

platform::Result LogBuilder::Commit() {
    const platform::Result committed =
        m_writer ? m_writer->Commit() : platform::Result::Failure(EINVAL);
    m_writer.reset();
    return committed;
}

}  // namespace kalvex
