/*
 * Builds and inspects file trees for tests inside a private home: a Sandbox owns a temporary
 * folder there, Make creates folders, files and links with fixed times counted from kBaseTime, and
 * Describe, Snapshot and TrashContent turn a tree into a sorted list of lines for comparison.
 * DescribeTree lines read name=content@seconds for files, name->target@seconds for links and name/
 * for folders. Check turns any failed step into a std::runtime_error naming the action. The home
 * trash under the private home is read and emptied through the static TrashContent and EmptyTrash.
 */
#include "Sandbox.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include <cstring>

#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kalvex::test {

namespace {

QString TrashFiles() {
    return PrivateHome::Path() + QStringLiteral("/.local/share/Trash/files");
}

// Throws instead of returning, so a failed setup step stops the test with a message such as
// "cannot write <path>".
void Check(bool ok, const QString& what) {
    if (!ok) {
        throw std::runtime_error(("cannot " + what).toStdString());
    }
}

QStringList DescribeTree(const QString& root) {
    QStringList lines;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Path relative to the walked root, so lines do not depend on where the sandbox was made.
        const QString relative = base.relativeFilePath(info.filePath());
        struct stat st;
        // lstat, so a link is described as itself and its own time is read, not its target's.
        Check(::lstat(QFile::encodeName(info.filePath()).constData(), &st) == 0,
              "read " + info.filePath());
        // Time as seconds after kBaseTime; a file made with SetTime(path, 4) prints @4, one made
        // with 0 prints @0.
        const QString at = QStringLiteral("@%1").arg(st.st_mtim.tv_sec - kBaseTime);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink does not end the buffer with a null byte, so exactly `length` bytes are
            // taken as the target text.
            const ssize_t length =
                ::readlink(QFile::encodeName(info.filePath()).constData(), target, sizeof target);
            Check(length >= 0, "read the link " + info.filePath());
            lines << relative + QStringLiteral("->") +
                         QString::fromLocal8Bit(target, static_cast<qsizetype>(length)) + at;
        } else if (S_ISDIR(st.st_mode)) {
            // Folder lines carry no time, so a folder whose time changes still compares equal.
            lines << relative + u'/';
        } else {
            QFile file(info.filePath());
            Check(file.open(QIODevice::ReadOnly), "open " + info.filePath());
            // The whole content goes into the line, so any change in a file's bytes shows in a
            // comparison.
            lines << relative + u'=' + QString::fromLocal8Bit(file.readAll()) + at;
        }
    }
    lines.sort();
    return lines;
}

}  // namespace

void SetTime(const QString& path, int secondsAfterBase) {
    // Access and modification times are both set to the same moment; AT_SYMLINK_NOFOLLOW sets a
    // link's own times, not its target's.
    const struct timespec times[2] = {{kBaseTime + secondsAfterBase, 0},
                                      {kBaseTime + secondsAfterBase, 0}};
    Check(
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0,
        "set the time of " + path);
}

bool MakeSocket(const QString& path) {
    const QFileInfo info(path);
    // O_PATH opens the folder only as a handle for the /proc path below, not for reading its
    // entries.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Through the open folder: a socket address holds no more than 107 bytes of path.
    const QByteArray address =
        "/proc/self/fd/" + QByteArray::number(folder) + '/' + QFile::encodeName(info.fileName());
    sockaddr_un named{};
    named.sun_family = AF_UNIX;
    // The address must be shorter than sun_path, so the zeroed struct keeps a null byte after the
    // copied name; a failed open or socket call also leaves made false.
    bool made = folder >= 0 && socket >= 0 &&
                static_cast<std::size_t>(address.size()) < sizeof named.sun_path;
    if (made) {
        std::memcpy(named.sun_path, address.constData(), address.size());
        // bind creates the socket file at the path; closing the socket afterwards leaves that file
        // in place.
        made = ::bind(socket, reinterpret_cast<const sockaddr*>(&named), sizeof named) == 0;
    }
    ::close(socket);
    ::close(folder);
    return made;
}

// QTemporaryDir replaces XXXXXX with a unique suffix; a folder that could not be made throws at
// once.
Sandbox::Sandbox() : m_dir(PrivateHome::Path() + QStringLiteral("/sandbox-XXXXXX")) {
    Check(m_dir.isValid(), QStringLiteral("make a sandbox"));
}

