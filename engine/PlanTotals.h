#pragma once

#include "FolderLevel.h"
#include "Step.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kalvex {

// What lies below a folder that a step deletes or copies whole, as the plan found it.
struct Below {
    qint64 entries = 0;
    qint64 bytes = 0;          // of the files
    std::int64_t changed = 0;  // the latest change of anything below, in nanoseconds
    // The folders, the looked-into one included, that hold something the profile's patterns
    // leave out: relative paths without the last backslash, in the order they were met.
    std::vector<QByteArray> keeping;
};

// What a profile's plan would do, added up step by step, for the checks that are made
// before anything is carried out.
class PlanTotals {
public:
    struct Side {
        qint64 deleted = 0;  // entries to the trash, with all that a deleted folder holds
        qint64 written = 0;  // bytes that copies and replacements write there
    };

    // Adds a step of either pass, for `entry` as that pass sees it; `below` for a folder
    // that the step deletes or copies whole.
    void Add(const Step& step, const LevelEntry& entry, const Below& below = {});

    const Side& A() const { return m_a; }
    const Side& B() const { return m_b; }
    qint64 Conflicts() const { return m_conflicts; }
    qint64 Replaced() const { return m_replaced; }

    // The shift of a clock that the replacements show, in seconds (A's time less B's): at
    // least ten files, and half of all replacements or more, of equal sizes on both sides,
    // whose times differ by the same whole number of quarter hours (within two seconds).
    std::optional<std::int64_t> ClockShift() const;

    // True when a side loses more than `percent` of the `listed` entries of the previous
    // log, and ten entries or more (100 allows every share).
    static bool DeletesTooMany(qint64 deleted, qint64 listed, int percent);

private:
    Side m_a;
    Side m_b;
    qint64 m_conflicts = 0;
    qint64 m_replaced = 0;
    std::map<std::int64_t, qint64> m_shifts;  // replacements by their shift in quarter hours
};

// The shift of a clock in words: "1 hour", "30 minutes", "2 hours 15 minutes".
QString ShiftText(std::int64_t seconds);

}  // namespace kalvex
