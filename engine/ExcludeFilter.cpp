#include "ExcludeFilter.h"

#include <QChar>
#include <QVarLengthArray>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace kalvex {

namespace {

// A character of a name: a Unicode code point, or a byte that is not part of valid UTF-8,
// which stands for itself and equals no code point.
using Unit = char32_t;
using Units = QVarLengthArray<Unit, 256>;  // a name's, 255 bytes at most on Linux
constexpr Unit kRawByte = 0x110000;
constexpr Unit kSlash = U'/';
constexpr int kNone = INT_MAX;

enum class Op : std::uint8_t {
    Char,
    Any,           // ?
    Class,         // [...]
    Star,          // *: within a name
    AnyRun,        // ** inside a component or as the last one: across "/" too
    Slash,         // between two components
    FoldersStart,  // a "**/" component: none or several folders; skips to after the loop
    FoldersLoop,   // ... inside them: any unit, leaving after a "/"
};

struct Token {
    Op op = Op::Char;
    Unit unit = 0;  // Char
    int cls = -1;   // Class: its index
};

struct CharClass {
    bool negated = false;
    std::vector<std::pair<Unit, Unit>> ranges;  // ascending, apart

    bool Holds(Unit unit) const {
        const auto after = std::upper_bound(
            ranges.begin(), ranges.end(), unit,
            [](Unit code, const std::pair<Unit, Unit>& range) { return code < range.first; });
        return after != ranges.begin() && unit <= std::prev(after)->second;
    }
    bool Matches(Unit unit) const { return Holds(unit) != negated; }
};

// A test of one name: a literal by hash, "*x" and "x*" by their ends, the rest by tokens.
struct NameGlob {
    enum class Kind : std::uint8_t { Literal, Suffix, Prefix, General };
    int pattern = 0;  // its index in the list
    bool foldersOnly = false;
    Kind kind = Kind::General;
    std::u32string text;        // Literal, Suffix, Prefix
    std::vector<Token> tokens;  // General: Char, Any, Class and Star only
};

// A pattern matched from the root; at each position of its tokens, the rest that a name can
// match where no "/" is left to cross.
struct PathPattern {
    std::vector<Token> tokens;
    std::vector<int> restAt;  // index into the rests, or -1
};

// The letter case of names as the engine compares them: each UTF-16 unit mapped to one upper
// case unit, characters beyond the Basic Multilingual Plane as they are.
Unit FoldUnit(Unit unit) {
    if (unit < 0x80) {
        return unit >= U'a' && unit <= U'z' ? unit - (U'a' - U'A') : unit;
    }
    return unit < 0x10000 ? QChar::toUpper(unit) : unit;
}

// The characters whose letter case folds to another one, each with the one it folds to: a
// class of a pattern is folded by these alone, whatever its ranges span.
const std::vector<std::pair<Unit, Unit>>& CaseFolds() {
    static const std::vector<std::pair<Unit, Unit>> folds = [] {
        std::vector<std::pair<Unit, Unit>> found;
        for (Unit code = 0; code < 0x10000; ++code) {
            if (FoldUnit(code) != code) {
                found.emplace_back(code, FoldUnit(code));
            }
        }
        return found;
    }();
    return folds;
}

// The name's characters; a byte that does not start a valid UTF-8 sequence (overlong,
// a surrogate, beyond U+10FFFF, cut) is one unit of its own.
void ToUnits(QByteArrayView bytes, bool fold, Units& units) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    units.resize(size);  // a unit takes one byte at least
    Unit* out = units.data();
    for (qsizetype i = 0; i < size;) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            *out++ = fold && lead >= 'a' && lead <= 'z' ? Unit(lead - ('a' - 'A')) : lead;
            ++i;
            continue;
        }
        int length = 0;
        Unit code = 0;
        Unit least = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        }
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            valid = (data[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (data[i + k] & 0x3F);
        }
        valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (valid) {
            *out++ = fold ? FoldUnit(code) : code;
            i += length;
        } else {
            *out++ = kRawByte + lead;
            ++i;
        }
    }
    units.resize(out - units.data());
}

