#pragma once

#include "TestEnvironment.h"

#include <array>

namespace kalvex::test {

// Two spellings of a name that sort as one name, or nearly, and whether exFAT takes them for
// one name: it maps each UTF-16 unit to one upper-case unit by its own table, which leaves
// "ß", "ſ", "ı", "µ", ligatures and letters beyond the Basic Multilingual Plane alone.
struct SpellingCase {
    const char* name;
    const char* first;
    const char* second;
    bool oneName;
};
KALVEX_NAMED_CASE(SpellingCase)

inline constexpr std::array<SpellingCase, 9> kSpellings{{
    {"sharp_s", "Ma\u00dfe.txt", "MASSE.txt", false},
    {"long_s", "\u017f.txt", "s.txt", false},
    {"dotless_i", "\u0131.txt", "I.txt", false},
    {"ligature", "\ufb01.txt", "FI.txt", false},
    {"micro_sign", "\u00b5.txt", "\u039c.txt", false},
    {"deseret", "\U00010428.txt", "\U00010400.txt", false},
    {"umlaut", "\u00c4.txt", "\u00e4.txt", true},
    {"final_sigma", "\u03c2.txt", "\u03a3.txt", true},
    {"ascii", "Readme", "README", true},
}};

}  // namespace kalvex::test
