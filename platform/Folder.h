#pragma once

#include "FileIo.h"
#include "FileTime.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

namespace kalvex::platform {

enum class EntryKind {
    Missing,  // no such entry
    File,     // a regular file
    Folder,
    Link,     // a symbolic link, never followed
    Special,  // a device, pipe or socket: never opened
    Unknown,  // the status could not be read (see EntryStatus::error)
};

struct EntryStatus {
    EntryKind kind = EntryKind::Missing;
    int error = 0;  // errno when kind is Unknown
    qint64 size = 0;
    std::timespec modified{};
    std::timespec changed{};  // the status change time, where the file system keeps one
    std::uint64_t inode = 0;
    unsigned permissions = 0;  // the permission bits

    bool Exists() const { return kind != EntryKind::Missing && kind != EntryKind::Unknown; }
    PackedTime Packed() const { return PackFileTime(modified.tv_sec); }
};

// A fingerprint of one version of an entry: of its kind, size, modification time, inode and
// change time, which writing, replacing or renaming it changes. Eight bytes, as the walk
// keeps one for each entry of a level.
class Version {
public:
    Version() = default;  // no entry
    static Version Of(const EntryStatus& status);
    bool operator==(const Version& other) const = default;

    // The fingerprint as a number, to be sent to another machine, and back.
    std::uint64_t Stamp() const { return m_stamp; }
    static Version FromStamp(std::uint64_t stamp) {
        Version version;
        version.m_stamp = stamp;
        return version;
    }

private:
    std::uint64_t m_stamp = 0;
};

// The room on the file system that holds a folder, in bytes.
struct SpaceInfo {
    std::uint64_t device = 0;  // tells file systems apart
    qint64 total = 0;
    qint64 available = 0;  // to the user who runs
};

// What tells one folder from every other on the machine: its device and inode.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FolderId& other) const = default;
};

// Asked now and then during long work: true when the user wants it to stop.
using StopRequest = std::function<bool()>;

struct DirEntry {
    QByteArray name;
    EntryStatus status;
};

// An open folder. Everything below it is reached through it by name, one component at a
// time, and a link met on the way is never followed, so a folder swapped for a link cannot
// lead outside the tree.
class Folder {
public:
    Folder() = default;
    Folder(Folder&& other) noexcept = default;
    Folder& operator=(Folder&& other) noexcept = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() = default;

    // Opens a folder that the user named; links on the way to it are followed.
    static Folder Open(const QByteArray& path);
    // Opens the sub-folder `name`; fails (ELOOP or ENOTDIR) when it is a link.
    Folder OpenChild(const QByteArray& name) const;

    bool IsOpen() const { return m_fd.IsOpen(); }
    int Error() const { return m_error; }  // errno of a failed open
    int Descriptor() const { return m_fd.Get(); }
    // The absolute path with links resolved, ending in '/'.
    const QByteArray& RealPath() const { return m_realPath; }

    EntryStatus Status(const QByteArray& name) const;

    // The entries of the folder without "." and "..", each with its status, in
    // case-insensitive ordinal order (letter case then decides between equal names).
    // Fails when the folder cannot be read, or with ECANCELED once `stopRequested` turns
    // true, which it is asked every few thousand entries: a large folder takes a while.
    Result List(std::vector<DirEntry>& entries, const StopRequest& stopRequested = {}) const;

    // The number of sub-folders (not links to folders); 0 when the folder cannot be read.
    int CountSubFolders() const;

    // True when some entry's name passes `wanted`; false also when the folder cannot be read.
    bool AnyName(const std::function<bool(QByteArrayView name)>& wanted) const;

    // Takes an exclusive advisory lock on the folder, held until it is closed. Returns false
    // only when another process holds one; where the file system has no locks, it goes on.
    bool TryLock() const;

    // True when the folder treats names that differ only in letter case as one name, as
    // FAT, exFAT, most SMB shares and case-folding folders do. A folder that holds no name to
    // ask with is asked with a file of the program's own, made and removed, where `probe`
    // allows it, else judged by its file system's type.
    enum class Probe { ReadOnly, MayWrite };
    bool FoldsLetterCase(Probe probe) const;

    // True when the file system may number each spelling of a name of its own, as FUSE file
    // systems that make up inode numbers do: there an entry looked up under another spelling
    // of its name need not have the number it was listed with. Elsewhere an entry has one
    // number, whatever spelling finds it.
    bool NumbersEachSpelling() const;

    // True when the folder is the top of its mount (a mount point, a bind mount's too, or "/"),
    // where the trash of the entries below it lives.
    bool IsFileSystemTop() const;

    // Its device and inode; none when they cannot be read.
    std::optional<FolderId> Id() const;
    // The room on its file system; none when it cannot be read.
    std::optional<SpaceInfo> Space() const;

    // True when both handles name the same folder.
    bool SameAs(const Folder& other) const;

    // True when `other` is this folder or lies anywhere below it, whatever paths named them
    // and whichever mounts show them (a bind mount shows a folder somewhere else).
    bool Contains(const Folder& other) const;

private:
    // An entry as the listing gives it: its name, and its kind (DT_*) where the file system
    // tells it (DT_UNKNOWN where not).
    struct RawEntry {
        const char* name;
        unsigned char type;
    };
    // Calls `visit` for each entry but "." and ".." until it returns false; fails when the
    // folder cannot be read.
    Result ReadEntries(const std::function<bool(const RawEntry& entry)>& visit) const;

    Folder(int fd, QByteArray realPath) : m_fd(fd), m_realPath(std::move(realPath)) {}
    static Folder Failed(int error);

    platform::Descriptor m_fd{-1};  // spelt out: Descriptor() names the member function here
    int m_error = 0;
    QByteArray m_realPath;
};

// The order of the names of a level: case-insensitive ordinal, then the exact bytes between
// names that differ only in letter case. Upper case is compared as exFAT, FAT and NTFS fold:
// each UTF-16 unit mapped to one upper-case unit, so "ß" stays apart from "SS".
int CompareNames(const QByteArray& a, const QByteArray& b);
// The first part of that order alone: 0 for names that differ only in letter case. Such
// names may still be two to a file system that folds (exFAT keeps "ſ" apart from "s").
int CompareNamesIgnoringCase(const QByteArray& a, const QByteArray& b);
// True when the names are the same bytes but for the letter case of ASCII letters: one name
// to every file system that folds letter case.
bool SameIgnoringAsciiCase(QByteArrayView a, QByteArrayView b);
// A name or relative path with its ASCII letters in upper case, so that those that
// SameIgnoringAsciiCase takes for one are equal.
QByteArray FoldedName(QByteArrayView name);

// The status of the entry at `path` itself; a trailing '/' names the folder a link leads to.
EntryStatus StatusOf(const QByteArray& path);

// True for the names of the trash folders at the top of a file system: ".Trash" and
// ".Trash-" followed by a user id.
bool IsTopTrashName(QByteArrayView name);

// True when the path names a folder; a link to a folder counts only when written with a
// trailing separator.
bool FolderExists(const QString& path);

}  // namespace kalvex::platform
