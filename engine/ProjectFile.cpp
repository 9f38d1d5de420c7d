#include "ProjectFile.h"

#include "platform/IniFile.h"
#include "platform/SafeWrite.h"
#include "platform/TextLines.h"

#include <QFile>

#include <algorithm>

namespace kalvex {

namespace {

// A project of this size would be a list nobody could use; larger files are not projects.
constexpr qint64 kMaxProjectFileSize = qint64(64) << 20;
// Rows a file may declare beyond the sections it holds (missing sections read as empty
// rows); a count far beyond that would only fill the memory.
constexpr int kMaxUndescribedRows = 10000;
// The same for exclude patterns, over the whole file.
constexpr int kMaxUndescribedPatterns = 10000;

QString ReadError(const QString& path, const QString& reason) {
    return QStringLiteral("Couldn't open the project file \"%1\":\n%2").arg(path, reason);
}

QString WriteError(const QString& path, const QString& reason) {
    return QStringLiteral("Couldn't save the project file \"%1\":\n%2").arg(path, reason);
}

QByteArray ItemSection(int index) {
    return "Item" + QByteArray::number(index);
}

bool HoldsLineEnd(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

QByteArray ExcludeKey(int index) {
    return "Exclude" + QByteArray::number(index);
}

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// The reader takes the blanks around a value and one pair of enclosing quotation marks away;
// a value that has them (a folder whose name ends in a blank) is written within quotation
// marks, which keep it whole: read back bare, it would name another folder.
QString Quoted(const QString& value) {
    const bool outerBlank = !value.isEmpty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool enclosed = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                          value.back() == value.front();
    return outerBlank || enclosed ? u'"' + value + u'"' : value;
}

// The exclude patterns of the profile in `section`. Keys that the count promises but the file
// lacks, and a count that is no number, read as empty patterns: no run accepts one, so the
// profile never runs with a list other than the one saved, and the list still reads back as
// it was written. `missing` counts them over the file; false when it passes its limit, as a
// count that large would only fill the memory.
bool ReadExcludes(const platform::IniReader& ini, const QByteArray& section, Profile& profile,
                  int& missing) {
    const std::optional<QByteArray> countText = ini.Value(section, "NumOfExcludes");
    if (!countText) {
        return true;
    }
    const std::optional<int> count = platform::ParseIniInteger(*countText);
    if (!count || *count < 0) {
        profile.Excludes.append(QString());
        return ++missing <= kMaxUndescribedPatterns;
    }
    for (int k = 0; k < *count; ++k) {
        const QByteArray key = ExcludeKey(k);
        if (!ini.Value(section, key)) {
            profile.Excludes.append(QString());
            if (++missing > kMaxUndescribedPatterns) {
                return false;
            }
            continue;
        }
        profile.Excludes.append(ini.ReadString(section, key, QString()));
        profile.MayBeCut = profile.MayBeCut || ini.MayBeCut(section, key);
    }
    return true;
}

}  // namespace

bool ReadProjectFile(const QString& path, QList<Profile>& profiles, QString& error) {
    QByteArray content;
    const platform::Result read =
        platform::ReadWholeFile(QFile::encodeName(path), kMaxProjectFileSize, content);
    if (!read) {
        error = ReadError(path, read.Error() == EFBIG ? QStringLiteral("The file is too large.")
                                                      : qt_error_string(read.Error()));
        return false;
    }
    return ParseProjectText(content, path, profiles, error);
}

bool ParseProjectText(const QByteArray& content, const QString& path, QList<Profile>& profiles,
                      QString& error) {
    if (content.contains('\0')) {
        error = ReadError(path, QStringLiteral("The file is not a text file."));
        return false;
    }
    const platform::IniReader ini(content);
    const int count = ini.ReadInteger("General", "NumOfItems", 0);
    if (count > ini.SectionCount() + kMaxUndescribedRows) {
        error = ReadError(path, QStringLiteral("It claims %1 profiles but describes only %2.")
                                    .arg(count)
                                    .arg(std::max(ini.SectionCount() - 1, 0)));
        return false;
    }
    QList<Profile> read;
    read.reserve(std::max(count, 0));
    int missingPatterns = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray section = ItemSection(i);
        Profile profile;
        profile.Checked = ini.ReadBool(section, "Checked", true);
        profile.Name = ini.ReadString(section, "Name", QString());
        profile.DirA = ini.ReadString(section, "DirA", QString());
        profile.DirB = ini.ReadString(section, "DirB", QString());
        profile.MayBeCut = ini.MayBeCut(section, "Name") || ini.MayBeCut(section, "DirA") ||
                           ini.MayBeCut(section, "DirB");
        if (!ReadExcludes(ini, section, profile, missingPatterns)) {
            error = ReadError(path, QStringLiteral("The profile \"%1\" claims more exclude "
                                                   "patterns than the file describes.")
                                        .arg(profile.Name));
            return false;
        }
        read.append(std::move(profile));
    }
    profiles = std::move(read);
    return true;
}

std::optional<QByteArray> ProjectText(const QList<Profile>& profiles, QString& refusal) {
    platform::IniWriter ini;
    ini.BeginSection("General");
    ini.WriteInteger("NumOfItems", static_cast<int>(profiles.size()));
    for (int i = 0; i < profiles.size(); ++i) {
        const Profile& profile = profiles[i];
        // A line end would start a new line in the file and change what it says.
        if (HoldsLineEnd(profile.Name) || HoldsLineEnd(profile.DirA) ||
            HoldsLineEnd(profile.DirB) ||
            std::any_of(profile.Excludes.begin(), profile.Excludes.end(), HoldsLineEnd)) {
            refusal = QStringLiteral(
                          "The profile \"%1\" holds a line break, which a project "
                          "file cannot store.")
                          .arg(profile.Name.simplified());
            return std::nullopt;
        }
        ini.BeginSection(ItemSection(i));
        ini.WriteBool("Checked", profile.Checked);
        ini.WriteString("Name", Quoted(profile.Name));
        ini.WriteString("DirA", Quoted(profile.DirA));
        ini.WriteString("DirB", Quoted(profile.DirB));
        // Only where there are some: a project without a list stays as earlier versions wrote
        // it, and those read one with a list, ignoring the keys they do not know.
        if (!profile.Excludes.isEmpty()) {
            ini.WriteInteger("NumOfExcludes", static_cast<int>(profile.Excludes.size()));
            for (int k = 0; k < profile.Excludes.size(); ++k) {
                ini.WriteString(ExcludeKey(k), Quoted(profile.Excludes[k]));
            }
        }
    }
    return ini.Text();
}

bool WriteProjectFile(const QString& path, const QList<Profile>& profiles, QString& error) {
    QString refusal;
    const std::optional<QByteArray> text = ProjectText(profiles, refusal);
    if (!text) {
        error = WriteError(path, refusal);
        return false;
    }
    const platform::Result written = platform::WriteFileAtomically(QFile::encodeName(path), *text);
    if (!written) {
        error = WriteError(path, written.Error() == EACCES
                                     ? QStringLiteral("The file is read-only or access is denied.")
                                     : qt_error_string(written.Error()));
        return false;
    }
    return true;
}

}  // namespace kalvex