bool TokenTakes(const Token& token, Unit unit, const std::vector<CharClass>& classes) {
    switch (token.op) {
        case Op::Char:
            return token.unit == unit;
        case Op::Any:
            return true;
        case Op::Class:
            return classes[token.cls].Matches(unit);
        default:
            return false;
    }
}

// One name against Char, Any, Class and Star tokens: the classic walk that goes back to the
// last star only, linear for the patterns people write.
bool MatchName(const std::vector<Token>& tokens, std::u32string_view name,
               const std::vector<CharClass>& classes) {
    const std::size_t count = tokens.size();
    std::size_t t = 0;
    std::size_t n = 0;
    std::size_t starToken = std::u32string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (t < count && tokens[t].op == Op::Star) {
            starToken = t++;
            starName = n;
        } else if (t < count && TokenTakes(tokens[t], name[n], classes)) {
            ++t;
            ++n;
        } else if (starToken != std::u32string_view::npos) {
            t = starToken + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (t < count && tokens[t].op == Op::Star) {
        ++t;
    }
    return t == count;
}

// Positions in a path pattern's tokens that the units read so far can have reached.
class StateSet {
public:
    void Add(const std::vector<Token>& tokens, int position) {
        if (std::find(m_positions.begin(), m_positions.end(), position) != m_positions.end()) {
            return;
        }
        m_positions.append(position);
        if (position == static_cast<int>(tokens.size())) {
            return;
        }
        switch (tokens[position].op) {
            case Op::Star:
            case Op::AnyRun:
                Add(tokens, position + 1);
                break;
            case Op::FoldersStart:
                Add(tokens, position + 1);
                Add(tokens, position + 2);
                break;
            default:
                break;
        }
    }

    // The positions after `unit`, into `next`.
    void Step(const std::vector<Token>& tokens, Unit unit, const std::vector<CharClass>& classes,
              StateSet& next) const {
        next.m_positions.clear();
        for (const int position : m_positions) {
            if (position == static_cast<int>(tokens.size())) {
                continue;
            }
            const Token& token = tokens[position];
            switch (token.op) {
                case Op::Char:
                case Op::Any:
                case Op::Class:
                    if (unit != kSlash && TokenTakes(token, unit, classes)) {
                        next.Add(tokens, position + 1);
                    }
                    break;
                case Op::Star:
                    if (unit != kSlash) {
                        next.Add(tokens, position);
                    }
                    break;
                case Op::AnyRun:
                    next.Add(tokens, position);
                    break;
                case Op::Slash:
                    if (unit == kSlash) {
                        next.Add(tokens, position + 1);
                    }
                    break;
                case Op::FoldersStart:
                    break;
                case Op::FoldersLoop:
                    next.Add(tokens, position);
                    if (unit == kSlash) {
                        next.Add(tokens, position + 1);
                    }
                    break;
            }
        }
    }

    bool IsEmpty() const { return m_positions.isEmpty(); }
    const QVarLengthArray<int, 16>& Positions() const { return m_positions; }

private:
    QVarLengthArray<int, 16> m_positions;
};

// A part of a pattern between two "/": Char, Any, Class, Star or AnyRun tokens.
using Component = std::vector<Token>;

bool IsAnyFolders(const Component& component) {
    return component.size() == 1 && component.front().op == Op::AnyRun;
}

bool IsDots(const Component& component) {
    return (component.size() == 1 || component.size() == 2) &&
           std::all_of(component.begin(), component.end(), [](const Token& token) {
               return token.op == Op::Char && token.unit == U'.';
           });
}

bool IsBlank(Unit unit) {
    return unit == U' ' || unit == U'\t';
}

QString CodeText(Unit code) {
    return QString::fromUcs4(&code, 1);
}

}  // namespace

struct CompiledExcludes {
    struct LiteralHit {
        int file = kNone;
        int folder = kNone;
    };

    QStringList patterns;
    bool fold = false;
    std::vector<CharClass> classes;
    std::vector<std::u32string> literalTexts;  // the keys' storage, never resized once keyed
    std::unordered_map<std::u32string_view, LiteralHit> literals;
    std::uint64_t literalLengths = 0;  // bit n: a literal of n units (63: of 63 or more)
    std::vector<NameGlob> suffixes;    // each in list order
    std::vector<NameGlob> prefixes;
    std::vector<NameGlob> generals;
    std::vector<PathPattern> anchored;
    std::vector<NameGlob> rests;
};

