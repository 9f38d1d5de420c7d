// The protocol between a run and the agent on the far machine: the agent is the real
// kalvex-sync --serve, over a socket pair; the peers that misbehave are played by the test.
#include "AgentProcess.h"
#include "Sandbox.h"
#include "TestEnvironment.h"

#include "platform/Folder.h"
#include "wire/Client.h"
#include "wire/Codec.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace kalvex::test {
namespace {

using wire::Client;
using wire::Decoder;
using wire::Encoder;
using wire::Op;

// The names of a level's entries, each with a mark for a folder.
QStringList Names(const std::vector<platform::DirEntry>& entries) {
    QStringList names;
    for (const platform::DirEntry& entry : entries) {
        names << QString::fromUtf8(entry.name) + (entry.status.kind == platform::EntryKind::Folder
                                                      ? QStringLiteral("/")
                                                      : QString());
    }
    return names;
}

// Every folder below `root` in the order of the walk, each with its entries as listed here.
void WalkLocal(const platform::Folder& folder, const QByteArray& path,
               std::vector<std::pair<QByteArray, QStringList>>& levels) {
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(folder.List(entries));
    levels.emplace_back(path, Names(entries));
    for (const platform::DirEntry& entry : entries) {
        if (entry.status.kind == platform::EntryKind::Folder) {
            WalkLocal(folder.OpenChild(entry.name), wire::JoinPath(path, entry.name), levels);
        }
    }
}

class ClientTest : public testing::Test {
protected:
    // A tree of `folders` folders in two levels, each with `files` files of long names.
    void MakeTree(int folders, int files) {
        std::vector<Node> nodes;
        for (int f = 0; f < folders; ++f) {
            // Names that sort apart from their numbers: the walk goes by name, not by number.
            const QString folder = QStringLiteral("d%1/").arg((f * 37) % folders);
            nodes.emplace_back(folder);
            if (f % 3 == 0) {
                nodes.emplace_back(folder + QStringLiteral("Inner/"));
                nodes.emplace_back(folder + QStringLiteral("Inner/x"), "x");
            }
            for (int i = 0; i < files; ++i) {
                nodes.emplace_back(
                    folder + QStringLiteral("file-with-a-rather-long-name-%1").arg(i), "c");
            }
        }
        box.Make("far", nodes);
    }

    bool Greet(Client& client, Client::RootInfo& info) {
        QString error;
        const bool greeted = client.Greet(box.NativePath("far"), info, error);
        EXPECT_TRUE(greeted) << error.toStdString();
        return greeted;
    }

