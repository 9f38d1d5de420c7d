// The far side of a run as the engine drives it, over the real agent on a socket pair.
#include "AgentProcess.h"
#include "Sandbox.h"
#include "TestEnvironment.h"

#include "engine/RemoteSide.h"
#include "platform/FileOps.h"
#include "platform/Folder.h"
#include "platform/LineFile.h"
#include "platform/TempName.h"
#include "wire/Client.h"
#include "wire/Codec.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

namespace kalvex::test {
namespace {

using platform::Folder;
using platform::Result;
using platform::Version;

constexpr char kHost[] = "far.example.org";

class RemoteSideTest : public testing::Test {
protected:
    // Runs before each test. Emptying the shared trash first lets tests compare
    // Sandbox::TrashContent against only what they trashed themselves. Making "far" and "near"
    // with no nodes ensures both roots exist before Connect points the agent at "far".
    RemoteSideTest() {
        Sandbox::EmptyTrash();
        box.Make("far", {});
        box.Make("near", {});
    }

    // Builds a RemoteSide over the agent's socket, using the same descriptor for reading and
    // writing. The error-text lambda holds `process` by reference, so the AgentProcess must
    // outlive the RemoteSide. In TheLockIsHeldForTheConnectionsLife, `second` is declared before
    // `other` for this reason. `stopRequested` defaults to empty, and only the stuck-send test
    // supplies one.
    std::unique_ptr<RemoteSide> Connect(AgentProcess& process,
                                        platform::StopRequest stopRequested = {}) {
        return std::make_unique<RemoteSide>(
            process.Fd(), process.Fd(),
            [&process] { return QString::fromUtf8(process.ErrorText()).trimmed(); },
            QStringLiteral("ssh://far.example.org/far"), QByteArray("ssh://far.example.org"),
            QString::fromLatin1(kHost), box.NativePath("far"), nullptr, std::move(stopRequested));
    }

    // Opens the near root directly on this machine, without going through the agent, so tests can
    // check and change it behind the RemoteSide's back.
    Folder Near() const { return Folder::Open(box.NativePath("near")); }
    // Opens the far root directly, bypassing the connection, so a test can change or read it while
    // the RemoteSide still holds its own listing.
    Folder Far() const { return Folder::Open(box.NativePath("far")); }

    // An inward transfer copies `name` from the near `local` folder into `folder` on the far side
    // under the same name, as CopiesFilesAndLinksBothWays shows with up.txt.
    static Transfer Inward(const SideFolder& folder, const QByteArray& name, const Folder& local) {
        return Transfer{true, folder, name, local, name};
    }
    // An outward transfer copies `name` from the far `folder` into the near `local` folder under
    // the same name.
    static Transfer Outward(const SideFolder& folder, const QByteArray& name, const Folder& local) {
        return Transfer{false, folder, name, local, name};
    }

    // A `done` that keeps its result in `result`.
    static Done Into(std::optional<Result>& result) {
        // The lambda keeps a reference to `result`, so the optional must live until Settle has
        // delivered the answer.
        return [&result](const Result& r) { result = r; };
    }

    // A stop request that never asks to stop, so Settle returns only once every action sent so far
    // has reported.
    static bool Forever() { return false; }

    // Each test gets its own sandbox tree. "far" is the root the agent serves, and "near" is the
    // local side.
    Sandbox box;
    // The agent process that Connect talks to by default. Tests pause or kill it to make the far
    // side silent or lost.
    AgentProcess agent;
};

// The whole walk of a tree, level by level, as the engine makes it.
void Walk(const SideFolder& folder, const QString& path, QStringList& seen) {
    // The entries come from the SideFolder, so this goes through the RemoteSide's listing rather
    // than the disk. An ASSERT failing here returns only from this call, not from the test.
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(folder.List(entries, {}));
    for (const platform::DirEntry& entry : entries) {
        const QString entryPath = path + QString::fromUtf8(entry.name);
        // Folders are recorded with a trailing slash before their contents, so a parent's line
        // always comes before its children's lines.
        if (entry.status.kind == platform::EntryKind::Folder) {
            seen << entryPath + u'/';
            const std::unique_ptr<SideFolder> child = folder.OpenChild(entry.name);
            // Every folder the walk reaches must open and carry an id. The later tests rely on
            // that id being present without another round trip.
            ASSERT_TRUE(child->IsOpen());
            ASSERT_TRUE(child->Id().has_value());
            Walk(*child, entryPath + u'/', seen);
        } else {
            seen << entryPath;
        }
    }
}

// The tree has 20 folders, each with 10 subfolders holding one file, so 20 + 200 + 200 = 420
// entries. Round trips are counted after the root is open, so the greeting is not counted. At most
// four round trips for the whole walk means the far side must send deeper levels ahead instead of
// one request per folder.
TEST_F(RemoteSideTest, AWalkOfTwoHundredFoldersTakesAHandfulOfRoundTrips) {
    std::vector<Node> nodes;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 10; ++j) {
            nodes.emplace_back(QStringLiteral("f%1/g%2/file").arg(i).arg(j), "x");
        }
    }
    box.Make("far", nodes);
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    ASSERT_TRUE(side->Root().IsOpen()) << side->ConnectionError().toStdString();
    const int before = side->Connection().RoundTrips();
    QStringList seen;
    Walk(side->Root(), {}, seen);
    EXPECT_EQ(seen.size(), 20 + 200 + 200);
    // This bound holds only if listings of the subfolders arrive ahead. A per-folder list would
    // cost 221 round trips.
    EXPECT_LE(side->Connection().RoundTrips() - before, 4);

