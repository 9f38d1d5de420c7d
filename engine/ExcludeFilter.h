#pragma once

#include "LetterCase.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace kalvex {

struct CompiledExcludes;

// The entries of a profile that its runs leave out, by the patterns of its exclude list.
// Patterns are written with "/" between levels and matched against an entry's path relative
// to the profile's root:
//   *      any run of characters but "/"        ?      one character but "/"
//   [a-z]  one character of a class ([!a] or [^a] for the others; "]" first is one of them)
//   **     any run of characters, "/" included ("a/**/b" also matches "a/b")
//   \      takes the next character as it is
// A pattern without "/" matches a name at any depth; one with "/" at its start or inside
// matches the whole path from the root. A "/" at the end matches folders only.
//
// Compiled once per profile; the walk asks each level once for a matcher of its own, which
// tests each name against the patterns that can reach that level only.
class ExcludeFilter {
public:
    // The patterns compiled to match names as the pair compares them. Nothing when a pattern
    // does not parse, with a message in `error` (when given) that names the first such
    // pattern and says why.
    static std::optional<ExcludeFilter> Compile(const QStringList& patterns, LetterCase letterCase,
                                                QString* error);

    // The patterns as one level of the walk meets them. It refers to the filter's compiled
    // patterns, which every copy of the filter shares: keep one copy alive while it is used.
    class Level {
    public:
        // The pattern that leaves out the entry `name` (raw bytes, as the folder lists it) of
        // this level, the first in the list where several do; null when none does.
        const QString* Excludes(QByteArrayView name, bool folder) const;

    private:
        friend class ExcludeFilter;
        explicit Level(const CompiledExcludes& compiled) : m_compiled(&compiled) {}

        const CompiledExcludes* m_compiled;
        std::vector<int> m_anchored;  // the anchored patterns' rests that names here can match
    };

    // The matcher of the level `levelPrefix`: empty at the root, else the level's relative
    // path with a backslash after each folder name ("docs\old\").
    Level ForLevel(QByteArrayView levelPrefix) const;

    // The pattern that leaves out the entry at `relativePath` (names joined by backslashes),
    // or a folder it lies in; null when none does.
    const QString* ExcludesPath(QByteArrayView relativePath, bool folder) const;

    bool IsEmpty() const;

private:
    explicit ExcludeFilter(std::shared_ptr<const CompiledExcludes> compiled)
        : m_compiled(std::move(compiled)) {}

    std::shared_ptr<const CompiledExcludes> m_compiled;
};

}  // namespace kalvex