    Sandbox box;
    AgentProcess agent;
};

TEST_F(ClientTest, ListsTheTreeAheadInWalkOrderWithinItsCredit) {
    MakeTree(60, 40);
    const platform::Folder far = platform::Folder::Open(box.NativePath("far"));
    std::vector<std::pair<QByteArray, QStringList>> expected;
    WalkLocal(far, {}, expected);
    ASSERT_GT(expected.size(), 60u);

    constexpr qint64 kCredit = 16 << 10;  // far less than the listing's size
    Client client(agent.Fd(), agent.Fd(), {}, kCredit);
    Client::RootInfo info;
    ASSERT_TRUE(Greet(client, info));
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(info.realPath, far.RealPath());
    client.ListAhead();

    // While nothing is taken, the agent stops at its credit (plus the one level it had
    // started on).
    for (int i = 0; i < 20; ++i) {
        client.Pump(10);
    }
    EXPECT_GT(client.AheadBytes(), 0);
    EXPECT_LT(client.AheadBytes(), kCredit + 4096);

    for (const auto& [path, names] : expected) {
        const wire::Level level = client.TakeLevel(path);
        EXPECT_EQ(level.error, 0) << path.toStdString();
        EXPECT_EQ(Names(level.entries), names) << path.toStdString();
        EXPECT_LT(client.AheadBytes(), kCredit + 4096);
    }
    // The listing comes to its end.
    const QDeadlineTimer deadline(10000);
    EXPECT_TRUE(client.WaitUntil([&client] { return !client.Busy(); },
                                 [&deadline] { return deadline.hasExpired(); }));
}

TEST_F(ClientTest, DropsLevelsTheWalkPassesOverAndListsOthersDirectly) {
    MakeTree(12, 2);
    Client client(agent.Fd(), agent.Fd(), {});
    Client::RootInfo info;
    ASSERT_TRUE(Greet(client, info));
    client.ListAhead();
    EXPECT_EQ(client.TakeLevel({}).entries.size(), 12u);
    // The walk skips d0 and its sub-folder: both are dropped on the way to d1.
    EXPECT_EQ(Names(client.TakeLevel("d1").entries),
              QStringList({"file-with-a-rather-long-name-0", "file-with-a-rather-long-name-1"}));
    // Asked again, out of order: listed by a request of its own, with the same answer.
    EXPECT_EQ(Names(client.TakeLevel("d0").entries),
              QStringList(
                  {"file-with-a-rather-long-name-0", "file-with-a-rather-long-name-1", "Inner/"}));
    EXPECT_EQ(Names(client.TakeLevel("d0/Inner").entries), QStringList({"x"}));
    EXPECT_EQ(client.TakeLevel("d9/missing").error, ENOENT);
}

struct PathCase {
    const char* name;
    QByteArray path;
    QByteArray entry;
};
KALVEX_NAMED_CASE(PathCase)

class RefusedPathTest : public ClientTest, public testing::WithParamInterface<PathCase> {};

// Nothing outside the root is ever reached, whatever a client asks for.
TEST_P(RefusedPathTest, IsRefusedWithEinval) {
    box.Make("far", {Node("inside")});
    box.Make("", {Node("outside", "secret")});
    Client client(agent.Fd(), agent.Fd(), {});
    Client::RootInfo info;
    ASSERT_TRUE(Greet(client, info));
    const wire::Frame status =
        client.Call(Op::Status, Encoder().Bytes(GetParam().path).Bytes(GetParam().entry).Data());
    EXPECT_EQ(Decoder(status.payload).U32(), quint32(EINVAL));
    std::optional<int> got;
    const wire::Frame get = client.Call(
        Op::Get, Encoder().Bytes(GetParam().path).Bytes(GetParam().entry).U8(0).U64(0).Data(),
        [&got](const wire::Frame& frame) { got = int(frame.op); });
    EXPECT_EQ(Decoder(get.payload).U32(), quint32(EINVAL));
    EXPECT_FALSE(got.has_value()) << "a frame of content came";
}

INSTANTIATE_TEST_SUITE_P(Paths, RefusedPathTest,
                         testing::Values(PathCase{"dot_dot_name", "", "../outside"},
                                         PathCase{"dot_dot_folder", "..", "outside"},
                                         PathCase{"dot_dot_inside_path", "a/../..", "outside"},
                                         PathCase{"dot_name", "", "."},
                                         PathCase{"empty_component", "a//b", "x"},
                                         PathCase{"slash_in_name", "", "x/../../outside"},
                                         PathCase{"absolute_path", "/etc", "passwd"},
                                         PathCase{"nul_in_name", "", QByteArray("inside\0x", 8)}),
                         kCaseName);

TEST_F(ClientTest, ExpandsTheHomeOfTheFarUser) {
    const QByteArray home = qgetenv("HOME");
    Sandbox homeBox;  // inside the private home, which the agent has for its own
    const QByteArray relative = homeBox.NativePath().mid(home.size() + 1);
    Client client(agent.Fd(), agent.Fd(), {});
    Client::RootInfo info;
    QString error;
    ASSERT_TRUE(client.Greet("~/" + relative, info, error)) << error.toStdString();
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(info.realPath, platform::Folder::Open(homeBox.NativePath()).RealPath());
}

TEST_F(ClientTest, ARelativeRootIsRefused) {
    Client client(agent.Fd(), agent.Fd(), {});
    Client::RootInfo info;
    QString error;
    ASSERT_TRUE(client.Greet("far", info, error));
    EXPECT_EQ(info.error, EINVAL);
    const wire::Frame status =
        client.Call(Op::Status, Encoder().Bytes(QByteArray()).Bytes("x").Data());
    EXPECT_EQ(Decoder(status.payload).U32(), quint32(EINVAL));
}

TEST_F(ClientTest, AMissingRootIsAnsweredWithItsErrno) {
    Client client(agent.Fd(), agent.Fd(), {});
    Client::RootInfo info;
    QString error;
    ASSERT_TRUE(client.Greet(box.NativePath("no/such"), info, error));
    EXPECT_EQ(info.error, ENOENT);
}

// A peer played by the test on the other end of a socket pair.
class FakePeer {
public:
    FakePeer() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds), 0); }
    ~FakePeer() {
        ::close(m_fds[0]);
        HangUp();
    }
    void HangUp() {
        if (m_fds[1] >= 0) {
            ::close(m_fds[1]);
            m_fds[1] = -1;
        }
    }
    int Near() const { return m_fds[0]; }
    void Say(const QByteArray& bytes) const {
        ASSERT_EQ(::write(m_fds[1], bytes.constData(), bytes.size()), bytes.size());
    }

