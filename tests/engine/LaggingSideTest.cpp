// A side that answers its actions later than they are asked, as one on another machine does:
// the run must report, list and leave exactly what it does with sides that answer at once.
#include "SyncFixture.h"

#include "engine/LocalSide.h"
#include "engine/ProfileRun.h"

#include <sys/stat.h>

#include <deque>

namespace kalvex::test {
namespace {

// The local side, whose actions are carried out when asked but answered only a few actions
// later, or when the run settles the side.
class LaggingSide final : public Side {
public:
    // Counts in `answeredLate` the answers given after a later action was asked.
    LaggingSide(const QString& directory, int& answeredLate)
        : m_side(ProfileRun::OpenSide(directory)), m_answeredLate(answeredLate) {}
    ~LaggingSide() override { m_answers.clear(); }  // a side that goes owes nothing more

    const SideFolder& Root() const override { return m_side->Root(); }
    QByteArray RealPath() const override { return m_side->RealPath(); }
    // Taken for a side of another machine, so that the run asks it as it would ask one.
    bool IsLocal() const override { return false; }
    bool Contains(const Side& other) const override { return m_side->Contains(other); }
    bool IsAt(const QString& directory) const override { return m_side->IsAt(directory); }
    bool TryLock() override { return m_side->TryLock(); }
    bool FoldsLetterCase(platform::Folder::Probe probe) override {
        return m_side->FoldsLetterCase(probe);
    }
    bool IsFileSystemTop() const override { return m_side->IsFileSystemTop(); }
    std::optional<platform::SpaceInfo> Space() const override { return m_side->Space(); }
    int CountSubFolders() const override { return m_side->CountSubFolders(); }
    bool AnyName(const std::function<bool(QByteArrayView)>& wanted) const override {
        return m_side->AnyName(wanted);
    }
    platform::Result ReadOwnFile(const QByteArray& name, qint64 maxSize,
                                 platform::LineFile::Writer writer,
                                 platform::LineFile& file) const override {
        return m_side->ReadOwnFile(name, maxSize, writer, file);
    }
    bool ReadFileStart(const QByteArray& name, qsizetype size, QByteArray& start) const override {
        return m_side->ReadFileStart(name, size, start);
    }
    std::unique_ptr<OwnFileWriter> WriteOwnFile(const QByteArray& name) override {
        return m_side->WriteOwnFile(name);
    }
    platform::Result RemoveOwnFile(const QByteArray& name) override {
        return m_side->RemoveOwnFile(name);
    }

    void CopyNew(const Transfer& transfer, Done done) override {
        m_side->CopyNew(transfer, Later(std::move(done)));
    }
    void Replace(const Transfer& transfer, platform::Version listed, Done done) override {
        m_side->Replace(transfer, listed, Later(std::move(done)));
    }
    void CopyFolder(const Transfer& transfer, const FolderCopy& how,
                    const platform::StopRequest& stopRequested, FolderDone done) override {
        m_side->CopyFolder(transfer, how, stopRequested,
                           [this, done = std::move(done)](const platform::Result& result,
                                                          std::vector<QByteArray> leftOut) {
                               Owe([=] { done(result, leftOut); });
                           });
    }
    void Trash(const SideFolder& folder, const QByteArray& name, platform::Version listed,
               Done done) override {
        m_side->Trash(folder, name, listed, Later(std::move(done)));
    }
    void Absent(const SideFolder& folder, const QByteArray& name, Done done) override {
        m_side->Absent(folder, name, Later(std::move(done)));
    }
    void TrashLeftover(const SideFolder& folder, const QByteArray& name) override {
        m_side->TrashLeftover(folder, name);
    }
    bool Settle(const platform::StopRequest&) override {
        AnswerOldest(0);
        return true;
    }
    void Wrote(const SideFolder& folder) override { m_side->Wrote(folder); }
    platform::Result Flush() override { return m_side->Flush(); }

private:
    static constexpr std::size_t kLag = 3;

    Done Later(Done done) {
        return [this, done = std::move(done)](const platform::Result& result) {
            Owe([=] { done(result); });
        };
    }
    void Owe(std::function<void()> answer) {
        m_answers.push_back(std::move(answer));
        AnswerOldest(kLag);
    }
    // Answers the oldest actions until `keep` are left.
    void AnswerOldest(std::size_t keep) {
        while (m_answers.size() > keep) {
            const std::function<void()> answer = std::move(m_answers.front());
            m_answers.pop_front();
            m_answeredLate += keep > 0 ? 1 : 0;
            answer();
        }
    }

