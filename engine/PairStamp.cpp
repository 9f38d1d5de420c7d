/*
 * Reads and writes a project's stamp, a file of "\stamp=" lines, each holding one id. Load keeps
 * the ids only when the whole file could be read; otherwise the list stays empty. Holds tests
 * membership. Write rebuilds the file from the ids loaded last, so it needs a Load first, or the
 * earlier ids are lost.
 */
#include "PairStamp.h"

#include "LogFile.h"

#include "platform/LineFile.h"
#include "platform/SafeWrite.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace kalvex {

namespace {

// The ids of logs long gone would pile up; a folder is Directory B of far fewer pairs.
constexpr std::size_t kKeptIds = 64;
// Each line of a 32-digit id takes 7 + 32 + 2 = 41 bytes, so 64 lines come to about 2.6 KB, far
// under this limit.
constexpr qint64 kMaxStampSize = 64 * 1024;

}  // namespace

QByteArray PairStamp::FileName(const QString& projectFileName) {
    return LogFileName(projectFileName).chopped(4) + ".stamp.log";
}

QByteArray PairStamp::NewId() {
    // Four 32-bit words make 16 bytes, which hex encoding turns into 32 digits.
    std::array<quint32, 4> random;
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    return QByteArray(reinterpret_cast<const char*>(random.data()), sizeof(random)).toHex();
}

void PairStamp::Load(const Side& side, const QByteArray& name) {
    m_ids.clear();
    platform::LineFile file;
    if (!side.ReadOwnFile(name, kMaxStampSize, platform::LineFile::Writer::RunningUserOnly, file)) {
        return;
    }
    std::vector<QByteArray> ids;
    const platform::Result read = file.ForEachLine([&ids](QByteArrayView line, qint64) {
        // Lines without the prefix, or with nothing after it, are passed over.
        if (line.startsWith(kIdLine) && line.size() > kIdLine.size()) {
            ids.push_back(line.sliced(kIdLine.size()).toByteArray());
        }
    });
    // A read that fails partway drops every id it collected, so a cut-off stamp holds none.
    if (read) {
        m_ids = std::move(ids);
    }
}

bool PairStamp::Holds(QByteArrayView id) const {
    return !id.isEmpty() && std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
}

platform::Result PairStamp::Write(Side& side, const QByteArray& name, QByteArrayView replaced,
                                  QByteArrayView id) const {
    std::vector<QByteArrayView> kept;
    for (const QByteArray& old : m_ids) {
        // The new id is dropped here too, so that it is never listed twice and always stands last.
        if (old != replaced && old != id) {
            kept.emplace_back(old);
        }
    }
    // With 70 kept ids, 70 − 63 = 7 of the oldest are skipped, leaving 63 plus the new id, or 64
    // in all; with 62 kept, none are skipped.
    const std::size_t skipped = kept.size() >= kKeptIds ? kept.size() - (kKeptIds - 1) : 0;
    const std::unique_ptr<OwnFileWriter> writer = side.WriteOwnFile(name);
    for (auto it = kept.begin() + static_cast<std::ptrdiff_t>(skipped); it != kept.end(); ++it) {
        writer->Append(kIdLine);
        writer->Append(*it);
        writer->Append("\r\n");
    }
    writer->Append(kIdLine);
    writer->Append(id);
    writer->Append("\r\n");
    return writer->Commit();
}

}  // namespace kalvex
