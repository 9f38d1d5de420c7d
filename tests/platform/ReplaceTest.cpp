// Replacing a file keeps the version it replaces in the trash, or does not replace it, and
// never replaces a version other than the one listed; a folder copy stops when asked to.
#include "platform/FileOps.h"
#include "platform/FileSystemAbilities.h"
#include "platform/Folder.h"

#include "Faults.h"
#include "Sandbox.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// While set, renameat2 refuses to exchange names, as FUSE file systems and NFS do.
std::atomic<bool> g_noExchange = false;
// Called once after the next exchange of two names, then dropped.
std::function<void()> g_afterExchange;
}  // namespace

// Because this definition lives in the test program, renameat2 calls made by ReplaceEntry land
// here rather than in the C library.
extern "C" int renameat2(int oldDir, const char* oldName, int newDir, const char* newName,
                         unsigned int flags) {
    using Real = int (*)(int, const char*, int, const char*, unsigned int);
    // RTLD_NEXT finds the next definition in lookup order, which is the library's own. The static
    // local means it is looked up only once.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "renameat2"));
    // Only requests that carry RENAME_EXCHANGE are refused, so the same tests also cover the path
    // ReplaceEntry takes without an exchange, while plain renames still go through.
    if (g_noExchange && (flags & RENAME_EXCHANGE) != 0) {
        errno = EINVAL;
        return -1;
    }
    const int result = real(oldDir, oldName, newDir, newName, flags);
    if (result == 0 && (flags & RENAME_EXCHANGE) != 0 && g_afterExchange) {
        // The hook is cleared before it is called, so an exchange made from inside the hook cannot
        // run it a second time.
        std::exchange(g_afterExchange, nullptr)();
    }
    return result;
}