    // The next walk from the top is listed anew, as cheaply.
    const int second = side->Connection().RoundTrips();
    QStringList again;
    // A second walk from the root must give the same entries in the same order, and must again
    // stay within four round trips rather than reuse nothing.
    Walk(side->Root(), {}, again);
    EXPECT_EQ(again, seen);
    EXPECT_LE(side->Connection().RoundTrips() - second, 4);
}

// A folder that the run wrote after the tree was listed (a folder copied there whole) is
// walked as cheaply: its own tree is listed ahead.
TEST_F(RemoteSideTest, AFolderMadeAfterTheListingIsListedAheadInTurn) {
    box.Make("far", {Node("old/file", "x")});
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    QStringList seen;
    Walk(side->Root(), {}, seen);
    std::vector<Node> nodes;
    for (int i = 0; i < 30; ++i) {
        nodes.emplace_back(QStringLiteral("new/f%1/g/file").arg(i), "x");
    }
    box.Make("far", nodes);
    const int before = side->Connection().RoundTrips();
    const std::unique_ptr<SideFolder> made = side->Root().OpenChild("new");
    ASSERT_TRUE(made->IsOpen());
    QStringList below;
    Walk(*made, {}, below);
    // Relative to "new", each of the 30 nodes gives three lines (fN/, fN/g/, fN/g/file), so 90 in
    // all.
    EXPECT_EQ(below.size(), 30 * 3);
    EXPECT_LE(side->Connection().RoundTrips() - before, 3);
    // One that is not there after all is no folder to walk.
    std::vector<platform::DirEntry> entries;
    // OpenChild of a missing name still returns an object. The missing entry shows up as ENOENT
    // only when it is listed.
    EXPECT_EQ(side->Root().OpenChild("never")->List(entries, {}).Error(), ENOENT);
}

// The engine may open a folder of the walk again to act in it: that costs no round trip, but
// the status of an entry is asked of the far side as it is now.
TEST_F(RemoteSideTest, AFolderOpenedAgainIsAnsweredFromTheWalksListing) {
    // Thirty folders fN, each holding g/file, so the walk lists sixty folders that are then opened
    // again.
    std::vector<Node> nodes;
    for (int i = 0; i < 30; ++i) {
        nodes.emplace_back(QStringLiteral("f%1/g/file").arg(i), "x");
    }
    box.Make("far", nodes);
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    QStringList seen;
    Walk(side->Root(), {}, seen);
    const int before = side->Connection().RoundTrips();
    for (int i = 0; i < 30; ++i) {
        const std::unique_ptr<SideFolder> folder =
            side->Root().OpenChild("f" + QByteArray::number(i))->OpenChild("g");
        EXPECT_TRUE(folder->IsOpen());
        EXPECT_TRUE(folder->Id().has_value());
    }
    EXPECT_EQ(side->Connection().RoundTrips(), before);
    box.Make("far", {Node("f0/g/file", "longer now")});
    // "longer now" is 10 bytes while the listed file held 1. A size of 10 shows that Status asks
    // the far side afresh instead of answering from the listing.
    EXPECT_EQ(side->Root().OpenChild("f0")->OpenChild("g")->Status("file").size, 10);
}

TEST_F(RemoteSideTest, CopiesFilesAndLinksBothWays) {
    // A Node is built from a name, content, time and, for a link, its target. "up-link" has no
    // content and points at up.txt.
    box.Make("near", {Node("up.txt", "near content", 10), Node("up-link", {}, 12, "up.txt")});
    box.Make("far", {Node("down.txt", "far content", 20), Node("down-link", {}, 22, "../x")});
    ::chmod(box.NativePath("near/up.txt"), 0640);
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    std::optional<Result> up, upLink, down, downLink;
    side->CopyNew(Inward(side->Root(), "up.txt", near), Into(up));
    side->CopyNew(Inward(side->Root(), "up-link", near), Into(upLink));
    side->CopyNew(Outward(side->Root(), "down.txt", near), Into(down));
    side->CopyNew(Outward(side->Root(), "down-link", near), Into(downLink));
    EXPECT_TRUE(side->Settle(Forever));
    // Every one of the four callbacks must have run and reported success. A missing answer stops
    // the test at the ASSERT.
    for (const auto* result : {&up, &upLink, &down, &downLink}) {
        ASSERT_TRUE(result->has_value());
        EXPECT_TRUE(**result) << **result;
    }
    // Describe lists entries sorted by name, files as name=content@time and links as
    // name->target@time. After the four copies, both roots must hold the same four entries with
    // their times kept.
    const QStringList both = {"down-link->../x@22", "down.txt=far content@20", "up-link->up.txt@12",
                              "up.txt=near content@10"};
    EXPECT_EQ(box.Describe("far"), both);
    EXPECT_EQ(box.Describe("near"), both);
    EXPECT_EQ(Far().Status("up.txt").permissions, 0640u);
    // Leftovers must be empty, so no temporary file from the copies is left under either root.
    EXPECT_TRUE(box.Leftovers().isEmpty());
}