    std::unique_ptr<Side> m_side;
    int& m_answeredLate;
    std::deque<std::function<void()>> m_answers;
};

struct Outcome {
    QStringList rows;
    QStringList messages;
    QByteArrayList log;
    QStringList a;
    QStringList b;
    int answeredLate = 0;
};

class LaggingSideTest : public SyncFixture, public testing::WithParamInterface<QString> {
protected:
    // Folders `a` and `b` with something of every kind to do, the log of an earlier run, and
    // a read-only file whose replacement fails.
    void MakePair(const QString& a, const QString& b) const {
        box.Make(a, {{"new-in-a", "1", 10},
                     {"both", "newer a", 100},
                     {"older-a", "old", 0},
                     {"gone-from-b", "x", 0},
                     {"locked", "newer a", 100},
                     {"da/"},
                     {"da/x", "1", 5},
                     {"da/sub/"},
                     {"da/sub/y", "2", 5},
                     {"dboth/"},
                     {"dboth/deep-new-a", "3", 7},
                     {"dboth/gone", "4", 0},
                     {"dgone/"},
                     {"dgone/z", "5", 0},
                     {"z-last-a", "6", 9}});
        box.Make(b, {{"new-in-b", "2", 20},
                     {"both", "old b", 0},
                     {"older-a", "new", 200},
                     {"locked", "old b", 0},
                     {"db/"},
                     {"db/w", "7", 5},
                     {"dboth/"},
                     {"dboth/deep-new-b", "8", 7},
                     {"z-last-b", "9", 9}});
        ASSERT_EQ(::chmod(box.NativePath(b + "/locked").constData(), 0444), 0);
        QFile log(box.Path(a + "/kvx_proj.log"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        ASSERT_TRUE(log.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        log.write(
            "both\r\nolder-a\r\ngone-from-b\r\nlocked\r\ndboth\r\ndboth\\gone\r\n"
            "dgone\r\ndgone\\z\r\n");
    }
    Outcome Run(const QString& a, const QString& b, const QString& lagging) {
        RecordingFrontend recording;
        recording.profiles = {Profile{true, QStringLiteral("Test"), box.Path(a), box.Path(b)}};
        int answeredLate = 0;
        ProfileRun run(
            recording, RunMode::Synchronize, [] { return false; },
            [&](const QString& directory) -> std::unique_ptr<Side> {
                const bool lags = lagging.contains(directory == box.Path(a) ? 'A' : 'B');
                if (!lags) {
                    return ProfileRun::OpenSide(directory);
                }
                return std::make_unique<LaggingSide>(directory, answeredLate);
            });
        EXPECT_TRUE(run.Run(recording.profiles[0]));
        return {recording.rows,           recording.messages,       LogOf(a),
                Without(box.Describe(a)), Without(box.Describe(b)), answeredLate};
    }
    // The paths that the log in `a` lists, sorted: the second pass may list what its actions
    // wrote once they answer, so in another order.
    QByteArrayList LogOf(const QString& a) const {
        QFile file(box.Path(a + "/kvx_proj.log"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArrayList lines = file.readAll().split('\n');
        lines.removeIf([](const QByteArray& line) { return line.startsWith('\\'); });
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_P(LaggingSideTest, ReportsListsAndLeavesWhatAnAtOnceSideDoes) {
    MakePair("A", "B");
    MakePair("C", "D");
    const Outcome atOnce = Run("C", "D", {});
    // The run did fail somewhere and did act on every kind, or the comparison proves little.
    ASSERT_TRUE(atOnce.messages.join('\n').contains("Failed to copy: locked"));
    ASSERT_GE(atOnce.rows.size(), 10);

    const Outcome lagging = Run("A", "B", GetParam());
    EXPECT_GT(lagging.answeredLate, 0);
    EXPECT_EQ(lagging.rows, atOnce.rows);
    EXPECT_EQ(lagging.messages, atOnce.messages);
    EXPECT_EQ(lagging.a, atOnce.a);
    EXPECT_EQ(lagging.b, atOnce.b);
    EXPECT_EQ(lagging.log, atOnce.log);
    EXPECT_TRUE(atOnce.log.contains("dboth\\deep-new-b\r"));
}

INSTANTIATE_TEST_SUITE_P(Sides, LaggingSideTest,
                         testing::Values(QStringLiteral("A"), QStringLiteral("B"),
                                         QStringLiteral("AB")),
                         [](const testing::TestParamInfo<QString>& info) {
                             return info.param.toStdString();
                         });

}  // namespace
}  // namespace kalvex::test
