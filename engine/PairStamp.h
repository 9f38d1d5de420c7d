#pragma once

#include "Side.h"

#include "platform/FileIo.h"
#include "platform/Folder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

namespace kalvex {

// The stamp that a run leaves in Directory B beside the log it writes in Directory A: both
// hold one id, so that a log is taken for the very folder it was written with only, never for
// another disk mounted at the same place or for a copy restored from a backup. The stamp of a
// project holds the ids of every log that speaks for the folder (profiles may share a
// Directory B), the newest last. Its name matches the skip rule for log files, so no run
// copies or deletes it, and is never one that a log of the same project takes.
class PairStamp {
public:
    // How an id stands on a line, in the stamp and in the header of a log.
    static constexpr QByteArrayView kIdLine = "\\stamp=";

    // "kvx_<project>.stamp.log", beside the log names of the project.
    static QByteArray FileName(const QString& projectFileName);
    // A new id: 32 hexadecimal digits, drawn from the system's random source.
    static QByteArray NewId();

    // Reads the stamp `name` at the root of `side`. One that is not a regular file of the user who
    // runs, or that others may write, holds no id.
    void Load(const Side& side, const QByteArray& name);
    bool Holds(QByteArrayView id) const;
    // Writes the stamp anew with `id` added and `replaced`, the id of the log that the new
    // one takes over from, dropped.
    platform::Result Write(Side& side, const QByteArray& name, QByteArrayView replaced,
                           QByteArrayView id) const;

private:
    std::vector<QByteArray> m_ids;
};

}  // namespace kalvex