// Both sides already hold "a", as if the far file appeared after the engine decided to copy.
// CopyNew must not overwrite it.
TEST_F(RemoteSideTest, ACopyOntoANameThatAppearedFailsWithEexist) {
    box.Make("near", {Node("a", "near", 10)});
    box.Make("far", {Node("a", "far", 20)});
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    std::optional<Result> copied;
    side->CopyNew(Inward(side->Root(), "a", near), Into(copied));
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->Error(), EEXIST);
    // The far file keeps its own content and time, and Leftovers checks that the refused copy left
    // no temporary file behind.
    EXPECT_EQ(box.Describe("far"), QStringList({"a=far@20"}));
    EXPECT_TRUE(box.Leftovers().isEmpty());
}

// Hundreds of actions are on their way at once, and each reports in the order asked.
TEST_F(RemoteSideTest, ManyActionsAnswerInTheOrderAskedWithoutARoundTripEach) {
    std::vector<Node> nodes;
    for (int i = 0; i < 300; ++i) {
        // Each of the 300 near files holds its own index as content, so the far side ends up with
        // 300 distinct entries.
        nodes.emplace_back(QStringLiteral("n%1").arg(i), QByteArray::number(i));
    }
    box.Make("near", nodes);
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    // Opening the root here keeps the greeting and the root listing out of the round-trip count
    // taken on the next line.
    side->Root().IsOpen();
    const int before = side->Connection().RoundTrips();
    std::vector<int> order;
    for (int i = 0; i < 300; ++i) {
        const QByteArray name = "n" + QByteArray::number(i);
        // Each callback appends its index, so `order` records the order in which answers were
        // delivered.
        side->CopyNew(Inward(side->Root(), name, near), [&order, i](const Result& result) {
            EXPECT_TRUE(result) << result;
            order.push_back(i);
        });
    }
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_EQ(order.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(order[i], i);
    }
    // Three hundred copies within two round trips means requests are sent without waiting for each
    // answer.
    EXPECT_LE(side->Connection().RoundTrips() - before, 2);
    EXPECT_EQ(box.Describe("far").size(), 300);
}

TEST_F(RemoteSideTest, AReplaceChecksTheFarVersionAndTrashesTheOldOne) {
    box.Make("near", {Node("f", "new", 30)});
    box.Make("far", {Node("f", "old", 10)});
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    // The version is taken from the RemoteSide's view of "f" before the far file changes, and must
    // match what the disk says at that moment.
    const Version listed = Version::Of(side->Root().Status("f"));
    ASSERT_EQ(listed, Version::Of(Far().Status("f")));

    // Saved on the far machine since it was listed: the copy must not go over it.
    box.Make("far", {Node("f", "edited far", 20)});
    std::optional<Result> stale;
    // `listed` no longer matches the far file, so Replace must refuse with EAGAIN, leave the edit
    // in place and trash nothing.
    side->Replace(Inward(side->Root(), "f", near), listed, Into(stale));
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(stale->Error(), EAGAIN);
    EXPECT_EQ(box.Describe("far"), QStringList({"f=edited far@20"}));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());

    std::optional<Result> replaced;
    // With the version read from the disk just now, the replace goes through. The replaced far
    // file ends up in the trash, with its time kept.
    side->Replace(Inward(side->Root(), "f", near), Version::Of(Far().Status("f")), Into(replaced));
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(replaced.has_value());
    EXPECT_TRUE(*replaced) << *replaced;
    EXPECT_EQ(box.Describe("far"), QStringList({"f=new@30"}));
    EXPECT_EQ(Sandbox::TrashContent(), QStringList({"f=edited far@20"}));
    EXPECT_TRUE(box.Leftovers().isEmpty());
}

// For an outward Replace, the version passed describes the near file that will be replaced. The
// far file is compared with what the RemoteSide listed.
TEST_F(RemoteSideTest, AFetchChecksTheFarVersionAndTheNearOne) {
    box.Make("near", {Node("f", "near old", 10), Node("g", "near g", 10)});
    box.Make("far", {Node("f", "far new", 30), Node("g", "far g", 30)});
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    std::vector<platform::DirEntry> listed;  // now
    ASSERT_TRUE(side->Root().List(listed, {}));
    // "far new" is 7 bytes, which confirms that this listing saw the first far content before it
    // is changed on the next step.
    ASSERT_EQ(listed.front().status.size, 7);

    box.Make("far", {Node("f", "far newer", 40)});  // changed after the listing
    std::optional<Result> farChanged;
    // The near version here is current, so the EAGAIN that follows can only come from the far file
    // changing after the listing.
    side->Replace(Outward(side->Root(), "f", near), Version::Of(near.Status("f")),
                  Into(farChanged));
    std::optional<Result> nearChanged;
    const Version nearListed = Version::Of(near.Status("g"));
    // The near file changes after `nearListed` was taken, so this Replace must be refused for the
    // near side even though the far side is unchanged.
    box.Make("near", {Node("g", "near g edited", 15)});
    side->Replace(Outward(side->Root(), "g", near), nearListed, Into(nearChanged));
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(farChanged.has_value() && nearChanged.has_value());
    EXPECT_EQ(farChanged->Error(), EAGAIN);
    EXPECT_EQ(nearChanged->Error(), EAGAIN);
    // Both refusals must leave the near files exactly as they were.
    EXPECT_EQ(box.Describe("near"), QStringList({"f=near old@10", "g=near g edited@15"}));

    std::optional<Result> fetched;
    // With the current near version, and a far file the listing still matches, the fetch succeeds.
    // The near edit it replaces goes to the trash.
    side->Replace(Outward(side->Root(), "g", near), Version::Of(near.Status("g")), Into(fetched));
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(fetched.has_value());
    EXPECT_TRUE(*fetched) << *fetched;
    EXPECT_EQ(box.Describe("near"), QStringList({"f=near old@10", "g=far g@30"}));
    EXPECT_EQ(Sandbox::TrashContent(), QStringList({"g=near g edited@15"}));
    EXPECT_TRUE(box.Leftovers().isEmpty());
}