namespace {

std::uint64_t LengthBit(std::size_t length) {
    return std::uint64_t(1) << std::min<std::size_t>(length, 63);
}

// Reads a pattern into its components; the reason it does not parse otherwise.
class PatternParser {
public:
    PatternParser(const QString& pattern, CompiledExcludes& compiled)
        : m_codes(pattern.toUcs4()), m_compiled(compiled) {}

    std::optional<QString> Parse() {
        if (m_codes.isEmpty()) {
            return QStringLiteral("is empty");
        }
        for (const uint code : m_codes) {
            if (code == '\n' || code == '\r') {
                return QStringLiteral("holds a line break");
            }
            if (code == 0) {
                return QStringLiteral("holds a null character, which no name holds");
            }
        }
        // A blank at either end is seldom meant and would be invisible in the list.
        if (IsBlank(m_codes.front())) {
            return QStringLiteral(
                "begins with a blank (write \\ before it where the name begins with one)");
        }
        components.emplace_back();
        qsizetype lastEscaped = -1;
        for (qsizetype i = 0; i < m_codes.size();) {
            const Unit code = m_codes[i];
            if (code == U'\\') {
                if (i + 1 == m_codes.size()) {
                    return QStringLiteral("ends with a \\ that takes no character");
                }
                if (m_codes[i + 1] == kSlash) {
                    return QStringLiteral("holds \\/, but no name holds a /");
                }
                AddChar(m_codes[i + 1]);
                lastEscaped = i + 1;
                i += 2;
            } else if (code == kSlash) {
                components.emplace_back();
                ++i;
            } else if (code == U'*') {
                qsizetype end = i;
                while (end < m_codes.size() && m_codes[end] == U'*') {
                    ++end;
                }
                components.back().push_back({end - i == 1 ? Op::Star : Op::AnyRun});
                i = end;
            } else if (code == U'?') {
                components.back().push_back({Op::Any});
                ++i;
            } else if (code == U'[') {
                if (std::optional<QString> refusal = ParseClass(i)) {
                    return refusal;
                }
            } else {
                AddChar(code);
                ++i;
            }
        }
        if (IsBlank(m_codes.back()) && lastEscaped != m_codes.size() - 1) {
            return QStringLiteral(
                "ends with a blank (write \\ before it where the name ends with one)");
        }
        // "/" at the start anchors the pattern at the root; at the end it takes folders only.
        if (components.size() > 1 && components.front().empty()) {
            anchored = true;
            components.erase(components.begin());
        }
        if (components.size() > 1 && components.back().empty()) {
            foldersOnly = true;
            components.pop_back();
        }
        if (components.size() == 1 && components.front().empty()) {
            return QStringLiteral("names no entry");
        }
        for (const Component& component : components) {
            if (component.empty()) {
                return QStringLiteral("holds // , an empty folder name");
            }
            if (IsDots(component)) {
                return QStringLiteral("holds . or .. as a name, which names no entry");
            }
        }
        // "**/**" is "**": one left keeps the states of a walk few.
        components.erase(std::unique(components.begin(), components.end(),
                                     [](const Component& a, const Component& b) {
                                         return IsAnyFolders(a) && IsAnyFolders(b);
                                     }),
                         components.end());
        anchored = anchored || components.size() > 1;
        // "**/x" is the name x at any depth, unless a "**" in x crosses levels.
        if (components.size() == 2 && IsAnyFolders(components.front()) &&
            std::none_of(components.back().begin(), components.back().end(),
                         [](const Token& token) { return token.op == Op::AnyRun; })) {
            components.erase(components.begin());
            anchored = false;
        }
        return std::nullopt;
    }

    std::vector<Component> components;
    bool anchored = false;
    bool foldersOnly = false;

private:
    void AddChar(Unit code) {
        components.back().push_back({Op::Char, m_compiled.fold ? FoldUnit(code) : code});
    }

