/*
 * Test fixtures that each change the system for their own lifetime and undo the change in their
 * destructor: the immutable inode flag set through ioctl, a read-only bind mount of a folder on
 * itself, a bind mount of one folder on another, a sized tmpfs, and a nearly full descriptor
 * table. Each constructor records whether its change took effect, and each destructor undoes only
 * a change that was actually made. FillUp uses up a file system's space by writing a filler file
 * until writes stop.
 */
#include "Faults.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kalvex::test {

ImmutableFolder::ImmutableFolder(const QString& path) : m_path(path) {
    // m_set records success, so the destructor clears the flag only when this object set it; the
    // same value answers Supported().
    m_set = SetFlag(true);
}

ImmutableFolder::~ImmutableFolder() {
    if (m_set) {
        SetFlag(false);
    }
}

bool ImmutableFolder::SetFlag(bool on) const {
    // O_NOFOLLOW makes a link at the path fail to open instead of the flag landing on the link's
    // target; a read-only descriptor is enough for both flag ioctls.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // Reads the current inode flags first and changes only the immutable bit, so any other flags
    // the entry has are kept as they were.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

ReadOnlyMount::ReadOnlyMount(const QString& path) : m_path(path) {
    const QByteArray native = QFile::encodeName(path);
    // A bind mount takes the read-only flag only when it is mounted again.
    m_mounted = ::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) == 0;
    // If the read-only remount fails, the plain bind mount made just before is detached again, so
    // no writable second mount stays behind and Mounted() reports false.
    if (m_mounted && ::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                             nullptr) != 0) {
        ::umount2(native.constData(), MNT_DETACH);
        m_mounted = false;
    }
}

ReadOnlyMount::~ReadOnlyMount() {
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
}

BindMount::BindMount(const QString& source, const QString& target) : m_target(target) {
    // The bind mount is kept only when mount succeeds; the destructor detaches it by the target
    // path.
    m_mounted = ::mount(QFile::encodeName(source).constData(),
                        QFile::encodeName(target).constData(), nullptr, MS_BIND, nullptr) == 0;
}

BindMount::~BindMount() {
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
    }
}

SmallFileSystem::SmallFileSystem(const QString& path, qint64 bytes, const QByteArray& options)
    : m_path(path) {
    // Builds the tmpfs option string; for example 4 << 20 bytes with "mode=1777" gives
    // "size=4194304,mode=1777", and empty options give just the size.
    const QByteArray all =
        "size=" + QByteArray::number(bytes) + (options.isEmpty() ? QByteArray() : ',' + options);
    // The first argument is only the source name shown in the mount table; tmpfs uses no device.
    m_mounted = ::mount("kalvex-test", QFile::encodeName(path).constData(), "tmpfs", 0,
                        all.constData()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
}

bool SmallFileSystem::MakeReadOnly() const {
    // MS_REMOUNT keeps the same tmpfs and its content and only switches it to read-only.
    return ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                   nullptr) == 0;
}

void SmallFileSystem::Fill() const {
    FillUp(m_path);
}

DescriptorsLeft::DescriptorsLeft(int left) {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    // Room for what the process holds now and then some; descriptors above the limit stay
    // open, only new ones must be below it.
    struct rlimit lowered = m_saved;
    // Caps the soft limit at 1024 (a lower current limit is kept), so the dup loop below needs at
    // most about that many calls to fill the table.
    lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    // dup takes the lowest free descriptor each time, until it fails once every descriptor below
    // the lowered limit is in use.
    for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO)) {
        m_taken.push_back(fd);
    }
    // Frees `left` of them, the most recently taken first; with left 3, the last three descriptors
    // taken are closed and can be opened again.
    for (int i = 0; i < left && !m_taken.empty(); ++i) {
        ::close(m_taken.back());
        m_taken.pop_back();
    }
}

DescriptorsLeft::~DescriptorsLeft() {
    // Closes every descriptor still held before putting back the saved limit.
    for (const int fd : m_taken) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
}

void FillUp(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder + "/filler").constData(),
                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // First 4096-byte blocks until a write fails or writes nothing; an open failure (fd below
    // zero) skips both loops.
    const std::vector<char> block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    // The last few bytes of a partly used page.
    while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

}  // namespace kalvex::test