// "keep" is listed and then edited, so its version goes stale. "gone" and the folder "dir" are
// trashed with versions read just before.
TEST_F(RemoteSideTest, TrashesIntoTheFarUsersTrashOnlyTheVersionListed) {
    box.Make("far", {Node("keep", "k", 10), Node("gone", "g", 10), Node("dir/inner", "i", 10)});
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Version keep = Version::Of(side->Root().Status("keep"));
    box.Make("far", {Node("keep", "edited", 20)});
    std::optional<Result> stale, gone, dir;
    side->Trash(side->Root(), "keep", keep, Into(stale));
    side->Trash(side->Root(), "gone", Version::Of(side->Root().Status("gone")), Into(gone));
    side->Trash(side->Root(), "dir", Version::Of(side->Root().Status("dir")), Into(dir));
    EXPECT_TRUE(side->Settle(Forever));
    // An optional tests true only when it holds a value, so this checks that all three callbacks
    // ran. Their success is checked separately below.
    ASSERT_TRUE(stale && gone && dir);
    EXPECT_EQ(stale->Error(), EAGAIN);
    EXPECT_TRUE(*gone) << *gone;
    EXPECT_TRUE(*dir) << *dir;
    EXPECT_EQ(box.Describe("far"), QStringList({"keep=edited@20"}));
    // A trashed folder arrives in the trash whole, with its contents, and the stale "keep" stays
    // put at its edited version.
    EXPECT_EQ(Sandbox::TrashContent(), QStringList({"dir/", "dir/inner=i@10", "gone=g@10"}));
}

TEST_F(RemoteSideTest, OwnFilesKeepTheRulesOfWhoMayHaveWrittenThem) {
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    // The writer only appends into something the far side does not show yet. Commit makes
    // kvx_p.log appear with all 50000 lines.
    const std::unique_ptr<OwnFileWriter> writer = side->WriteOwnFile("kvx_p.log");
    QByteArray written;
    for (int i = 0; i < 50000; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + "\n";
        writer->Append(line);
        written += line;
    }
    EXPECT_FALSE(QFile::exists(box.Path("far/kvx_p.log")));  // not before the commit
    ASSERT_TRUE(writer->Commit());
    QFile far(box.Path("far/kvx_p.log"));
    ASSERT_TRUE(far.open(QIODevice::ReadOnly));
    EXPECT_EQ(far.readAll(), written);

    platform::LineFile file;
    ASSERT_TRUE(
        side->ReadOwnFile("kvx_p.log", 1 << 30, platform::LineFile::Writer::RunningUserOnly, file));
    int lines = 0;
    ASSERT_TRUE(file.ForEachLine([&lines](QByteArrayView, qint64) { ++lines; }));
    EXPECT_EQ(lines, 50000);
    EXPECT_EQ(file.ReadLine(7, 100), "line 1");
    QByteArray start;
    ASSERT_TRUE(side->ReadFileStart("kvx_p.log", 9, start));
    EXPECT_EQ(start, "line 0\nli");
    // A limit of 100 bytes is below the file's size, so the read is refused with EFBIG even with
    // the Anyone rule.
    EXPECT_EQ(side->ReadOwnFile("kvx_p.log", 100, platform::LineFile::Writer::Anyone, file).Error(),
              EFBIG);

    // Writable by others: anyone may have put a list of deletions there.
    ASSERT_EQ(::chmod(box.NativePath("far/kvx_p.log"), 0666), 0);
    EXPECT_EQ(
        side->ReadOwnFile("kvx_p.log", 1 << 30, platform::LineFile::Writer::RunningUserOnly, file)
            .Error(),
        EPERM);
    // The same file passes once the caller accepts any writer, so the mode alone decided the
    // EPERM.
    EXPECT_TRUE(side->ReadOwnFile("kvx_p.log", 1 << 30, platform::LineFile::Writer::Anyone, file));

    // After RemoveOwnFile the file is gone from disk, and reading it reports ENOENT rather than an
    // empty file.
    EXPECT_TRUE(side->RemoveOwnFile("kvx_p.log"));
    EXPECT_FALSE(QFile::exists(box.Path("far/kvx_p.log")));
    EXPECT_EQ(
        side->ReadOwnFile("kvx_p.log", 1 << 30, platform::LineFile::Writer::Anyone, file).Error(),
        ENOENT);
    // Flush must still succeed after the remove, so the connection is left in a good state.
    EXPECT_TRUE(side->Flush());
}

TEST_F(RemoteSideTest, AWriterThatGoesUncommittedLeavesNothing) {
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    {
        // The writer is destroyed at the end of this block without Commit.
        const std::unique_ptr<OwnFileWriter> writer = side->WriteOwnFile("kvx_p.log");
        writer->Append("half a log\n");
    }
    EXPECT_TRUE(side->Flush());  // answered after the drop
    // Nothing appears under the far root, neither the log nor a temporary file of it.
    EXPECT_TRUE(box.Describe("far").isEmpty());
}