private:
    int m_fds[2] = {-1, -1};
};

TEST(HelloTest, AnotherMajorVersionNamesBothAndWhatToInstall) {
    FakePeer peer;
    wire::Hello theirs;
    theirs.major = 2;
    theirs.minor = 3;
    theirs.payload = Encoder().U32(0).Bytes("/x").U8(0).U8(0).U8(0).Take();
    peer.Say(wire::EncodeHello(theirs));
    Client client(peer.Near(), peer.Near(), {});
    Client::RootInfo info;
    QString error;
    EXPECT_FALSE(client.Greet("/x", info, error));
    EXPECT_TRUE(error.contains(u"2.3")) << error.toStdString();
    EXPECT_TRUE(error.contains(u"1.0")) << error.toStdString();
    EXPECT_TRUE(error.contains(u"install the matching kalvex-sync")) << error.toStdString();
}

TEST(HelloTest, ANewerMinorVersionSpeaksTheLowerOne) {
    FakePeer peer;
    wire::Hello theirs;
    theirs.minor = 7;
    theirs.payload = Encoder().U32(0).Bytes("/x").U8(0).U8(0).U8(0).Take();
    peer.Say(wire::EncodeHello(theirs));
    Client client(peer.Near(), peer.Near(), {});
    Client::RootInfo info;
    QString error;
    EXPECT_TRUE(client.Greet("/x", info, error)) << error.toStdString();
    EXPECT_EQ(client.Minor(), wire::kMinor);
}

// A login shell that prints a banner on standard output, then stays silent: the client must
// say so at once, not wait for the rest of a greeting.
TEST(HelloTest, TextBeforeTheGreetingFailsAtOnceWithTheText) {
    FakePeer peer;
    peer.Say("Welcome to far.example.org!\nLast login: today\n");
    Client client(peer.Near(), peer.Near(), {});
    Client::RootInfo info;
    QString error;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.Greet("/x", info, error));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(error.contains(u"Welcome to far.example.org!")) << error.toStdString();
    EXPECT_TRUE(error.contains(u"login")) << error.toStdString();
}

TEST(HelloTest, AConnectionThatEndsSaysWhatTheTransportSaid) {
    FakePeer peer;
    peer.Say(QByteArray("\x7fKAL", 4));  // the start of a greeting, then the end
    peer.HangUp();
    Client client(peer.Near(), peer.Near(), [] {
        return QStringLiteral("ssh: connect to host far port 22: Connection refused");
    });
    Client::RootInfo info;
    QString error;
    EXPECT_FALSE(client.Greet("/x", info, error));
    EXPECT_TRUE(error.contains(u"Connection refused")) << error.toStdString();
}

}  // namespace
}  // namespace kalvex::test
