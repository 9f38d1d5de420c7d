/*
 * Declares the local forms of SideFolder and Side. LocalFolder owns a platform::Folder and offers
 * it both through the SideFolder queries and through Local(), which is how LocalSide and its
 * transfers reach the platform layer. LocalSide keeps its root as a LocalFolder and answers every
 * root query, from locking and letter case to free space and names, through that folder. Since
 * each action reports before it returns, Settle has nothing to wait for, and m_written gathers the
 * file systems written during a run for Flush.
 */
#pragma once

#include "Side.h"

#include "platform/Folder.h"
#include "platform/WrittenFileSystems.h"

namespace kalvex {

// A folder of this machine, as a descriptor.
class LocalFolder final : public SideFolder {
public:
    explicit LocalFolder(platform::Folder folder) : m_folder(std::move(folder)) {}

    bool IsOpen() const override { return m_folder.IsOpen(); }
    int Error() const override { return m_folder.Error(); }
    std::unique_ptr<SideFolder> OpenChild(const QByteArray& name) const override;
    std::optional<platform::FolderId> Id() const override { return m_folder.Id(); }
    platform::EntryStatus Status(const QByteArray& name) const override;
    platform::Result List(std::vector<platform::DirEntry>& entries,
                          const platform::StopRequest& stopRequested) const override;
    bool NumbersEachSpelling() const override { return m_folder.NumbersEachSpelling(); }
    // Never null for a LocalFolder; LocalOf in LocalSide.cpp depends on this.
    const platform::Folder* Local() const override { return &m_folder; }

private:
    platform::Folder m_folder;
};

// A folder tree of this machine: the platform layer, answering every action at once.
class LocalSide final : public Side {
public:
    // Opens the folder at `path`, following links on the way to it.
    explicit LocalSide(const QByteArray& path);

    const SideFolder& Root() const override { return m_root; }
    // The root is always a LocalFolder, so Local() is set and the dereference holds.
    QByteArray RealPath() const override { return m_root.Local()->RealPath(); }
    bool IsLocal() const override { return true; }

    bool Contains(const Side& other) const override;
    bool IsAt(const QString& directory) const override;
    bool TryLock() override { return Folder().TryLock(); }
    bool FoldsLetterCase(platform::Folder::Probe probe) override;
    bool IsFileSystemTop() const override { return Folder().IsFileSystemTop(); }
    std::optional<platform::SpaceInfo> Space() const override { return Folder().Space(); }
    int CountSubFolders() const override { return Folder().CountSubFolders(); }
    bool AnyName(const std::function<bool(QByteArrayView name)>& wanted) const override;

    platform::Result ReadOwnFile(const QByteArray& name, qint64 maxSize,
                                 platform::LineFile::Writer writer,
                                 platform::LineFile& file) const override;
    bool ReadFileStart(const QByteArray& name, qsizetype size, QByteArray& start) const override;
    std::unique_ptr<OwnFileWriter> WriteOwnFile(const QByteArray& name) override;
    platform::Result RemoveOwnFile(const QByteArray& name) override;

    void CopyNew(const Transfer& transfer, Done done) override;
    void Replace(const Transfer& transfer, platform::Version listed, Done done) override;
    void CopyFolder(const Transfer& transfer, const FolderCopy& how,
                    const platform::StopRequest& stopRequested, FolderDone done) override;
    void Trash(const SideFolder& folder, const QByteArray& name, platform::Version listed,
               Done done) override;
    void Absent(const SideFolder& folder, const QByteArray& name, Done done) override;
    void TrashLeftover(const SideFolder& folder, const QByteArray& name) override;
    // Local actions finish inside their calls, so nothing is ever pending and the stop request
    // goes unused.
    bool Settle(const platform::StopRequest&) override { return true; }
    void Wrote(const SideFolder& folder) override;
    platform::Result Flush() override { return m_written.Flush(); }

private:
    // The root's platform folder, behind every query about the root.
    const platform::Folder& Folder() const { return *m_root.Local(); }

    // Opened once in the constructor; a path that cannot be opened shows up through IsOpen and
    // Error.
    LocalFolder m_root;
    // Held descriptors of written file systems share the root's lock: they go with the side.
    platform::WrittenFileSystems m_written;
};

}  // namespace kalvex