TEST_F(RemoteSideTest, TheLockIsHeldForTheConnectionsLife) {
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    // Only the first connection gets the lock. A second agent on the same far root must be refused
    // while `side` lives.
    EXPECT_TRUE(side->TryLock());
    {
        AgentProcess second;
        const std::unique_ptr<RemoteSide> other = Connect(second);
        EXPECT_FALSE(other->TryLock());
    }
    // The far root is a folder inside the sandbox, not the top of a file system.
    EXPECT_FALSE(side->IsFileSystemTop());
    EXPECT_TRUE(side->Space().has_value());
    // RealPath joins the URL prefix passed to Connect with the far root's resolved path on disk.
    EXPECT_EQ(side->RealPath(), "ssh://far.example.org" + Far().RealPath());
    // A trailing slash on the URL still names the same place.
    EXPECT_TRUE(side->IsAt(QStringLiteral("ssh://far.example.org/far/")));
}

TEST_F(RemoteSideTest, NamesThatLeaveTheRootAreRefused) {
    // An empty folder name makes the node at the sandbox top, outside the far root the agent
    // serves.
    box.Make("", {Node("outside", "secret", 10)});
    box.Make("near", {Node("x", "x", 10)});
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    // A child name of ".." is refused with EINVAL when the child is opened, before any listing.
    EXPECT_EQ(side->Root().OpenChild("..")->Error(), EINVAL);
    std::optional<Result> trashed, copied;
    // The version is read locally, so it matches the file. The refusal can only come from the name
    // leaving the root.
    side->Trash(side->Root(), "../outside", Version::Of(Far().Status("../outside")), Into(trashed));
    // The near source "x" exists, so only the far name "../outside2" can make this copy fail.
    side->CopyNew(Transfer{true, side->Root(), "../outside2", near, "x"}, Into(copied));
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(trashed && copied);
    EXPECT_EQ(trashed->Error(), EINVAL);
    EXPECT_EQ(copied->Error(), EINVAL);
    // The file outside the root must still be there, nothing may be written beside it, and the
    // trash must stay empty.
    EXPECT_TRUE(QFile::exists(box.Path("outside")));
    EXPECT_FALSE(QFile::exists(box.Path("outside2")));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
}

// The tree that both folder copies take, with what they leave out.
std::vector<Node> CopiedTree() {
    // The tree holds a deep chain, a .tmp file the filter drops, "kept-out" that the skip rule
    // drops, a link, an empty folder and a folder "Z" that sorts before "a".
    return {Node("tree/a/b/deep", "deep", 10), Node("tree/a/skip.tmp", "tmp", 11),
            Node("tree/a/kept-out", "ko", 12), Node("tree/file", "f", 13),
            Node("tree/link", {}, 14, "file"), Node("tree/empty/"),
            Node("tree/Z/z", "z", 15)};
}

FolderCopy CopyRules() {
    FolderCopy how;
    // The filter keeps every name not ending in .tmp. Names it drops are reported back in the
    // left-out list.
    how.filter = [](const QByteArray& name, const platform::EntryStatus&) {
        return !name.endsWith(".tmp");
    };
    // Skip drops "kept-out" only directly inside folder "a" (the folder path relative to the
    // copied folder). Entries it drops are not in the left-out list, as the expected lists in the
    // copy tests show.
    how.skip = [](const QByteArrayList& folders, const QByteArray& name,
                  const platform::EntryStatus&) {
        return folders == QByteArrayList{"a"} && name == "kept-out";
    };
    return how;
}

// The expected result of a copy with CopyRules, sorted the way Describe sorts. skip.tmp, kept-out
// and the socket are all missing.
const QStringList kCopied = {"tree/",       "tree/Z/",        "tree/Z/z=z@15",
                             "tree/a/",     "tree/a/b/",      "tree/a/b/deep=deep@10",
                             "tree/empty/", "tree/file=f@13", "tree/link->file@14"};

// Returns the whole seconds of a folder's modification time, or -1 if stat fails, so a missing
// folder fails the comparison instead of crashing.
std::int64_t FolderTime(const QByteArray& path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

TEST_F(RemoteSideTest, CopiesAFolderInWithWhatItLeavesOut) {
    box.Make("near", CopiedTree());
    // A socket is an entry the copy cannot carry. It must come back in the left-out list as
    // "a/sock".
    ASSERT_TRUE(MakeSocket(box.Path("near/tree/a/sock")));
    // Folder times are set after their contents exist. Writing children into the copy would change
    // its folder times, so the copy must set them once the folders are filled.
    SetTime(box.Path("near/tree/a"), 40);
    SetTime(box.Path("near/tree"), 50);
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    std::optional<Result> result;
    std::vector<QByteArray> leftOut;
    side->CopyFolder(Inward(side->Root(), "tree", near), CopyRules(), Forever,
                     [&](const Result& r, std::vector<QByteArray> left) {
                         result = r;
                         leftOut = std::move(left);
                     });
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result) << *result;
    // Left-out paths are relative to the copied folder. They list the filtered .tmp file and the
    // socket, but not the skipped "kept-out".
    EXPECT_EQ(leftOut, std::vector<QByteArray>({"a/skip.tmp", "a/sock"}));
    EXPECT_EQ(box.Describe("far"), kCopied);
    // The times given as 40 and 50 are offsets from kBaseTime, so each copied folder must carry
    // the exact time set on its source.
    EXPECT_EQ(FolderTime(box.NativePath("far/tree/a")), kBaseTime + 40);
    EXPECT_EQ(FolderTime(box.NativePath("far/tree")), kBaseTime + 50);
    EXPECT_TRUE(box.Leftovers().isEmpty());
}

