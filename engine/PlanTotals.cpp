#include "PlanTotals.h"

#include <algorithm>
#include <cstdlib>

namespace kalvex {

namespace {

constexpr std::int64_t kQuarterHour = 15 * 60;
constexpr std::int64_t kShiftTolerance = 2;  // seconds
constexpr qint64 kFewestShifted = 10;
constexpr qint64 kFewestDeleted = 10;
// What a file takes on a disk beyond its bytes, and the unit in which it takes them: the
// sizes that a plan adds up are an estimate that should rather be too large.
constexpr qint64 kBlock = 4096;

qint64 OnDisk(qint64 bytes) {
    return (bytes + kBlock - 1) / kBlock * kBlock + kBlock;
}

}  // namespace

void PlanTotals::Add(const Step& step, const LevelEntry& entry, const Below& below) {
    // The side a step writes to or deletes from: the target of a copy, the older side of a
    // replacement, the source of a deletion. The first pass's source side is A.
    const bool writesA = step.action == Step::Action::Replace ? step.writesA : step.reversePass;
    Side& target = writesA ? m_a : m_b;
    Side& source = step.reversePass ? m_b : m_a;
    if (step.conflict) {
        ++m_conflicts;
    }
    switch (step.action) {
        case Step::Action::CopyNew:
            target.written += OnDisk(entry.source.size);
            break;
        case Step::Action::CopyFolder:
            target.written += OnDisk(0) + below.entries * kBlock + below.bytes;
            break;
        case Step::Action::Replace: {
            ++m_replaced;
            // The replaced version stays in the trash, on the same file system as a rule.
            const SideState& newer = writesA != step.reversePass ? entry.target : entry.source;
            target.written += OnDisk(newer.size);
            const SideState& a = step.reversePass ? entry.target : entry.source;
            const SideState& b = step.reversePass ? entry.source : entry.target;
            const std::int64_t apart = a.modified - b.modified;
            const std::int64_t quarters =
                (apart + (apart < 0 ? -kQuarterHour : kQuarterHour) / 2) / kQuarterHour;
            if (a.size == b.size && quarters != 0 &&
                std::abs(apart - quarters * kQuarterHour) <= kShiftTolerance) {
                ++m_shifts[quarters];
            }
            break;
        }
        case Step::Action::Trash:
            source.deleted += 1 + (step.folder ? below.entries : 0);
            break;
        case Step::Action::Ignore:
        case Step::Action::TrashLeftover:
        case Step::Action::Nothing:
        case Step::Action::LeaveAlone:
            break;
    }
}

std::optional<std::int64_t> PlanTotals::ClockShift() const {
    const auto most =
        std::max_element(m_shifts.begin(), m_shifts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == m_shifts.end() || most->second < kFewestShifted || most->second * 2 < m_replaced) {
        return std::nullopt;
    }
    return most->first * kQuarterHour;
}

bool PlanTotals::DeletesTooMany(qint64 deleted, qint64 listed, int percent) {
    return percent < 100 && deleted >= kFewestDeleted && deleted * 100 > listed * percent;
}

QString ShiftText(std::int64_t seconds) {
    const std::int64_t minutes = std::abs(seconds) / 60;
    const std::int64_t hours = minutes / 60;
    const auto unit = [](std::int64_t count, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
    };
    if (minutes % 60 == 0) {
        return unit(hours, "hour", "hours");
    }
    if (hours == 0) {
        return unit(minutes, "minute", "minutes");
    }
    return unit(hours, "hour", "hours") + u' ' + unit(minutes % 60, "minute", "minutes");
}

}  // namespace kalvex