namespace kalvex::platform {
namespace {

using test::Sandbox;

QByteArray Content(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as "(none)", so a missing file fails the comparison
    // instead of ending the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

QByteArray TrashInfoOf(const QString& name) {
    return Content(test::PrivateHome::Path() + "/.local/share/Trash/info/" + name + ".trashinfo");
}

// Points the home trash into the folder `dataHome` for the life of the object.
class DataHome {
public:
    // The destructor writes back the value saved here, so the override lasts exactly as long as
    // the object.
    explicit DataHome(const QByteArray& dataHome) : m_saved(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", dataHome);
    }
    ~DataHome() { qputenv("XDG_DATA_HOME", m_saved); }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    QByteArray m_saved;
};

struct ReplaceCase {
    const char* name;
    bool exchange;  // whether the file system can exchange two names
};
KALVEX_NAMED_CASE(ReplaceCase)

class ReplaceTest : public testing::TestWithParam<ReplaceCase> {
protected:
    void SetUp() override {
        Sandbox::EmptyTrash();
        SimulateLimits({});  // forgets file systems found without an exchange before
        g_noExchange = !GetParam().exchange;
        // The source is given time 40 and later mode 0640, so the test can check both carried over
        // to the replaced file.
        box.Make("from", {{"f.txt", "new content", 40}});
        box.Make("to", {{"f.txt", "old", 0}});
        ::chmod(box.NativePath("from/f.txt").constData(), 0640);
        from = Folder::Open(box.NativePath("from"));
        to = Folder::Open(box.NativePath("to"));
    }
    void TearDown() override {
        // Clearing the flag here keeps the refusal of exchanges from reaching tests in other
        // suites.
        g_noExchange = false;
        Sandbox::EmptyTrash();
    }
    QStringList Leftovers() const { return box.Leftovers(); }

    Sandbox box;
    Folder from;
    Folder to;
};

TEST_P(ReplaceTest, KeepsTimeAndBitsAndTheReplacedVersionGoesToTheTrashUnderItsOwnName) {
    // Version::Of records the target as it stands just before the call, so no change is expected
    // in between.
    const Result replaced =
        ReplaceEntry(from, "f.txt", to, "f.txt", Version::Of(to.Status("f.txt")));
    ASSERT_TRUE(replaced) << replaced;
    EXPECT_EQ(box.Describe("to"), QStringList{"f.txt=new content@40"});
    struct stat st;
    ASSERT_EQ(::lstat(box.NativePath("to/f.txt").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Sandbox::TrashContent(), QStringList{"f.txt=old@0"});
    const QByteArray info = TrashInfoOf("f.txt");
    // In the home trash, Path holds the absolute path of the replaced file.
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(box.Path("to/f.txt")) +
                                "\nDeletionDate="))
        << info.constData();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(u' ').toStdString();
}

TEST_P(ReplaceTest, WithoutATrashNothingIsReplaced) {
    // With XDG_DATA_HOME pointing at home, the trash would be home/Trash, and a regular file under
    // that name stops it being made.
    box.Make("home", {{"Trash", "not a folder"}});
    const std::uint64_t inode = to.Status("f.txt").inode;
    const Result replaced = [&] {
        // The override lives only inside the lambda, so the checks that follow and TearDown's
        // EmptyTrash see the usual home.
        const DataHome home(box.NativePath("home"));
        return ReplaceEntry(from, "f.txt", to, "f.txt", Version::Of(to.Status("f.txt")));
    }();
    EXPECT_FALSE(replaced);
    EXPECT_EQ(replaced.Error(), ENOTDIR);
    // The old version itself, not a copy of it.
    EXPECT_EQ(box.Describe("to"), QStringList{"f.txt=old@0"});
    // The same inode shows that the old file stayed put, rather than being moved away and brought
    // back.
    EXPECT_EQ(to.Status("f.txt").inode, inode);
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(u' ').toStdString();
}

TEST_P(ReplaceTest, TrashOnAFullFileSystemLeavesTheOldVersionInPlace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a file system";
    }
    box.Make("disk", {});
    const test::SmallFileSystem disk(box.Path("disk"), 1 << 20);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // The home folder is on that file system too, and so is its trash.
    box.Make("disk", {{"share/"}, {"to/"}, {"to/f.txt", "old", 0}});
    const Folder onDisk = Folder::Open(box.NativePath("disk/to"));
    const std::uint64_t inode = onDisk.Status("f.txt").inode;
    disk.Fill();
    // One page is left: the new version takes it, and nothing is left for the trash.
    QFile filler(box.Path("disk/filler"));
    // Shrinking the filler by one page frees exactly one page on the full file system.
    ASSERT_TRUE(filler.resize(filler.size() - ::sysconf(_SC_PAGESIZE)));
    const Result replaced = [&] {
        const DataHome home(box.NativePath("disk/share"));
        return ReplaceEntry(from, "f.txt", onDisk, "f.txt", Version::Of(onDisk.Status("f.txt")));
    }();
    EXPECT_FALSE(replaced);
    EXPECT_EQ(replaced.Error(), ENOSPC);
    EXPECT_EQ(box.Describe("disk/to"), QStringList{"f.txt=old@0"});
    EXPECT_EQ(onDisk.Status("f.txt").inode, inode);
    EXPECT_TRUE(box.Leftovers("disk").isEmpty()) << box.Leftovers("disk").join(u' ').toStdString();
    // No info file of a version the trash did not take.
    EXPECT_EQ(box.Describe("disk/share/Trash"), (QStringList{"files/", "info/"}));
}

TEST_P(ReplaceTest, OutOfDescriptorsAtAnyStepTheOldVersionStaysOrIsInTheTrash) {
    int replacedCount = 0;
    int refusedCount = 0;
    // From no descriptor left to enough for every step: each step runs out in turn.
    for (int left = 0; left <= 8; ++left) {
        SCOPED_TRACE(left);
        Sandbox::EmptyTrash();
        // A different old content in each run ties the trash check to this run's version and no
        // earlier one.
        const QByteArray old = "old " + QByteArray::number(left);
        box.Make("to", {{"f.txt", old, 0}});
        const Result replaced = [&] {
            const test::DescriptorsLeft limit(left);
            return ReplaceEntry(from, "f.txt", to, "f.txt", Version::Of(to.Status("f.txt")));
        }();
        if (replaced) {
            ++replacedCount;
            EXPECT_EQ(box.Describe("to"), QStringList{"f.txt=new content@40"});
            EXPECT_EQ(Sandbox::TrashContent(), QStringList{"f.txt=" + old + "@0"});
        } else {
            ++refusedCount;
            EXPECT_EQ(replaced.Error(), EMFILE);
            EXPECT_EQ(box.Describe("to"), QStringList{"f.txt=" + old + "@0"});
            EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
        }
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(u' ').toStdString();
    }
    // Both outcomes must occur, so the range of limits really spans from failure to success.
    EXPECT_GT(replacedCount, 0);
    EXPECT_GT(refusedCount, 0);
}

// How the user saves the file the moment the new version took its name: as editors save,
// written beside it and renamed over it, or written in place.
struct SaveCase {
    const char* name;
    bool inPlace;
};
KALVEX_NAMED_CASE(SaveCase)

class ReplaceSavedMeanwhile : public testing::TestWithParam<SaveCase> {};

TEST_P(ReplaceSavedMeanwhile, VersionSavedAfterTheExchangeKeepsTheNameAndNothingIsLost) {
    Sandbox::EmptyTrash();
    SimulateLimits({});
    const Sandbox box;
    box.Make("from", {{"f.txt", "new content", 40}});
    box.Make("to", {{"f.txt", "old", 0}});
    // No trash can be made here, so the old version cannot reach it.
    box.Make("home", {{"Trash", "not a folder"}});
    const Folder from = Folder::Open(box.NativePath("from"));
    const Folder to = Folder::Open(box.NativePath("to"));
    // The hook runs right after the exchange, at the moment the new version has taken the name
    // f.txt.
    g_afterExchange = [&box] {
        if (GetParam().inPlace) {
            // Writing in place goes through the name, which now leads to the new version, so this
            // overwrites that file.
            QFile file(box.Path("to/f.txt"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("saved");
            file.close();
            test::SetTime(box.Path("to/f.txt"), 90);
            return;
        }
        // The saved file is written under another name and renamed over f.txt, so f.txt becomes a
        // third file.
        box.Make("to", {{"f.txt.save", "saved", 90}});
        ::rename(box.NativePath("to/f.txt.save").constData(),
                 box.NativePath("to/f.txt").constData());
    };
    const Result replaced = [&] {
        const DataHome home(box.NativePath("home"));
        return ReplaceEntry(from, "f.txt", to, "f.txt", Version::Of(to.Status("f.txt")));
    }();
    // The hook is dropped even if it never fired, so it cannot run in a later test.
    g_afterExchange = nullptr;
    EXPECT_FALSE(replaced);
    // The old version waits under a temporary name for the next run to trash it.
    const QStringList leftovers = box.Leftovers("to");
    // Exactly one leftover is expected: the old version under its temporary name.
    ASSERT_EQ(leftovers.size(), 1);
    const QString old = QFileInfo(leftovers.front()).fileName();
    EXPECT_EQ(box.Describe("to"), (QStringList{old + "=old@0", "f.txt=saved@90"}));
}

INSTANTIATE_TEST_SUITE_P(Table, ReplaceSavedMeanwhile,
                         testing::Values(SaveCase{"renamed_over", false},
                                         SaveCase{"written_in_place", true}),
                         test::kCaseName);

// The target folder reached through a second mount of the sandbox's file system: the same
// device as the home trash, yet no rename reaches it.
class BindMountReplaceTest : public ReplaceTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, so from, to and the exchange flag are ready even when the
        // test is then skipped.
        ReplaceTest::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to mount";
        }
        box.Make("real", {{"to/"}, {"to/f.txt", "old", 0}});
        box.Make("bound", {});
        // The real folder is mounted a second time at bound, on the same device but reached
        // through another mount.
        bind = std::make_unique<test::BindMount>(box.Path("real"), box.Path("bound"));
        if (!bind->Mounted()) {
            GTEST_SKIP() << "cannot bind mount here";
        }
        bound = Folder::Open(box.NativePath("bound/to"));
    }
    void TearDown() override {
        // The folder is closed before the bind mount is removed, so nothing under the mount stays
        // open while it goes.
        bound = Folder();
        bind.reset();
        ReplaceTest::TearDown();
    }
    Result Replace() const {
        return ReplaceEntry(from, "f.txt", bound, "f.txt", Version::Of(bound.Status("f.txt")));
    }