TEST_F(RemoteSideTest, CopiesAFolderOutFromTheListingAhead) {
    box.Make("far", CopiedTree());
    ASSERT_TRUE(MakeSocket(box.Path("far/tree/a/sock")));
    SetTime(box.Path("far/tree/a"), 40);
    SetTime(box.Path("far/tree"), 50);
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    std::vector<platform::DirEntry> entries;
    // Listing the root first means the copy starts from a RemoteSide that has already listed the
    // tree, and the following count starts after that.
    ASSERT_TRUE(side->Root().List(entries, {}));
    const int before = side->Connection().RoundTrips();
    std::optional<Result> result;
    std::vector<QByteArray> leftOut;
    side->CopyFolder(Outward(side->Root(), "tree", near), CopyRules(), Forever,
                     [&](const Result& r, std::vector<QByteArray> left) {
                         result = r;
                         leftOut = std::move(left);
                     });
    EXPECT_TRUE(side->Settle(Forever));
    // Fewer than its five folders: on a busy machine the listing may come in after a wait.
    EXPECT_LE(side->Connection().RoundTrips() - before, 3);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result) << *result;
    EXPECT_EQ(leftOut, std::vector<QByteArray>({"a/skip.tmp", "a/sock"}));
    EXPECT_EQ(box.Describe("near"), kCopied);
    EXPECT_EQ(FolderTime(box.NativePath("near/tree/a")), kBaseTime + 40);
    EXPECT_EQ(FolderTime(box.NativePath("near/tree")), kBaseTime + 50);
    EXPECT_TRUE(box.Leftovers().isEmpty());
}

struct CopyWay {
    const char* name;
    bool inward;
};
// Registers CopyWay for named cases. kCaseName at the instantiation below uses the `name` field
// for each case.
KALVEX_NAMED_CASE(CopyWay)

class FolderCopyWayTest : public RemoteSideTest, public testing::WithParamInterface<CopyWay> {
protected:
    // The side that holds the tree to copy: near for an inward copy, far for an outward one.
    const char* From() const { return GetParam().inward ? "near" : "far"; }
    // The side that receives the copy, always the opposite of From.
    const char* To() const { return GetParam().inward ? "far" : "near"; }
    // Builds a transfer in the direction of the current parameter, with the same name on both
    // sides.
    Transfer Way(const SideFolder& folder, const QByteArray& name, const Folder& local) const {
        return Transfer{GetParam().inward, folder, name, local, name};
    }
};

TEST_P(FolderCopyWayTest, OntoANameThatAppearedKeepsNothing) {
    box.Make(From(), CopiedTree());
    // The destination already has a folder "tree" with its own file, so the copy must fail without
    // touching it.
    box.Make(To(), {Node("tree/other", "o", 10)});
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    std::optional<Result> result;
    // The sentinel shows that the callback replaces the list. On failure it must hand over an
    // empty one.
    std::vector<QByteArray> leftOut{"sentinel"};
    side->CopyFolder(Way(side->Root(), "tree", near), CopyRules(), Forever,
                     [&](const Result& r, std::vector<QByteArray> left) {
                         result = r;
                         leftOut = std::move(left);
                     });
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Error(), EEXIST);
    EXPECT_TRUE(leftOut.empty());
    // The existing folder keeps only its own file. No part of the copied tree is merged into it.
    EXPECT_EQ(box.Describe(To()), QStringList({"tree/", "tree/other=o@10"}));
    EXPECT_TRUE(box.Leftovers().isEmpty());
}

TEST_P(FolderCopyWayTest, AStopRemovesThePartBuilt) {
    std::vector<Node> nodes;
    for (int i = 0; i < 50; ++i) {
        nodes.emplace_back(QStringLiteral("tree/f%1").arg(i), "x");
    }
    box.Make(From(), nodes);
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    int asked = 0;
    // The stop request answers no for its first twenty calls and yes from the twenty-first, so the
    // copy is stopped partway through its 50 files.
    const platform::StopRequest stop = [&asked] { return ++asked > 20; };
    std::optional<Result> result;
    // Empty rules mean nothing is filtered or skipped, so only the stop ends the copy early.
    side->CopyFolder(Way(side->Root(), "tree", near), {}, stop,
                     [&](const Result& r, std::vector<QByteArray>) { result = r; });
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Error(), ECANCELED);
    // After a stop nothing of the copy may remain at the destination, neither the folder nor any
    // of the files already copied.
    EXPECT_TRUE(box.Describe(To()).isEmpty()) << box.Describe(To()).join(u' ').toStdString();
}

// Runs each FolderCopyWayTest once per direction, named "inward" and "outward".
INSTANTIATE_TEST_SUITE_P(Ways, FolderCopyWayTest,
                         testing::Values(CopyWay{"inward", true}, CopyWay{"outward", false}),
                         kCaseName);

