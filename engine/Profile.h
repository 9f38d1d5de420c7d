#pragma once

#include <QString>
#include <QStringList>

namespace kalvex {

// One profile of a project: a row of the profile list, a section of the project file.
struct Profile {
    bool Checked = true;
    QString Name;
    QString DirA;  // exactly as typed or loaded, a trailing separator included
    QString DirB;
    // Patterns of the entries that runs leave out, one each, as typed (see ExcludeFilter).
    QStringList Excludes = {};
    // The name, a folder or a pattern filled the project reader's buffer and may have been cut,
    // so it could name another folder or leave out other entries: such a profile is never run.
    bool MayBeCut = false;

    friend bool operator==(const Profile&, const Profile&) = default;
};

}  // namespace kalvex