    // The class that starts at `i`; moves `i` past its "]".
    std::optional<QString> ParseClass(qsizetype& i) {
        const QString unclosed = QStringLiteral("has a [ without its ] (write \\[ for a [)");
        qsizetype at = i + 1;
        CharClass cls;
        if (at < m_codes.size() && (m_codes[at] == U'!' || m_codes[at] == U'^')) {
            cls.negated = true;
            ++at;
        }
        bool first = true;
        std::vector<std::pair<Unit, Unit>> members;
        for (;;) {
            if (at >= m_codes.size()) {
                return unclosed;
            }
            Unit low = m_codes[at];
            if (low == U']' && !first) {
                ++at;
                break;
            }
            first = false;
            if (low == U'[' && at + 1 < m_codes.size() && m_codes[at + 1] == U':') {
                return QStringLiteral(
                    "holds [: in a class; named classes such as [:alpha:] "
                    "are not known (write \\[ for a [)");
            }
            if (low == U'\\') {
                if (++at >= m_codes.size()) {
                    return unclosed;
                }
                low = m_codes[at];
            }
            ++at;
            Unit high = low;
            if (at + 1 < m_codes.size() && m_codes[at] == U'-' && m_codes[at + 1] != U']') {
                at += 1;
                if (m_codes[at] == U'\\') {
                    if (++at >= m_codes.size()) {
                        return unclosed;
                    }
                }
                high = m_codes[at];
                ++at;
                if (high < low) {
                    return QStringLiteral("has the range %1-%2, whose ends are the wrong way round")
                        .arg(CodeText(low), CodeText(high));
                }
            }
            if (low <= kSlash && kSlash <= high) {
                return QStringLiteral("has / in a class, but no name holds a /");
            }
            members.emplace_back(low, high);
        }
        cls.ranges = Merged(std::move(members));
        if (m_compiled.fold) {
            cls.ranges = Folded(cls);
        }
        components.back().push_back({Op::Class, 0, static_cast<int>(m_compiled.classes.size())});
        m_compiled.classes.push_back(std::move(cls));
        i = at;
        return std::nullopt;
    }

    static std::vector<std::pair<Unit, Unit>> Merged(std::vector<std::pair<Unit, Unit>> ranges) {
        std::sort(ranges.begin(), ranges.end());
        std::vector<std::pair<Unit, Unit>> merged;
        for (const auto& range : ranges) {
            if (!merged.empty() && range.first <= merged.back().second + 1) {
                merged.back().second = std::max(merged.back().second, range.second);
            } else {
                merged.push_back(range);
            }
        }
        return merged;
    }

    // The members with the folded forms of theirs added, as names are folded before they are
    // matched: a folded name's character is in the class when a member folds to it.
    static std::vector<std::pair<Unit, Unit>> Folded(const CharClass& cls) {
        std::vector<std::pair<Unit, Unit>> ranges = cls.ranges;
        for (const auto& [code, folded] : CaseFolds()) {
            if (cls.Holds(code)) {
                ranges.emplace_back(folded, folded);
            }
        }
        return Merged(std::move(ranges));
    }