    std::unique_ptr<test::BindMount> bind;
    Folder bound;
};

TEST_P(BindMountReplaceTest, OldVersionGoesToTheTrashAtTheTopOfItsMount) {
    const Result replaced = Replace();
    ASSERT_TRUE(replaced) << replaced;
    EXPECT_EQ(box.Describe("bound/to"), QStringList{"f.txt=new content@40"});
    // Running as root makes the trash at the top of the mount .Trash-0.
    EXPECT_EQ(box.Describe("bound/.Trash-0/files"), QStringList{"f.txt=old@0"});
    // In a trash at the top of a mount, Path is relative to that top.
    EXPECT_TRUE(Content(box.Path("bound/.Trash-0/info/f.txt.trashinfo"))
                    .startsWith("[Trash Info]\nPath=to/f.txt\n"));
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(u' ').toStdString();
}

TEST_P(BindMountReplaceTest, WhereItsMountTakesNoTrashTheHomeTrashTakesACopy) {
    // A regular file where the mount's .Trash-0 would be keeps that trash from being made.
    box.Make("real", {{".Trash-0", "a file where the trash would be"}});
    const Result replaced = Replace();
    ASSERT_TRUE(replaced) << replaced;
    EXPECT_EQ(box.Describe("bound/to"), QStringList{"f.txt=new content@40"});
    EXPECT_EQ(Sandbox::TrashContent(), QStringList{"f.txt=old@0"});
    const QByteArray info = TrashInfoOf("f.txt");
    // In the home trash, Path is absolute and uses the path through the bind mount.
    EXPECT_TRUE(info.startsWith(
        "[Trash Info]\nPath=" + QFile::encodeName(box.Path("bound/to/f.txt")) + "\n"))
        << info.constData();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(u' ').toStdString();
}

