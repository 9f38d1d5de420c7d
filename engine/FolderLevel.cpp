#include "FolderLevel.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_map>

namespace kalvex {

using platform::DirEntry;
using platform::EntryKind;

SideState SideState::Of(const platform::EntryStatus& status) {
    const bool timed = status.kind == EntryKind::File || status.kind == EntryKind::Link;
    const auto nanoseconds = [](const std::timespec& time) {
        return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
    };
    return {status.kind,
            timed ? status.Packed() : platform::PackedTime{0},
            platform::Version::Of(status),
            status.kind == EntryKind::File ? status.size : 0,
            status.modified.tv_sec,
            std::max(nanoseconds(status.modified), nanoseconds(status.changed))};
}

std::optional<KeptLevel> KeptLevel::Keep(const FolderLevel& level, std::int64_t since,
                                         std::vector<Listed> listed) {
    constexpr qsizetype kLongest = std::numeric_limits<std::uint8_t>::max();
    qsizetype namesSize = 0;
    for (const LevelEntry& entry : level.entries) {
        if (entry.name.size() > kLongest || entry.targetName.size() > kLongest) {
            return std::nullopt;
        }
        namesSize += entry.name.size() + entry.targetName.size();
    }
    // Sized once: a million levels grown piece by piece would leave the heap full of holes.
    KeptLevel kept;
    kept.m_since = since;
    kept.m_names.reserve(namesSize);
    kept.m_entries.reserve(level.entries.size());
    for (const LevelEntry& entry : level.entries) {
        kept.m_names += entry.name;
        kept.m_names += entry.targetName;
        kept.m_entries.push_back(
            {static_cast<std::uint32_t>(kept.m_names.size()), entry.source.packed,
             entry.target.packed, static_cast<std::uint8_t>(entry.name.size()),
             static_cast<std::uint8_t>(entry.targetName.size()),
             static_cast<std::uint8_t>(static_cast<unsigned>(entry.source.kind) |
                                       static_cast<unsigned>(entry.target.kind) << 4),
             static_cast<std::uint8_t>((entry.clash ? kClash : 0) |
                                       (entry.copiedWhole ? kCopiedWhole : 0) |
                                       (entry.source.ChangedSince(since) ? kChangedA : 0) |
                                       (entry.target.ChangedSince(since) ? kChangedB : 0))});
        if (entry.source.kind == EntryKind::Missing) {
            kept.m_versionsB.push_back(entry.target.listed);
        }
    }
    kept.m_listed = std::move(listed);
    return kept;
}

FolderLevel KeptLevel::Restore() const {
    return Restored(Pass::Second);
}

FolderLevel KeptLevel::RestoreFirstPass() const {
    return Restored(Pass::First);
}

FolderLevel KeptLevel::Restored(Pass pass) const {
    FolderLevel level;
    level.entries.reserve(m_entries.size());
    std::uint32_t begin = 0;
    auto versionB = m_versionsB.cbegin();
    auto listed = m_listed.cbegin();
    for (const Entry& entry : m_entries) {
        const QByteArray nameA = m_names.sliced(begin, entry.nameSize);
        const QByteArray nameB = m_names.sliced(begin + entry.nameSize, entry.targetNameSize);
        begin = entry.namesEnd;
        const auto kindA = static_cast<platform::EntryKind>(entry.kinds & 0x0f);
        const auto kindB = static_cast<platform::EntryKind>(entry.kinds >> 4);
        SideState sideA{kindA, entry.packedA, platform::Version()};
        SideState sideB{kindB, entry.packedB,
                        kindA == EntryKind::Missing ? *versionB++ : platform::Version()};
        sideA.changed = (entry.flags & kChangedA) != 0 ? m_since + 1 : 0;
        sideB.changed = (entry.flags & kChangedB) != 0 ? m_since + 1 : 0;
        const auto index = static_cast<std::uint32_t>(level.entries.size());
        if (listed != m_listed.cend() && listed->index == index) {
            sideA.listed = listed->a;
            sideB.listed = listed->b;
            ++listed;
        }
        LevelEntry& restored = level.entries.emplace_back();
        if (pass == Pass::First) {
            restored.name = nameA;
            restored.targetName = nameB;
            restored.source = sideA;
            restored.target = sideB;
        } else {
            // B's name leads now; A's stays beside it where the two differ in letter case.
            restored.name = nameB.isEmpty() ? nameA : nameB;
            restored.targetName = nameB.isEmpty() ? QByteArray() : nameA;
            restored.source = sideB;
            restored.target = sideA;
        }
        restored.clash = (entry.flags & kClash) != 0;
        restored.copiedWhole = (entry.flags & kCopiedWhole) != 0;
    }
    return level;
}

namespace {

using Entries = std::vector<DirEntry>;
using Compare = int (*)(const QByteArray&, const QByteArray&);

// The end of the entries from `begin` on whose names sort as one name: with exact names just
// the first, as no folder holds one name twice.
Entries::iterator GroupEnd(Entries::iterator begin, Entries::iterator end, LetterCase letterCase) {
    auto last = std::next(begin);
    if (letterCase == LetterCase::Ignored) {
        while (last != end && platform::CompareNamesIgnoringCase(begin->name, last->name) == 0) {
            ++last;
        }
    }
    return last;
}

// The names of one side that sort as one name, with that side's folder.
struct GroupSide {
    Entries::iterator begin;
    Entries::iterator end;
    const SideFolder& folder;
    bool folds;