    const QList<uint> m_codes;
    CompiledExcludes& m_compiled;
};

bool IsStar(const Token& token) {
    return token.op == Op::Star || token.op == Op::AnyRun;
}

// Within a name no "/" is left to cross: "**" is "*" there.
NameGlob GeneralGlob(int pattern, bool foldersOnly, const Component& component) {
    NameGlob glob;
    glob.pattern = pattern;
    glob.foldersOnly = foldersOnly;
    for (const Token& token : component) {
        glob.tokens.push_back(IsStar(token) ? Token{Op::Star} : token);
    }
    return glob;
}

NameGlob MakeNameGlob(int pattern, bool foldersOnly, const Component& component) {
    NameGlob glob;
    glob.pattern = pattern;
    glob.foldersOnly = foldersOnly;
    const auto isChar = [](const Token& token) { return token.op == Op::Char; };
    const auto textOf = [](auto begin, auto end) {
        std::u32string text;
        std::for_each(begin, end, [&text](const Token& token) { text += token.unit; });
        return text;
    };
    if (std::all_of(component.begin(), component.end(), isChar)) {
        glob.kind = NameGlob::Kind::Literal;
        glob.text = textOf(component.begin(), component.end());
    } else if (IsStar(component.front()) &&
               std::all_of(component.begin() + 1, component.end(), isChar)) {
        glob.kind = NameGlob::Kind::Suffix;
        glob.text = textOf(component.begin() + 1, component.end());
    } else if (IsStar(component.back()) &&
               std::all_of(component.begin(), component.end() - 1, isChar)) {
        glob.kind = NameGlob::Kind::Prefix;
        glob.text = textOf(component.begin(), component.end() - 1);
    } else {
        return GeneralGlob(pattern, foldersOnly, component);
    }
    return glob;
}

PathPattern MakePathPattern(int pattern, bool foldersOnly, const std::vector<Component>& components,
                            std::vector<NameGlob>& rests) {
    PathPattern path;
    for (std::size_t k = 0; k < components.size(); ++k) {
        const bool last = k + 1 == components.size();
        if (IsAnyFolders(components[k]) && !last) {
            // Takes "x/" any number of times, the "/" after it included.
            path.tokens.push_back({Op::FoldersStart});
            path.tokens.push_back({Op::FoldersLoop});
            continue;
        }
        path.tokens.insert(path.tokens.end(), components[k].begin(), components[k].end());
        if (!last) {
            path.tokens.push_back({Op::Slash});
        }
    }
    const int size = static_cast<int>(path.tokens.size());
    path.restAt.assign(size + 1, -1);
    for (int p = 0; p < size; ++p) {
        const Op op = path.tokens[p].op;
        if (op == Op::FoldersStart || op == Op::FoldersLoop) {
            continue;  // the state set holds the position after the loop too
        }
        Component rest;
        bool crossesSlash = false;
        for (int q = p; q < size && !crossesSlash; ++q) {
            const Token& token = path.tokens[q];
            if (token.op == Op::FoldersStart) {
                ++q;  // none of its folders
            } else if (token.op == Op::Slash) {
                crossesSlash = true;
            } else {
                rest.push_back(token);
            }
        }
        if (!crossesSlash && !rest.empty()) {
            path.restAt[p] = static_cast<int>(rests.size());
            rests.push_back(GeneralGlob(pattern, foldersOnly, rest));
        }
    }
    return path;
}

}  // namespace

std::optional<ExcludeFilter> ExcludeFilter::Compile(const QStringList& patterns,
                                                    LetterCase letterCase, QString* error) {
    auto compiled = std::make_shared<CompiledExcludes>();
    compiled->patterns = patterns;
    compiled->fold = letterCase == LetterCase::Ignored;
    struct Literal {
        int pattern;
        bool foldersOnly;
    };
    std::vector<Literal> literals;
    for (int index = 0; index < patterns.size(); ++index) {
        PatternParser parser(patterns[index], *compiled);
        if (const std::optional<QString> refusal = parser.Parse()) {
            if (error != nullptr) {
                *error = QStringLiteral("The pattern \"%1\" %2.").arg(patterns[index], *refusal);
            }
            return std::nullopt;
        }
        if (parser.anchored) {
            compiled->anchored.push_back(
                MakePathPattern(index, parser.foldersOnly, parser.components, compiled->rests));
            continue;
        }
        NameGlob glob = MakeNameGlob(index, parser.foldersOnly, parser.components.front());
        switch (glob.kind) {
            case NameGlob::Kind::Literal:
                literals.push_back({index, glob.foldersOnly});
                compiled->literalTexts.push_back(std::move(glob.text));
                break;
            case NameGlob::Kind::Suffix:
                compiled->suffixes.push_back(std::move(glob));
                break;
            case NameGlob::Kind::Prefix:
                compiled->prefixes.push_back(std::move(glob));
                break;
            case NameGlob::Kind::General:
                compiled->generals.push_back(std::move(glob));
                break;
        }
    }
    for (std::size_t k = 0; k < literals.size(); ++k) {
        const std::u32string& text = compiled->literalTexts[k];
        CompiledExcludes::LiteralHit& hit = compiled->literals[text];
        hit.folder = std::min(hit.folder, literals[k].pattern);
        if (!literals[k].foldersOnly) {
            hit.file = std::min(hit.file, literals[k].pattern);
        }
        compiled->literalLengths |= LengthBit(text.size());
    }
    return ExcludeFilter(std::move(compiled));
}