// A folder swapped for a link to elsewhere leads nowhere: the agent never follows one.
TEST_F(RemoteSideTest, AFolderThatIsALinkIsNotFollowed) {
    // The "secret" sits outside the far root, and "ln" inside the far root links to its folder.
    box.Make("", {Node("elsewhere/secret", "s", 10)});
    box.Make("far", {Node("ln", {}, 10, "../elsewhere")});
    box.Make("near", {Node("x", "x", 10)});
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    // Before the root is listed the far side says so once the folder is listed; after, at once.
    std::vector<platform::DirEntry> entries;
    // The listed error is the one returned by List on the child named through the link. The
    // entries must stay empty either way.
    const int listed = side->Root().OpenChild("ln")->List(entries, {}).Error();
    EXPECT_TRUE(listed == ELOOP || listed == ENOTDIR) << listed;
    EXPECT_TRUE(entries.empty());
    ASSERT_TRUE(side->Root().List(entries, {}));
    // Once the root listing shows "ln" as a link, OpenChild reports ELOOP without asking the far
    // side.
    EXPECT_EQ(side->Root().OpenChild("ln")->Error(), ELOOP);
    // Asked directly, past the listing: refused by the agent itself.
    AgentProcess other;
    // A second agent, driven directly through the wire client, goes past the RemoteSide's own
    // checks.
    wire::Client client(other.Fd(), other.Fd(), {});
    wire::Client::RootInfo info;
    QString error;
    // Greet must succeed on the far root before any call, and fills `info` and `error`.
    ASSERT_TRUE(client.Greet(box.NativePath("far"), info, error));
    const wire::Frame status =
        client.Call(wire::Op::Status, wire::Encoder().Bytes("ln").Bytes("secret").Data());
    // The first field of the answer is read as an error number, so zero would mean the status was
    // given.
    const int refused = static_cast<int>(wire::Decoder(status.payload).U32());
    EXPECT_TRUE(refused == ELOOP || refused == ENOTDIR) << refused;
    bool content = false;
    // The callback runs for each content frame sent before the answer. `content` stays false only
    // if no byte of "secret" is sent.
    const wire::Frame get =
        client.Call(wire::Op::Get, wire::Encoder().Bytes("ln").Bytes("secret").U8(0).U64(0).Data(),
                    [&content](const wire::Frame&) { content = true; });
    EXPECT_NE(wire::Decoder(get.payload).U32(), 0u);
    EXPECT_FALSE(content);
    std::optional<Result> copied;
    // The child is dereferenced because Transfer takes a SideFolder. The copy into the linked
    // folder must fail, and "elsewhere" keeps only its secret.
    side->CopyNew(Transfer{true, *side->Root().OpenChild("ln"), "x", near, "x"}, Into(copied));
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(copied.has_value());
    EXPECT_FALSE(*copied);
    EXPECT_EQ(box.Describe("elsewhere"), QStringList({"secret=s@10"}));
}

TEST_F(RemoteSideTest, SettleGivesUpSoonAfterAStopRequest) {
    box.Make("near", {Node("x", "x", 10)});
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    side->Root().IsOpen();
    // The paused agent reads nothing and answers nothing, so the copy below can never complete on
    // its own.
    agent.Pause();  // answers nothing from now on
    std::optional<Result> copied;
    side->CopyNew(Inward(side->Root(), "x", near), Into(copied));
    QElapsedTimer timer;
    timer.start();
    // The stop request turns true after 200 ms. Settle returns false and comes back within 500 ms,
    // so it checks the request while waiting.
    EXPECT_FALSE(side->Settle([&timer] { return timer.elapsed() > 200; }));
    EXPECT_LT(timer.elapsed(), 500);
    // The callback must not run when Settle gives up. The action stays pending.
    EXPECT_FALSE(copied.has_value());
    agent.Kill();
    // Once the agent is killed, the pending copy is failed, so Settle can finish and the callback
    // runs with a failure.
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(copied.has_value());
    EXPECT_FALSE(*copied);
}