    qsizetype Size() const { return end - begin; }
};

// Tells whether what a folder holds under a spelling that it does not list is one of its
// listed entries.
class Finder {
public:
    explicit Finder(const SideFolder& folder) : m_folder(folder) {}

    // True when `found`, what the folder holds under the other side's spelling of a name, is
    // `own`: it has its number, or any where the file system numbers each spelling of its
    // own, as the folder lists nothing under that spelling.
    bool Is(const platform::EntryStatus& found, const DirEntry& own) {
        if (!found.Exists()) {
            return false;
        }
        if (found.inode == own.status.inode) {
            return true;
        }
        if (!m_numbersEachSpelling) {
            m_numbersEachSpelling = m_folder.NumbersEachSpelling();
        }
        return *m_numbersEachSpelling;
    }

private:
    const SideFolder& m_folder;
    std::optional<bool> m_numbersEachSpelling;
};

// True when a source name and a target name, each the only one of its side in their group,
// are one name: the same but for ASCII letter case, or found as one entry by each side that
// folds under the other's spelling. Names that sort as one may still be two there: exFAT
// keeps "ſ" apart from "s", and "µ" from "Μ".
bool OneName(const GroupSide& source, const DirEntry& s, const GroupSide& target,
             const DirEntry& t) {
    if (s.name == t.name || platform::SameIgnoringAsciiCase(s.name, t.name)) {
        return true;
    }
    return (!source.folds || Finder(source.folder).Is(source.folder.Status(t.name), s)) &&
           (!target.folds || Finder(target.folder).Is(target.folder.Status(s.name), t));
}

void AddSource(DirEntry& s, bool clash, std::vector<LevelEntry>& entries) {
    entries.push_back({std::move(s.name), {}, SideState::Of(s.status), {}, clash});
}

void AddTarget(DirEntry& t, bool clash, std::vector<LevelEntry>& entries) {
    entries.push_back({std::move(t.name), {}, {}, SideState::Of(t.status), clash});
}

void AddPair(DirEntry& s, DirEntry& t, std::vector<LevelEntry>& entries) {
    QByteArray targetName = s.name == t.name ? QByteArray() : std::move(t.name);
    entries.push_back({std::move(s.name), std::move(targetName), SideState::Of(s.status),
                       SideState::Of(t.status)});
}

// Adds a group of names that sort as one name, of which one side holds several: they fall into
// parts of names that are one name, and a part with several names of one side is a clash.
// Names of one side that no name of the other side joins stay apart: copies never replace an
// entry, so where the file system that folds takes two of them for one, it refuses the second.
void AddLargeGroup(const GroupSide& source, const GroupSide& target,
                   std::vector<LevelEntry>& entries) {
    // The source side's names first, then the target side's.
    std::vector<DirEntry*> names;
    for (auto it = source.begin; it != source.end; ++it) {
        names.push_back(&*it);
    }
    const std::size_t sourceSize = names.size();
    for (auto it = target.begin; it != target.end; ++it) {
        names.push_back(&*it);
    }
    const std::size_t size = names.size();
    std::vector<std::size_t> part(size);
    std::iota(part.begin(), part.end(), std::size_t{0});
    const auto root = [&part](std::size_t i) {
        while (part[i] != i) {
            i = part[i] = part[part[i]];
        }
        return i;
    };
    // Names that are the same but for ASCII letter case are one name without asking; each is
    // joined to the first such name, its key.
    std::unordered_map<QByteArray, std::size_t> keys;
    std::vector<std::size_t> key(size);
    std::vector<bool> keyOnSource(size);
    std::vector<bool> keyOnTarget(size);
    for (std::size_t i = 0; i < size; ++i) {
        key[i] = keys.try_emplace(platform::FoldedName(names[i]->name), i).first->second;
        part[root(i)] = root(key[i]);
        (i < sourceSize ? keyOnSource : keyOnTarget)[key[i]] = true;
    }
    // Any other name is asked about once on each side that folds and does not list it.
    std::vector<platform::EntryStatus> found(size);
    for (std::size_t i = 0; i < size; ++i) {
        const bool onSource = i < sourceSize;
        const GroupSide& other = onSource ? target : source;
        if (other.folds && !(onSource ? keyOnTarget : keyOnSource)[key[i]]) {
            found[i] = other.folder.Status(names[i]->name);
        }
    }
    Finder onSource(source.folder);
    Finder onTarget(target.folder);
    for (std::size_t s = 0; s < sourceSize; ++s) {
        for (std::size_t t = sourceSize; t < size; ++t) {
            if (key[s] != key[t] && (!target.folds || onTarget.Is(found[s], *names[t])) &&
                (!source.folds || onSource.Is(found[t], *names[s]))) {
                part[root(s)] = root(t);
            }
        }
    }
    std::vector<int> sourceCount(size);
    std::vector<int> targetCount(size);
    for (std::size_t i = 0; i < size; ++i) {
        ++(i < sourceSize ? sourceCount : targetCount)[root(i)];
    }
    const auto clash = [&](std::size_t i) {
        return sourceCount[root(i)] > 1 || targetCount[root(i)] > 1;
    };
    std::vector<bool> added(size);
    for (std::size_t s = 0; s < sourceSize; ++s) {
        if (clash(s) || targetCount[root(s)] == 0) {
            AddSource(*names[s], clash(s), entries);
            continue;
        }
        std::size_t t = sourceSize;
        while (root(t) != root(s)) {
            ++t;
        }
        AddPair(*names[s], *names[t], entries);
        added[t] = true;
    }
    for (std::size_t t = sourceSize; t < size; ++t) {
        if (!added[t]) {
            AddTarget(*names[t], clash(t), entries);
        }
    }
}

// Adds a group of names that sort as one name: a name of one side, or one of each.
void AddGroup(const GroupSide& source, const GroupSide& target, std::vector<LevelEntry>& entries) {
    if (source.Size() > 1 || target.Size() > 1) {
        AddLargeGroup(source, target, entries);
    } else if (source.Size() == 0) {
        AddTarget(*target.begin, false, entries);
    } else if (target.Size() == 0) {
        AddSource(*source.begin, false, entries);
    } else if (OneName(source, *source.begin, target, *target.begin)) {
        AddPair(*source.begin, *target.begin, entries);
    } else {
        AddSource(*source.begin, false, entries);
        AddTarget(*target.begin, false, entries);
    }
}

}  // namespace

platform::Result ReadLevel(const SideFolder& source, const SideFolder& target, Folding folding,
                           platform::HelperThread& helper, FolderLevel& level,
                           const platform::StopRequest& stopRequested) {
    level.entries.clear();
    level.complete = true;
    // Both sides at the same time: reading a folder is mostly waiting for the kernel. A side
    // of another machine has sent its levels ahead while this one was read: it is taken after,
    // on the run's thread, which alone ever asks it.
    Entries targetEntries;
    Entries sourceEntries;
    platform::Result targetListed = platform::Result::Ok();
    platform::Result sourceListed = platform::Result::Ok();
    const auto listTarget = [&] { targetListed = target.List(targetEntries, stopRequested); };
    const auto listSource = [&] { sourceListed = source.List(sourceEntries, stopRequested); };
    if (target.Local() && source.Local()) {
        helper.Start(listTarget);
        listSource();
        helper.Wait();
    } else if (target.Local()) {
        listTarget();
        listSource();
    } else {
        listSource();
        listTarget();
    }
    if (!sourceListed) {
        return sourceListed;
    }
    if (targetListed.Error() == ECANCELED) {
        return targetListed;
    }
    // Why else the target side cannot be listed does not matter: its names are looked up then.
    if (!targetListed) {
        level.complete = false;
        level.entries.reserve(sourceEntries.size());
        for (DirEntry& entry : sourceEntries) {
            const SideState there = SideState::Of(target.Status(entry.name));
            level.entries.push_back(
                {std::move(entry.name), {}, SideState::Of(entry.status), there});
        }
        return platform::Result::Ok();
    }
    // Both lists are in the order of names, in which names that sort as one name stand
    // together: merge them, a group of such names at a time.
    const LetterCase letterCase = folding.Case();
    const Compare compare = letterCase == LetterCase::Ignored ? &platform::CompareNamesIgnoringCase
                                                              : &platform::CompareNames;
    level.entries.reserve(std::max(sourceEntries.size(), targetEntries.size()));
    auto s = sourceEntries.begin();
    auto t = targetEntries.begin();
    while (s != sourceEntries.end() || t != targetEntries.end()) {
        const int order = s == sourceEntries.end()   ? 1
                          : t == targetEntries.end() ? -1
                                                     : compare(s->name, t->name);
        const auto sEnd = order <= 0 ? GroupEnd(s, sourceEntries.end(), letterCase) : s;
        const auto tEnd = order >= 0 ? GroupEnd(t, targetEntries.end(), letterCase) : t;
        AddGroup({s, sEnd, source, folding.source}, {t, tEnd, target, folding.target},
                 level.entries);
        s = sEnd;
        t = tEnd;
    }
    return platform::Result::Ok();
}

}  // namespace kalvex
