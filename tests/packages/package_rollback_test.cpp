#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <ostream>

#include <csignal>
#include <fstream>

#include "packages/package_fixture.h"
#include "support/without_file_override.h"

namespace {

// Files it replaces, files it adds beside the user's, a file big enough to be written in several
// blocks, and folders of its own.
// Made on first use: each case runs in a process of its own, and only those that build this
// package should pay for its large file.
const std::vector<PayloadFile>& Files() {
    static const std::vector<PayloadFile> files = {
        {"bin/run", "new run", 0755}, {"lib/big.so", Pattern(3 * 1024 * 1024)},
        {"share/a.txt", "a"},         {"share/b.txt", "b"},
        {"share/c/d.txt", "d"},       {"share/e.txt", "e"},
    };
    return files;
}

class PackageRollbackTest : public PackageTest {
protected:
    // What the user had in the install folder before.
    void MakeEarlierContent() {
        WritePayload(
            InstallDir(),
            {{"bin/run", "old run", 0700}, {"notes.txt", "mine"}, {"share/keep.txt", "keep"}});
    }

    // How many progress messages a whole installation of package sends.
    int ProgressMessagesOf(const fs::path& package) {
        const fs::path elsewhere = Root() / "count";
        EXPECT_EQ(Install(package, {}, {{"INSTALLDIR", elsewhere.string()}}),
                  platform::ERROR_SUCCESS);
        const int count = static_cast<int>(recorder.Progress().size());
        EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder),
                  platform::ERROR_SUCCESS);
        recorder.Clear();
        return count;
    }

    void ExpectNothingKept(const Tree& before) {
        EXPECT_EQ(Snapshot(Root() / "opt"), before);
        EXPECT_FALSE(fs::exists(RecordPath()));
    }
};

enum class CancelPoint { First, Middle, Last };

struct CancelCase {
    const char* name;
    CancelPoint point;
    bool earlierContent;
};

// Names the case in test listings, which would otherwise show its bytes.
void PrintTo(const CancelCase& value, std::ostream* out) {
    *out << value.name;
}

class PackageRollback : public PackageRollbackTest,
                        public ::testing::WithParamInterface<CancelCase> {};

TEST_P(PackageRollback, CancelLeavesTheDiskAsItWas) {
    const fs::path package = BuildPackage(Files());
    const int messages = ProgressMessagesOf(package);
    ASSERT_GT(messages, 6);
    if (GetParam().earlierContent) MakeEarlierContent();
    const Tree before = Snapshot(Root() / "opt");

    const CancelPoint point = GetParam().point;
    recorder.cancelAt = point == CancelPoint::First    ? 1
                        : point == CancelPoint::Middle ? messages / 2
                                                       : messages;
    Tree atCancel;
    recorder.atCancel = [&] { atCancel = Snapshot(Root() / "opt"); };
    EXPECT_EQ(Install(package), platform::ERROR_INSTALL_USEREXIT);

    // Past the first message there was something to undo.
    EXPECT_EQ(atCancel != before, point != CancelPoint::First);
    ExpectNothingKept(before);
}

INSTANTIATE_TEST_SUITE_P(Points, PackageRollback,
                         ::testing::Values(CancelCase{"FirstMessage", CancelPoint::First, true},
                                           CancelCase{"Middle", CancelPoint::Middle, true},
                                           CancelCase{"LastMessage", CancelPoint::Last, true},
                                           CancelCase{"MiddleOfAFreshFolder", CancelPoint::Middle,
                                                      false}),
                         [](const auto& test) { return test.param.name; });

using PackageWriteFailure = PackageRollbackTest;

TEST_F(PackageWriteFailure, ReadOnlyTargetFailsAndKeepsNothing) {
    MakeEarlierContent();
    const fs::path package = BuildPackage(Files());
    fs::permissions(InstallDir(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const Tree before = Snapshot(Root() / "opt");

    const WithoutFileOverride asAnyUser;
    EXPECT_EQ(Install(package), platform::ERROR_INSTALL_FAILURE);
    ExpectNothingKept(before);
}

// A file size limit makes writes fail as a full disk does, halfway through the big file.
TEST_F(PackageWriteFailure, FullDiskHalfwayUndoesEverything) {
    MakeEarlierContent();
    const fs::path package = BuildPackage(Files());
    const Tree before = Snapshot(Root() / "opt");

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    rlimit limited = original;
    limited.rlim_cur = 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::uint32_t result = Install(package);
    setrlimit(RLIMIT_FSIZE, &original);

    EXPECT_EQ(result, platform::ERROR_INSTALL_FAILURE);
    EXPECT_GT(recorder.ReportedTicks(), 0u);  // it failed while writing, not before
    ExpectNothingKept(before);
}

TEST_F(PackageWriteFailure, AnotherInstallationRunningIsTurnedAway) {
    const fs::path package = BuildPackage(Files());
    ASSERT_EQ(Install(package), platform::ERROR_SUCCESS);
    const fs::path lock =
        fs::path(sandbox.Machine().string()) / "var/lib/quarn-setup/installer.lock";
    const int held = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    EXPECT_EQ(Install(package), packages::ERROR_INSTALL_ALREADY_RUNNING);
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder),
              packages::ERROR_INSTALL_ALREADY_RUNNING);
    close(held);
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder), platform::ERROR_SUCCESS);
}

// A link inside the install folder could carry the payload anywhere on the machine.
TEST_F(PackageWriteFailure, LinkInTheInstallFolderIsNotFollowed) {
    const fs::path outside = Root() / "outside";
    fs::create_directories(outside);
    fs::create_directories(InstallDir());
    fs::create_directory_symlink(outside, InstallDir() / "share");
    const Tree before = Snapshot(Root() / "opt");

    EXPECT_EQ(Install(BuildPackage(Files())), platform::ERROR_INSTALL_FAILURE);
    EXPECT_TRUE(fs::is_empty(outside));
    ExpectNothingKept(before);
    EXPECT_TRUE(recorder.Progress().empty());
}

}  // namespace