// Each changes the target after it was listed, the way a program saving it would.
struct ChangeCase {
    const char* name;
    std::function<void(const Sandbox& box)> change;
};
KALVEX_NAMED_CASE(ChangeCase)

const ChangeCase kChanges[] = {
    {"rewritten_in_place_with_its_old_size_and_time",
     [](const Sandbox& box) {
         QFile file(box.Path("to/f.txt"));
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         // The file keeps its three-byte size, and its time is set back to 0, so only the content
         // differs from the listed version.
         file.write("OLD");
         file.close();
         test::SetTime(box.Path("to/f.txt"), 0);
     }},
    {"saved_under_a_new_name_and_renamed_over_it",
     [](const Sandbox& box) {
         // The new file has the same content and time as the listed one but is a different file
         // under the same name.
         box.Make("to", {{"f.txt.new", "old", 0}});
         ASSERT_EQ(::rename(box.NativePath("to/f.txt.new").constData(),
                            box.NativePath("to/f.txt").constData()),
                   0);
     }},
    {"removed", [](const Sandbox& box) { ASSERT_TRUE(QFile::remove(box.Path("to/f.txt"))); }},
    {"turned_into_a_folder",
     [](const Sandbox& box) {
         ASSERT_TRUE(QFile::remove(box.Path("to/f.txt")));
         box.Make("to", {{"f.txt/"}});
     }},
};

