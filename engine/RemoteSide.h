#pragma once

// Side.h uses the folder copy rules without including them.
#include "platform/FileOps.h"

#include "Side.h"

#include "wire/Client.h"
#include "wire/FarLocation.h"
#include "wire/SshProcess.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace kalvex {

class RemoteFolder;

// A folder tree on another machine, reached through the agent (kalvex-sync --serve) at the
// end of a connection: two descriptors, those of ssh or a socket pair. The walk is answered
// from a listing of the whole tree that the agent sends ahead of it; actions go out at once,
// many on their way together, and answer later.
//
// A folder of this machine that an action names is opened once more for it, so it need not
// stay open until the action answers. When the connection is lost, every action waiting
// fails (ECONNRESET or EPIPE), every later one too, and ConnectionError says why.
class RemoteSide : public Side {
public:
    // `directory`: the folder as a profile row holds it; `shownPrefix`: what goes before the
    // far path in RealPath ("ssh://user@host"); `host`: the machine, for the messages;
    // `root`: the far path (absolute, or "~/..." in the far user's home).
    // `transport`, where given, is what the descriptors belong to: it goes after the side's
    // last word to the agent.
    RemoteSide(int readFd, int writeFd, std::function<QString()> transportText, QString directory,
               QByteArray shownPrefix, QString host, const QByteArray& root,
               std::unique_ptr<wire::SshProcess> transport = nullptr,
               platform::StopRequest stopRequested = {});
    // Reaches the folder `far` (as `directory` names it) through the user's own ssh and the
    // far kalvex-sync. `interactive`: a person at this terminal may answer ssh's questions.
    // Its root is not open when the folder is missing or the machine cannot be reached
    // (Lost() then says why).
    // Once `stopRequested` turns true, whatever waits for the far machine gives up.
    static std::unique_ptr<RemoteSide> Connect(const wire::FarLocation& far, QString directory,
                                               bool interactive,
                                               platform::StopRequest stopRequested);
    ~RemoteSide() override;
    RemoteSide(const RemoteSide&) = delete;
    RemoteSide& operator=(const RemoteSide&) = delete;

    // Why the far side cannot be used, naming the host; empty while it can.
    QString ConnectionError() const;
    // The connection, to look at how often it waited.
    const wire::Client& Connection() const { return m_client; }

    const SideFolder& Root() const override;
    QString Lost() const override { return ConnectionError(); }
    QByteArray RealPath() const override;
    bool IsLocal() const override { return false; }
    bool Contains(const Side& other) const override;
    bool IsAt(const QString& directory) const override;
    bool TryLock() override;
    bool FoldsLetterCase(platform::Folder::Probe probe) override;
    bool IsFileSystemTop() const override { return m_root.fileSystemTop; }
    std::optional<platform::SpaceInfo> Space() const override;
    int CountSubFolders() const override;
    bool AnyName(const std::function<bool(QByteArrayView name)>& wanted) const override;

    platform::Result ReadOwnFile(const QByteArray& name, qint64 maxSize,
                                 platform::LineFile::Writer writer,
                                 platform::LineFile& file) const override;
    bool ReadFileStart(const QByteArray& name, qsizetype size, QByteArray& start) const override;
    // The writer must not outlive the side.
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
    bool Settle(const platform::StopRequest& stopRequested) override;
    void Wrote(const SideFolder& folder) override;
    platform::Result Flush() override;

private:
    friend class RemoteFolder;

    // An action asked and not yet reported done.
    struct Pending {
        bool answered = false;
        platform::Result result = platform::Result::Ok();
        std::vector<QByteArray> leftOut;
        Done done;
        FolderDone folderDone;
    };

    std::shared_ptr<Pending> Expect(Done done, FolderDone folderDone = {});
    // Reads what came and reports the actions answered, in the order asked.
    void Deliver();
    using Finish = std::function<void(const platform::Result& result)>;
    void Carry(const Transfer& transfer, bool replace, platform::Version listed,
               const std::shared_ptr<Pending>& pending);
    // An entry from the folder `local` of this machine to `farPath`, `name` there (as a new
    // entry, or over the version `listed`); `finish` takes the answer.
    void Put(const platform::Folder& local, const QByteArray& localName, const QByteArray& farPath,
             const QByteArray& name, bool replace, platform::Version listed, Finish finish);
    // An entry of the far machine, which must still be `expected` where `check` says so, to
    // `local`: a new entry, or over the version `listed`.
    void Get(const QByteArray& farPath, const QByteArray& name, bool check,
             platform::Version expected, std::shared_ptr<const platform::Folder> local,
             const QByteArray& localName, bool replace, platform::Version listed, Finish finish);
    struct FolderCopyState;
    void CopyFolderIn(const Transfer& transfer, const FolderCopy& how,
                      const platform::StopRequest& stopRequested,
                      const std::shared_ptr<Pending>& pending);
    void CopyFolderOut(const Transfer& transfer, const FolderCopy& how,
                       const platform::StopRequest& stopRequested,
                       const std::shared_ptr<Pending>& pending);
    // The level at `path` as this walk saw it: a folder opened again is answered from the
    // same listing, without a round trip.
    std::shared_ptr<const wire::Level> TakeLevel(const QByteArray& path);
    // The identity of the folder at `path`, where a walk listed it.
    std::optional<wire::FolderInfo> InfoOf(const QByteArray& path) const {
        const auto found = m_infos.find(path);
        return found == m_infos.end() ? std::nullopt : std::optional(found->second);
    }

    std::unique_ptr<wire::SshProcess> m_transport;  // before the client, which uses its pipes
    mutable wire::Client m_client;
    const QString m_directory;
    const QByteArray m_shownPrefix;
    const QString m_host;
    QString m_greetError;
    wire::Client::RootInfo m_root;
    std::unique_ptr<RemoteFolder> m_rootFolder;
    bool m_rootTaken = false;  // a walk took the root's level: the next one lists anew
    // The levels this walk took, until they hold more entries than it is worth keeping.
    static constexpr std::size_t kSeenEntries = 20000;
    std::map<QByteArray, std::shared_ptr<const wire::Level>> m_seen;
    std::size_t m_seenEntries = 0;
    // What tells each folder listed from another, kept for every one: a level's entries go,
    // its identity stays for the checks of the passes.
    std::unordered_map<QByteArray, wire::FolderInfo> m_infos;
    std::deque<std::shared_ptr<Pending>> m_pending;
    bool m_delivering = false;
};

}  // namespace kalvex
