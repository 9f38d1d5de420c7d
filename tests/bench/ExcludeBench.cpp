// The cost of a profile's exclude patterns in a walk: 100,000 names in 10,000 levels (or as
// many as asked) tested against twenty typical patterns, as the engine tests them, level by
// level. Prints the best of several rounds; build it optimised:
//   cmake --build build --target kalvex_exclude_bench && build/tests/bench/kalvex_exclude_bench
#include "engine/ExcludeFilter.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Level {
    QByteArray prefix;
    std::vector<QByteArray> names;
};

// Folders of ten entries three levels deep, names as a home folder holds them: mostly
// documents and sources, some non-ASCII, a few that the patterns take.
std::vector<Level> MakeTree(int files) {
    const char* const stems[] = {"report", "IMG_",  "main", "notes", "Übersicht",
                                 "data",   "index", "test", "foto",  "README"};
    const char* const endings[] = {".txt", ".jpg", ".cpp", ".h",    ".md",
                                   ".pdf", ".odt", ".py",  ".json", ".tmp"};
    std::vector<Level> levels;
    for (int number = 0; number < files; ++number) {
        if (number % 10 == 0) {
            const int folder = number / 10;
            levels.push_back({"projects\\p" + QByteArray::number(folder / 100) + "\\src" +
                                  QByteArray::number(folder % 100) + "\\",
                              {}});
        }
        QByteArray name = stems[number % 10];
        name += QByteArray::number(number);
        name += endings[(number / 10) % 10];
        levels.back().names.push_back(name);
    }
    return levels;
}

double Milliseconds(const kalvex::ExcludeFilter& filter, const std::vector<Level>& levels,
                    int& excluded) {
    double best = 1e9;
    for (int round = 0; round < 7; ++round) {
        excluded = 0;
        QElapsedTimer timer;
        timer.start();
        for (const Level& level : levels) {
            const kalvex::ExcludeFilter::Level matcher = filter.ForLevel(level.prefix);
            for (const QByteArray& name : level.names) {
                excluded += matcher.Excludes(name, false) != nullptr ? 1 : 0;
            }
        }
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::vector<Level> levels = MakeTree(files);
    const QStringList typical = {
        "*~",        ".*.swp",      "~$*",     ".~lock.*#",     "Thumbs.db",
        ".DS_Store", "desktop.ini", "*.tmp",   "node_modules/", "__pycache__/",
        "*.pyc",     "*.o",         "/build/", ".cache/",       "*.log",
        "target/",   "/dist/",      "*.bak",   ".git/",         "projects/**/gen/*.cpp"};
    for (const kalvex::LetterCase letterCase :
         {kalvex::LetterCase::Exact, kalvex::LetterCase::Ignored}) {
        const std::optional<kalvex::ExcludeFilter> none =
            kalvex::ExcludeFilter::Compile({}, letterCase, nullptr);
        const std::optional<kalvex::ExcludeFilter> twenty =
            kalvex::ExcludeFilter::Compile(typical, letterCase, nullptr);
        int excluded = 0;
        const double without = Milliseconds(*none, levels, excluded);
        const double with = Milliseconds(*twenty, levels, excluded);
        std::printf(
            "%s: %d names in %zu levels, no pattern %.2f ms, 20 patterns %.2f ms "
            "(%.0f ns a name), %d left out\n",
            letterCase == kalvex::LetterCase::Exact ? "exact case" : "ignoring case", files,
            levels.size(), without, with, with * 1e6 / files, excluded);
    }
    return 0;
}