class ChangedTargetTest : public testing::TestWithParam<std::tuple<ReplaceCase, ChangeCase>> {
protected:
    void SetUp() override {
        Sandbox::EmptyTrash();
        SimulateLimits({});
        // The first element of the tuple sets how the file system behaves, and the second element
        // changes the target.
        g_noExchange = !std::get<0>(GetParam()).exchange;
    }
    void TearDown() override {
        g_noExchange = false;
        Sandbox::EmptyTrash();
    }
};

TEST_P(ChangedTargetTest, IsLeftAloneAndNothingGoesToTheTrash) {
    const Sandbox box;
    box.Make("from", {{"f.txt", "new content", 40}});
    box.Make("to", {{"f.txt", "old", 0}});
    const Folder from = Folder::Open(box.NativePath("from"));
    const Folder to = Folder::Open(box.NativePath("to"));
    // The version is recorded before the change, as a listing taken earlier would hold it.
    const Version listed = Version::Of(to.Status("f.txt"));
    std::get<1>(GetParam()).change(box);
    // This snapshot of the target after the change is what must still be there once the
    // replacement has refused.
    const QStringList changed = box.Describe("to");
    const Result replaced = ReplaceEntry(from, "f.txt", to, "f.txt", listed);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(replaced.Error(), EAGAIN);
    EXPECT_EQ(box.Describe("to"), changed);
    EXPECT_TRUE(Sandbox::TrashContent().isEmpty());
    EXPECT_TRUE(box.Leftovers().isEmpty());
}

// Each suite below runs once with exchange and once without.
const ReplaceCase kFileSystems[] = {{"exchange", true}, {"no_exchange", false}};

INSTANTIATE_TEST_SUITE_P(FileSystems, ReplaceTest, testing::ValuesIn(kFileSystems),
                         test::kCaseName);
INSTANTIATE_TEST_SUITE_P(FileSystems, BindMountReplaceTest, testing::ValuesIn(kFileSystems),
                         test::kCaseName);
INSTANTIATE_TEST_SUITE_P(FileSystems, ChangedTargetTest,
                         testing::Combine(testing::ValuesIn(kFileSystems),
                                          testing::ValuesIn(kChanges)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(CopyFolderStop, RemovesThePartBuiltAndLeavesNothingUnderTheName) {
    const Sandbox box;
    std::vector<test::Node> nodes{{"d/"}, {"d/sub/"}};
    for (int i = 0; i < 400; ++i) {
        // The tree holds 800 files in two folders, far more than the 20 checks answered before the
        // stop request.
        nodes.emplace_back(QStringLiteral("d/f%1").arg(i), "x");
        nodes.emplace_back(QStringLiteral("d/sub/g%1").arg(i), "y");
    }
    box.Make("from", nodes);
    box.Make("to", {});
    const Folder from = Folder::Open(box.NativePath("from"));
    const Folder to = Folder::Open(box.NativePath("to"));
    // The request comes while the copy is under way: after a few files were written.
    std::atomic<int> asked = 0;
    std::vector<QByteArray> leftOut;
    const Result copied = CopyFolder(
        from, "d", to, [](const QByteArray&, const EntryStatus&) { return true; }, std::nullopt,
        [&asked] { return ++asked > 20; }, leftOut);
    EXPECT_FALSE(copied);
    EXPECT_EQ(copied.Error(), ECANCELED);
    // The partly built copy is gone as well, not just left unfinished.
    EXPECT_TRUE(box.Describe("to").isEmpty()) << box.Describe("to").join(u' ').toStdString();
    // Asked before each file: the copy did not run on to its end.
    EXPECT_LT(asked.load(), 200);
}

}  // namespace
}  // namespace kalvex::platform
