#pragma once

namespace kalvex {

// Whether names that differ only in letter case are one name: so where either side's file
// system treats them so.
enum class LetterCase { Exact, Ignored };

// Which sides of a pass fold letter case, as their roots were found to.
struct Folding {
    bool source = false;
    bool target = false;

    LetterCase Case() const { return source || target ? LetterCase::Ignored : LetterCase::Exact; }
};

}  // namespace kalvex
