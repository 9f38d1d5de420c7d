// Any bytes as a log file: every line that the reader takes is found again by the lookup,
// in either letter case mode, the lines at the start that begin with a backslash being the
// header instead, and so is the line of the run's end; and nothing crashes.
#include "engine/LogFile.h"
#include "platform/TextLines.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<QByteArray> lines;
    kalvex::platform::ForEachLine(text, [&lines](QByteArrayView line) {
        if (line.contains('\r') || line.contains('\n') || line.contains('\0')) {
            std::abort();
        }
        lines.append(line.toByteArray());
    });
    // The header: the lines at the start that begin with a backslash, the partner line first.
    qsizetype header = 0;
    while (header < lines.size() && lines[header].startsWith('\\')) {
        ++header;
    }
    const bool partner = header > 0;
    lines.remove(0, header);
    // After a partner line, a line that says when the run ended is no path either.
    if (partner) {
        lines.removeIf([](const QByteArray& line) { return line.startsWith("\\ended="); });
    }
    for (const kalvex::LetterCase letterCase :
         {kalvex::LetterCase::Exact, kalvex::LetterCase::Ignored}) {
        kalvex::LogList log;
        log.Parse(text, letterCase);
        if (log.Header().partnerLine.isEmpty() == partner) {
            std::abort();
        }
        for (const QByteArray& line : lines) {
            if (!log.Contains(line)) {
                std::abort();
            }
        }
        if (log.Count() != lines.size()) {
            std::abort();
        }
    }
    return 0;
}
