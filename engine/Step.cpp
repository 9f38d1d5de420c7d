/*
 * Turns one Step into what its log row shows: the action mark, the image index, the reason in
 * words and the conflict note. Packed times are unpacked only to measure how far apart two of them
 * are, rounded down to the largest unit that keeps the number small.
 */
#include "Step.h"

#include <QDateTime>

namespace kalvex {

namespace {

// The wall-clock time of a packed time, for the distance between two of them.
QDateTime Unpacked(platform::PackedTime packed) {
    // The bits as read here: the year after 1980 from bit 25 up, the month in bits 21 to 24, the
    // day in bits 16 to 20, the hour in bits 11 to 15, the minute in bits 5 to 10, and half the
    // seconds in bits 0 to 4, so the seconds are always even.
    const QDate date(static_cast<int>(packed >> 25) + 1980, static_cast<int>(packed >> 21 & 0x0f),
                     static_cast<int>(packed >> 16 & 0x1f));
    const QTime time(static_cast<int>(packed >> 11 & 0x1f), static_cast<int>(packed >> 5 & 0x3f),
                     static_cast<int>(packed & 0x1f) * 2);
    return QDateTime(date, time, Qt::UTC);
}

// Counts whole seconds from `earlier` to `later` and rounds down in the unit it picks: 119 s stays
// "119 s", 150 s gives "2 min", 3 h 59 min gives "3 h", and 50 h gives "2 days".
QString Distance(platform::PackedTime earlier, platform::PackedTime later) {
    const qint64 seconds = Unpacked(earlier).secsTo(Unpacked(later));
    if (seconds < 120) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    if (seconds < 120 * 60) {
        return QStringLiteral("%1 min").arg(seconds / 60);
    }
    if (seconds < 48 * 3600) {
        return QStringLiteral("%1 h").arg(seconds / 3600);
    }
    return QStringLiteral("%1 days").arg(seconds / 86400);
}

}  // namespace

QString Step::Mark() const {
    switch (action) {
        case Action::CopyNew:
        case Action::CopyFolder:
            // In the second pass B is the source, so the copy goes from right to left.
            return reversePass ? QStringLiteral("<<") : QStringLiteral(">>");
        case Action::Replace:
            return writesA ? QStringLiteral("<") : QStringLiteral(">");
        case Action::Trash:
            // The side deleted: A's entry in the first pass, B's in the second.
            return reversePass ? QStringLiteral("-X") : QStringLiteral("X-");
        case Action::Ignore:
        case Action::TrashLeftover:
        case Action::Nothing:
        case Action::LeaveAlone:
            break;
    }
    return QStringLiteral("=");
}

int Step::ImageIndex() const {
    // A trashed file, for example, gives 1 + 2 = 3.
    return (folder ? 0 : 1) + (action == Action::Trash ? 2 : 0);
}

QString Step::ReasonText() const {
    switch (reason) {
        case Reason::SameTime:
            return QStringLiteral("the same time on both sides");
        case Reason::FolderOnBoth:
            return QStringLiteral("a folder on both sides");
        case Reason::NotListed:
            return QStringLiteral("not in the previous log");
        case Reason::DeletedOnOther:
            return reversePass ? QStringLiteral("deleted on A since the last run")
                               : QStringLiteral("deleted on B since the last run");
        case Reason::Newer: {
            // A is the source in the first pass and B in the second, so each side's time is taken
            // from source or target by the pass. The distance runs from the older time to the
            // newer one, so the count reads forward.
            const platform::PackedTime timeA = (reversePass ? targetTime : sourceTime).packed;
            const platform::PackedTime timeB = (reversePass ? sourceTime : targetTime).packed;
            return writesA ? QStringLiteral("B newer by ") + Distance(timeA, timeB)
                           : QStringLiteral("A newer by ") + Distance(timeB, timeA);
        }
        case Reason::ChangedHere:
            return reversePass
                       ? QStringLiteral("deleted on A, but changed on B since the last run")
                       : QStringLiteral("deleted on B, but changed on A since the last run");
        case Reason::KindsDiffer:
            return QStringLiteral("not the same kind of entry on both sides");
        case Reason::NamesClash:
            return QStringLiteral("names that differ only in letter case");
        case Reason::NameUnloggable:
            return QStringLiteral("a name that holds a backslash or a line break");
        case Reason::NotAFile:
            return QStringLiteral("a pipe, socket or device");
        case Reason::Unreadable:
            return QStringLiteral("its status cannot be read");
        case Reason::Excluded:
            return QStringLiteral("left out by the pattern \"%1\"")
                .arg(pattern != nullptr ? *pattern : QString());
    }
    return {};
}

QString Step::ConflictText() const {
    if (!conflict) {
        return {};
    }
    const QChar from = reversePass ? u'B' : u'A';
    const QChar to = reversePass ? u'A' : u'B';
    // A conflict that is not a Replace is a deletion met by a change: the source side changed the
    // entry, the target side deleted it, and the copy puts it back on the target.
    if (action != Action::Replace) {
        return QStringLiteral(
                   "Deleted on %1, but changed on %2 since the last run: copied back "
                   "to %1.")
            .arg(to)
            .arg(from);
    }
    // A Replace keeps the side it copies from: when it writes A, B's version was the newer one.
    const QChar newer = writesA ? u'B' : u'A';
    const QChar older = writesA ? u'A' : u'B';
    return QStringLiteral(
               "Changed on both sides since the last run: %1's version is newer and "
               "was kept; %2's went to the trash.")
        .arg(newer)
        .arg(older);
}

}  // namespace kalvex
