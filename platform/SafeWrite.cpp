/*
 * Content goes to a new temporary file in the same folder, buffered in 1 MiB pieces; Commit then
 * checks the name again, sets the mode, flushes, closes and renames the file over the name in one
 * step. m_error carries the first errno through Append, WriteBuffer and Commit, and kCommitted
 * marks that Commit has run, so the destructor removes the temporary file only when Commit did
 * not. The two free functions construct a writer, Append once and Commit.
 */
#include "SafeWrite.h"

#include "FileIo.h"
#include "FileSystemAbilities.h"
#include "TempName.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvex::platform {

namespace {

// The file a link leads to, so that saving through a link keeps the link.
QByteArray ResolveLink(const QByteArray& path) {
    struct stat st;
    // Only a path that is itself a link is resolved. realpath follows the whole chain; when it
    // fails, as for a dangling link, the path is kept and the link name itself is then written
    // over.
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return path;
    }
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.constData(), nullptr),
                                                     &std::free);
    return real ? QByteArray(real.get()) : path;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(int folder, QByteArray name, Target target)
    : m_folder(folder), m_name(std::move(name)), m_target(target), m_temp(NewTempName()) {
    // No temporary file is made in that case. Append then ignores its data and Commit reports the
    // error.
    if (const Result replaceable = Replaceable(); !replaceable) {
        m_error = replaceable.Error();
        return;
    }
    // O_EXCL with O_NOFOLLOW fails if the name exists at all, even as a link. A document is
    // created with 0666 less the umask, and Commit copies the old file's bits onto it.
    m_file = Descriptor(::openat(m_folder, m_temp.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 m_target == Target::OwnFile ? kOwnFileMode : 0666));
    m_created = m_file.IsOpen();
    if (!m_created) {
        m_error = errno;
    }
    m_buffer.reserve(kBufferSize);
}

AtomicFileWriter::AtomicFileWriter(const Folder& folder, QByteArray name)
    : AtomicFileWriter(folder.Descriptor(), std::move(name), Target::OwnFile) {}

AtomicFileWriter::~AtomicFileWriter() {
    if (m_created && m_error != kCommitted) {
        // The descriptor is closed before the file is unlinked.
        m_file = Descriptor(-1);
        ::unlinkat(m_folder, m_temp.constData(), 0);
    }
}

Result AtomicFileWriter::Replaceable() const {
    // A link in place of the name is followed for the checks only when it names a document;
    // the rename always replaces the name itself.
    struct stat existing;
    const int flags = m_target == Target::Document ? 0 : AT_SYMLINK_NOFOLLOW;
    // A missing name is fine, because the rename creates it. Other kinds, such as a link kept by
    // OwnFile, pass and are replaced.
    if (::fstatat(m_folder, m_name.constData(), &existing, flags) != 0) {
        return Result::Ok();
    }
    if (S_ISDIR(existing.st_mode)) {
        return Result::Failure(EISDIR);
    }
    // For example, mode 0444 has no write bit at all, so the file is refused.
    if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0) {
        return Result::Failure(EACCES);
    }
    return Result::Ok();
}

void AtomicFileWriter::Append(QByteArrayView data) {
    if (m_error != 0) {
        return;
    }
    // With 900 KiB buffered and 200 KiB arriving, the 900 KiB is written first and the 200 KiB
    // starts a new buffer. A piece of 1 MiB or more goes straight to the file after that flush, so
    // order is kept.
    if (m_buffer.size() + data.size() > kBufferSize) {
        WriteBuffer();
    }
    if (data.size() >= kBufferSize) {
        if (m_error == 0) {
            m_error = WriteAll(m_file.Get(), data).Error();
        }
        return;
    }
    m_buffer.append(data);
}

void AtomicFileWriter::WriteBuffer() {
    if (m_error == 0 && !m_buffer.isEmpty()) {
        m_error = WriteAll(m_file.Get(), m_buffer).Error();
    }
    // The buffer is cleared even after a failure, which frees its memory.
    m_buffer.clear();
}

Result AtomicFileWriter::Commit() {
    WriteBuffer();
    if (m_error == 0) {
        // The name may have changed since the constructor checked it.
        m_error = Replaceable().Error();
    }
    // A document keeps the permission bits of the file it replaces, where the file system
    // keeps them. A file of the program's own has its own mode whatever stood there: one
    // that others may write would let them decide what a later run deletes.
    struct stat existing;
    if (m_error == 0 && m_target == Target::Document &&
        ::fstatat(m_folder, m_name.constData(), &existing, 0) == 0 && S_ISREG(existing.st_mode)) {
        // The & 07777 keeps the special bits along with the permissions. Results are ignored, so a
        // file system without permission bits does not fail the save.
        static_cast<void>(ChangeMode(m_file.Get(), existing.st_mode & 07777));
    } else if (m_error == 0 && m_target == Target::OwnFile) {
        // Created so, but the umask may have taken bits away.
        static_cast<void>(ChangeMode(m_file.Get(), kOwnFileMode));
    }
    // The content reaches the disk before the rename makes it visible under the name.
    if (m_error == 0 && ::fsync(m_file.Get()) != 0) {
        m_error = errno;
    }
    if (m_file.IsOpen() && !m_file.Close() && m_error == 0) {
        m_error = errno;
    }
    if (m_error == 0 &&
        ::renameat(m_folder, m_temp.constData(), m_folder, m_name.constData()) != 0) {
        m_error = errno;
    }
    // The temporary file is removed here, and kCommitted keeps the destructor from doing it again.
    if (m_error != 0) {
        if (m_created) {
            ::unlinkat(m_folder, m_temp.constData(), 0);
        }
        const Result failed = Result::Failure(m_error);
        m_error = kCommitted;
        return failed;
    }
    m_error = kCommitted;
    return Result::Ok();
}

Result RemoveOwnFile(const Folder& folder, const QByteArray& name) {
    // Flags 0 remove a file, or a link itself rather than its target; a folder fails.
    return ::unlinkat(folder.Descriptor(), name.constData(), 0) == 0 ? Result::Ok()
                                                                     : Result::FromErrno();
}

Result WriteFileAtomically(const QByteArray& path, const QByteArray& content) {
    const QByteArray target = ResolveLink(path);
    // An empty path gives ENOENT, and one ending in '/' gives EISDIR.
    if (target.isEmpty() || target.endsWith('/')) {
        return Result::Failure(target.isEmpty() ? ENOENT : EISDIR);
    }
    const qsizetype slash = target.lastIndexOf('/');
    // The folder keeps its trailing slash: "notes/a.txt" splits into "notes/" and "a.txt". "a.txt"
    // gives "." and, because mid(0) returns it whole, the name "a.txt".
    const QByteArray folderPath = slash < 0 ? QByteArray(".") : target.left(slash + 1);
    const Folder folder = Folder::Open(folderPath);
    if (!folder.IsOpen()) {
        return Result::Failure(folder.Error());
    }
    // Document follows a link for the checks and keeps the existing file's mode.
    AtomicFileWriter writer(folder.Descriptor(), target.mid(slash + 1),
                            AtomicFileWriter::Target::Document);
    writer.Append(content);
    return writer.Commit();
}

Result WriteFileAtomicallyIn(const Folder& folder, const QByteArray& name,
                             const QByteArray& content) {
    // This uses the OwnFile target, so the name itself is replaced and the mode is 0600.
    AtomicFileWriter writer(folder, name);
    writer.Append(content);
    return writer.Commit();
}

}  // namespace kalvex::platform