bool ExcludeFilter::IsEmpty() const {
    return m_compiled->patterns.isEmpty();
}

ExcludeFilter::Level ExcludeFilter::ForLevel(QByteArrayView levelPrefix) const {
    const CompiledExcludes& compiled = *m_compiled;
    Level level(compiled);
    if (compiled.anchored.empty()) {
        return level;
    }
    // The level's path as the patterns spell it: "/" after each name.
    Units path;
    Units name;
    for (qsizetype start = 0; start < levelPrefix.size();) {
        qsizetype end = levelPrefix.indexOf('\\', start);
        if (end < 0) {
            end = levelPrefix.size();
        }
        ToUnits(levelPrefix.sliced(start, end - start), compiled.fold, name);
        path.append(name.constData(), name.size());
        path.append(kSlash);
        start = end + 1;
    }
    for (const PathPattern& pattern : compiled.anchored) {
        StateSet sets[2];
        StateSet* states = &sets[0];
        StateSet* next = &sets[1];
        states->Add(pattern.tokens, 0);
        for (qsizetype i = 0; i < path.size() && !states->IsEmpty(); ++i) {
            states->Step(pattern.tokens, path[i], compiled.classes, *next);
            std::swap(states, next);
        }
        for (const int position : states->Positions()) {
            if (pattern.restAt[position] >= 0) {
                level.m_anchored.push_back(pattern.restAt[position]);
            }
        }
    }
    // The rests are numbered in list order: sorted, the first that matches is the answer.
    std::sort(level.m_anchored.begin(), level.m_anchored.end());
    level.m_anchored.erase(std::unique(level.m_anchored.begin(), level.m_anchored.end()),
                           level.m_anchored.end());
    return level;
}

const QString* ExcludeFilter::Level::Excludes(QByteArrayView name, bool folder) const {
    const CompiledExcludes& compiled = *m_compiled;
    if (compiled.patterns.isEmpty()) {
        return nullptr;
    }
    Units units;
    ToUnits(name, compiled.fold, units);
    const std::u32string_view text(units.data(), static_cast<std::size_t>(units.size()));
    int best = kNone;
    if ((compiled.literalLengths & LengthBit(text.size())) != 0) {
        const auto found = compiled.literals.find(text);
        if (found != compiled.literals.end()) {
            best = folder ? found->second.folder : found->second.file;
        }
    }
    const auto firstOf = [&best, folder](const std::vector<NameGlob>& globs, const auto& matches) {
        for (const NameGlob& glob : globs) {
            if (glob.pattern >= best) {
                return;
            }
            if ((folder || !glob.foldersOnly) && matches(glob)) {
                best = glob.pattern;
                return;
            }
        }
    };
    // The last and first units tell most names apart before the rest is compared.
    firstOf(compiled.suffixes, [text](const NameGlob& glob) {
        return glob.text.empty() ||
               (!text.empty() && text.back() == glob.text.back() && text.ends_with(glob.text));
    });
    firstOf(compiled.prefixes, [text](const NameGlob& glob) {
        return !text.empty() && text.front() == glob.text.front() && text.starts_with(glob.text);
    });
    const auto byTokens = [text, &compiled](const NameGlob& glob) {
        return MatchName(glob.tokens, text, compiled.classes);
    };
    firstOf(compiled.generals, byTokens);
    for (const int rest : m_anchored) {
        const NameGlob& glob = compiled.rests[rest];
        if (glob.pattern >= best) {
            break;
        }
        if ((folder || !glob.foldersOnly) && byTokens(glob)) {
            best = glob.pattern;
            break;
        }
    }
    return best == kNone ? nullptr : &compiled.patterns[best];
}

const QString* ExcludeFilter::ExcludesPath(QByteArrayView relativePath, bool folder) const {
    for (qsizetype start = 0; start < relativePath.size();) {
        qsizetype end = relativePath.indexOf('\\', start);
        const bool last = end < 0;
        if (last) {
            end = relativePath.size();
        }
        const QString* pattern =
            ForLevel(relativePath.first(start))
                .Excludes(relativePath.sliced(start, end - start), !last || folder);
        if (pattern != nullptr) {
            return pattern;
        }
        start = end + 1;
    }
    return nullptr;
}

}  // namespace kalvex