// A stop while a large file is sent to a far side that takes nothing in gives up at once,
// rather than wait for the far side to read it.
TEST_F(RemoteSideTest, AStopWhileSendingToAStuckFarSideGivesUpAtOnce) {
    {
        QFile big(box.Path("near/big"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Sixty-four blocks of 1 MiB each make a 64 MiB file, too much for the paused agent to
        // take in.
        const QByteArray block(1 << 20, 'b');
        for (int i = 0; i < 64; ++i) {
            big.write(block);
        }
    }
    QElapsedTimer sinceStop;
    const std::unique_ptr<RemoteSide> side =
        Connect(agent, [&sinceStop] { return sinceStop.isValid(); });
    const Folder near = Near();
    side->Root().IsOpen();
    agent.Pause();
    // The stop is raised 300 ms after the copy starts. By then the send is blocked on a far side
    // that reads nothing.
    std::thread stopper([&sinceStop] {
        QThread::msleep(300);
        sinceStop.start();
    });
    std::optional<Result> copied;
    side->CopyNew(Inward(side->Root(), "big", near), Into(copied));
    side->Settle([&sinceStop] { return sinceStop.isValid(); });
    EXPECT_TRUE(sinceStop.isValid());
    // Settle and the send must both give up within 500 ms of the stop, and the copy reports
    // ECANCELED.
    EXPECT_LT(sinceStop.elapsed(), 500);
    stopper.join();
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->Error(), ECANCELED);
    agent.Kill();
}

// ssh killed in the middle of a large copy: every action waiting fails, nothing hangs, no
// half-written file stands under a real name, and the side says which host and why.
TEST_F(RemoteSideTest, ALostConnectionFailsEveryActionWaiting) {
    box.Make("near", {Node("small", "s", 10)});
    {
        QFile big(box.Path("near/big"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // resize makes a 64 MiB file without writing its blocks, enough to still be sending when
        // the agent is killed.
        ASSERT_TRUE(big.resize(qint64(64) << 20));
    }
    const std::unique_ptr<RemoteSide> side = Connect(agent);
    const Folder near = Near();
    side->Root().IsOpen();
    agent.Pause();
    std::vector<int> errors;
    // One callback for all four actions collects their error numbers, so the count shows that
    // every action reported exactly once.
    const Done note = [&errors](const Result& result) { errors.push_back(result.Error()); };
    side->CopyNew(Inward(side->Root(), "small", near), note);
    // The kill comes 300 ms in, while the big copy is being sent to the paused agent.
    std::thread killer([this] {
        QThread::msleep(300);
        agent.Kill();
    });
    QElapsedTimer timer;
    timer.start();
    side->CopyNew(Inward(side->Root(), "big", near), note);
    side->CopyNew(Outward(side->Root(), "small", near), note);
    // An empty version is passed, so this trash fails only because of the lost connection.
    side->Trash(side->Root(), "small", {}, note);
    EXPECT_TRUE(side->Settle(Forever));
    killer.join();
    // Five seconds bound the whole run, so the actions that fail are not left waiting on a dead
    // connection.
    EXPECT_LT(timer.elapsed(), 5000);
    ASSERT_EQ(errors.size(), 4u);
    for (const int error : errors) {
        // Depending on timing, the loss shows as a reset or as a broken pipe, and every action
        // carries one of the two.
        EXPECT_TRUE(error == ECONNRESET || error == EPIPE) << error;
    }
    EXPECT_TRUE(side->ConnectionError().contains(QString::fromLatin1(kHost)))
        << side->ConnectionError().toStdString();
    EXPECT_TRUE(side->ConnectionError().contains(u"lost"));
    // The section before '=' is the entry name. Anything left on the far root must carry a
    // temporary name.
    for (const QString& line : box.Describe("far")) {
        EXPECT_TRUE(platform::IsTempName(line.section(u'=', 0, 0).toUtf8())) << line.toStdString();
    }
    // What comes after fails at once too.
    std::optional<Result> later;
    // After the loss, a new action fails at once instead of being sent, and the lock can no longer
    // be taken.
    side->Trash(side->Root(), "small", {}, Into(later));
    EXPECT_TRUE(side->Settle(Forever));
    ASSERT_TRUE(later.has_value());
    EXPECT_FALSE(*later);
    EXPECT_FALSE(side->TryLock());
}

// The connection closed in the middle of a put: the agent ends and takes its temporary files
// and folders with it.
TEST_F(RemoteSideTest, TheAgentTidiesWhatItWasWritingWhenTheConnectionEnds) {
    // A bare wire client on the default agent, so the test can leave work half done and then close
    // the connection.
    wire::Client client(agent.Fd(), agent.Fd(), {});
    wire::Client::RootInfo info;
    QString error;
    ASSERT_TRUE(client.Greet(box.NativePath("far"), info, error));
    // A writer of an own file, with more than it keeps in memory.
    const quint32 writer = client.NewId();
    client.Tell(writer, wire::Op::OwnOpen, wire::Encoder().Bytes("kvx_p.log").Data());
    client.Tell(writer, wire::Op::OwnAppend,
                wire::Encoder().Bytes(QByteArray(3 << 20, 'l')).Data());
    // A folder copy in the making.
    wire::Encoder folder;
    folder.Bytes({}).Bytes(platform::NewTempName());
    wire::EncodeHead(folder, wire::EntryHead{platform::EntryKind::Folder, 0755, {}, {}});
    // The folder is put under a new temporary name, with a folder head of mode 0755. No answer is
    // awaited.
    client.Ask(wire::Op::PutFolder, folder.Data(), [](const wire::Frame&) {});
    wire::Encoder put;
    put.Bytes({}).Bytes("half").U8(0).U64(0);
    wire::EncodeHead(put, wire::EntryHead{platform::EntryKind::File, 0644, {}, {}});
    // The id Ask returns lets the data that follows go to the same put. Only 100000 bytes are
    // sent, so "half" is never finished.
    const quint32 id = client.Ask(wire::Op::Put, put.Data(), [](const wire::Frame&) {});
    client.Tell(id, wire::Op::PutData, wire::Encoder().Bytes(QByteArray(100000, 'x')).Data());
    // The test waits until three entries appear on the far side, so each piece of work has reached
    // the disk before the close. It fails after five seconds.
    ASSERT_TRUE(
        client.WaitUntil([this] { return box.Describe("far").size() == 3; },
                         [deadline = QDeadlineTimer(5000)] { return deadline.hasExpired(); }))
        << box.Describe("far").join(u' ').toStdString();
    // Closing the socket must make the agent exit with status 0, and the far root must then be
    // empty.
    EXPECT_EQ(agent.CloseAndWait(), 0);
    EXPECT_TRUE(box.Describe("far").isEmpty()) << box.Describe("far").join(u' ').toStdString();
}

}  // namespace
}  // namespace kalvex::test