Sandbox::~Sandbox() {
    // Tests make names that are no text in the locale's encoding, which QDir cannot remove:
    // the tree goes byte by byte, deepest first, before QTemporaryDir looks. A file system
    // still mounted inside is left alone.
    const QByteArray root = QFile::encodeName(m_dir.path());
    ::nftw(
        root.constData(),
        [](const char* path, const struct stat*, int, struct FTW*) {
            // Failures are ignored and the walk goes on; FTW_DEPTH visits a folder's content
            // before the folder, FTW_PHYS never follows links, FTW_MOUNT stays on the sandbox's
            // own file system.
            static_cast<void>(::remove(path));
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

QString Sandbox::Path(const QString& relative) const {
    // An empty relative path gives the sandbox root itself, with no trailing slash.
    return relative.isEmpty() ? m_dir.path() : m_dir.path() + u'/' + relative;
}

QByteArray Sandbox::NativePath(const QString& relative) const {
    return QFile::encodeName(Path(relative));
}

void Sandbox::Make(const QString& root, const std::vector<Node>& nodes) const {
    // The root and the parent folder of every node are made first, so nodes may name deep paths in
    // any order.
    Check(QDir().mkpath(Path(root)), "make " + root);
    std::vector<QString> folders;
    for (const Node& node : nodes) {
        const QString path = Path(root) + u'/' + node.path;
        Check(QDir().mkpath(QFileInfo(path).absolutePath()), "make the folder of " + path);
        // A trailing slash marks a folder; otherwise a non-empty link target makes a link, and
        // anything else is a file with the node's content.
        if (node.path.endsWith(u'/')) {
            Check(QDir().mkpath(path), "make " + path);
            folders.push_back(path);
        } else if (!node.linkTarget.isEmpty()) {
            Check(::symlink(node.linkTarget.constData(), QFile::encodeName(path).constData()) == 0,
                  "link " + path);
            // The link's own time is set, since SetTime does not follow links.
            SetTime(path, node.seconds);
        } else {
            QFile file(path);
            Check(
                file.open(QIODevice::WriteOnly) && file.write(node.content) == node.content.size(),
                "write " + path);
            file.close();
            SetTime(path, node.seconds);
        }
    }
    // Folder times last: making their content changed them.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        // Every folder named in the nodes gets time 0, that is kBaseTime; the root passed to Make
        // keeps whatever time it has.
        SetTime(*it, 0);
    }
}

QStringList Sandbox::Describe(const QString& root) const {
    return DescribeTree(Path(root));
}

QStringList Sandbox::Leftovers(const QString& root) const {
    QStringList found;
    // Entries whose names start with .kvx~ at any depth; unlike the other walks, the list holds
    // full paths and is not sorted.
    QDirIterator it(Path(root), {".kvx~*"}, QDir::AllEntries | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << it.next();
    }
    return found;
}

QStringList Snapshot(const QString& root, Times times) {
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            // An entry removed between listing and lstat shows as " gone" instead of failing.
            lines << path.mid(root.size()) + QStringLiteral(" gone");
            continue;
        }
        // Raw mode in octal including the file type bits, size, and modification time as
        // seconds.nanoseconds, not counted from kBaseTime.
        QString line = QStringLiteral("%1 %2 %3 m%4.%5")
                           .arg(path.mid(root.size()))
                           .arg(st.st_mode, 0, 8)
                           .arg(st.st_size)
                           .arg(st.st_mtim.tv_sec)
                           .arg(st.st_mtim.tv_nsec);
        // The change time is added only when the caller asks for it.
        if (times == Times::ModificationAndChange) {
            line += QStringLiteral(" c%1.%2").arg(st.st_ctim.tv_sec).arg(st.st_ctim.tv_nsec);
        }
        QFile file(path);
        if (S_ISREG(st.st_mode) && file.open(QIODevice::ReadOnly)) {
            // Regular file content as hex, so binary content compares byte for byte.
            line += u' ' + QString::fromLatin1(file.readAll().toHex());
        }
        lines << line;
    }
    lines.sort();
    return lines;
}

QStringList Sandbox::TrashContent() {
    return DescribeTree(TrashFiles());
}

void Sandbox::EmptyTrash() {
    // Removes the whole home trash, info files and files folder alike, not just what TrashContent
    // lists.
    QDir(PrivateHome::Path() + QStringLiteral("/.local/share/Trash")).removeRecursively();
}

}  // namespace kalvex::test
