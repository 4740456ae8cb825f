#include "platform/atomic_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "support/sandbox.h"
#include "support/without_file_override.h"

namespace {

namespace fs = boost::filesystem;
using platform::FileMode;
using platform::WriteFileAtomically;

mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

void WriteFile(const fs::path& path, const std::string& content, mode_t mode) {
    std::ofstream(path.string(), std::ios::binary) << content;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Every entry below folder, hidden ones too: "dir" for a folder, "<octal mode> <content>" for a
// file, so that a temporary left behind or a changed file shows.
std::map<std::string, std::string> Listing(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (fs::is_directory(it->symlink_status())) {
            entries[name] = "dir";
            continue;
        }
        std::ostringstream entry;
        entry << std::oct << ModeOf(it->path()) << ' ' << ReadFile(it->path());
        entries[name] = entry.str();
    }
    return entries;
}

// Sets the umask while it lives.
class Umask {
public:
    explicit Umask(mode_t mask) : m_previous(umask(mask)) {}
    ~Umask() { umask(m_previous); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    const mode_t m_previous;
};

// Lets no file of this process grow past limit bytes while it lives: a write beyond fails with
// EFBIG, as on a full disk, instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &m_previous), 0);
        m_previousAction = signal(SIGXFSZ, SIG_IGN);
        const rlimit limited{limit, m_previous.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit() {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &m_previous), 0);
        signal(SIGXFSZ, m_previousAction);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    sighandler_t m_previousAction = SIG_DFL;
};

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }

    Sandbox sandbox;
    const fs::path folder = sandbox.Root() / "state";
    const fs::path target = folder / "record.json";
};

struct ModeCase {
    const char* name;
    mode_t existing;  // the mode of the file already there; 0 for none
    FileMode mode;
    mode_t expected;

    friend std::ostream& operator<<(std::ostream& out, const ModeCase& row) {
        return out << row.name;
    }
};

class AtomicFileMode : public AtomicFileTest, public ::testing::WithParamInterface<ModeCase> {};

// Written under a umask that would take every bit but the owner's, so a mode it trimmed shows.
TEST_P(AtomicFileMode, FileGetsItsModeAndContentAndNothingElseIsLeft) {
    const ModeCase& row = GetParam();
    if (row.existing != 0) WriteFile(target, "old", row.existing);
    int result = -1;
    {
        const Umask restrictive(077);
        result = WriteFileAtomically(target.string(), "new", row.mode);
    }

    EXPECT_EQ(result, 0);
    std::ostringstream expected;
    expected << std::oct << row.expected << " new";
    EXPECT_EQ(Listing(folder),
              (std::map<std::string, std::string>{{"record.json", expected.str()}}));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AtomicFileMode,
    ::testing::Values(ModeCase{"NewFile", 0, {0644, false}, 0644},
                      ModeCase{"NewPrivateFile", 0, {0600, false}, 0600},
                      ModeCase{"ExistingFileTakesTheNewMode", 0600, {0644, false}, 0644},
                      ModeCase{"ExistingFileKeepsItsMode", 0640, {0644, true}, 0640},
                      ModeCase{"NothingToKeep", 0, {0755, true}, 0755}),
    [](const auto& row) { return std::string(row.param.name); });

// Run as root for a user, a replaced file of theirs must stay theirs.
TEST_F(AtomicFileTest, KeepingTakesOverTheOwnerAndReplacingDoesNot) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another owner";
    const fs::path other = folder / "other.list";
    for (const fs::path& path : {target, other}) {
        WriteFile(path, "old", 0640);
        ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    }

    ASSERT_EQ(WriteFileAtomically(target.string(), "new", {0644, true}), 0);
    ASSERT_EQ(WriteFileAtomically(other.string(), "new", {0644, false}), 0);

    struct stat kept {};
    ASSERT_EQ(stat(target.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_uid, 4321u);
    EXPECT_EQ(kept.st_gid, 4322u);
    struct stat replaced {};
    ASSERT_EQ(stat(other.c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_uid, geteuid());
    EXPECT_EQ(replaced.st_gid, getegid());
}

// A link where the file goes is replaced; whatever it pointed at is not written through it.
TEST_F(AtomicFileTest, LinkIsReplacedNotFollowed) {
    const fs::path elsewhere = sandbox.Root() / "elsewhere";
    WriteFile(elsewhere, "theirs", 0644);
    fs::create_symlink(elsewhere, target);

    ASSERT_EQ(WriteFileAtomically(target.string(), "ours", {0644, false}), 0);

    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadFile(target), "ours");
    EXPECT_EQ(ReadFile(elsewhere), "theirs");
}

// Each failure comes at another step: before the temporary exists, while it is written, at the
// rename. In each the old file stays as it was and nothing is left beside it.
struct FailureCase {
    const char* name;
    void (*arrange)(const fs::path& folder, const fs::path& target);
    std::size_t contentBytes;
    int expected;

    friend std::ostream& operator<<(std::ostream& out, const FailureCase& row) {
        return out << row.name;
    }
};

class AtomicFileFailure : public AtomicFileTest,
                          public ::testing::WithParamInterface<FailureCase> {};

constexpr rlim_t kFileSizeLimit = 4096;

TEST_P(AtomicFileFailure, LeavesTheOldFileAndNoTemporary) {
    const FailureCase& row = GetParam();
    WriteFile(target, "old", 0640);
    row.arrange(folder, target);
    const auto before = Listing(folder);

    int result = 0;
    {
        const WithoutFileOverride unprivileged;
        const FileSizeLimit limit(kFileSizeLimit);
        result =
            WriteFileAtomically(target.string(), std::string(row.contentBytes, 'n'), {0644, false});
    }
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);

    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(Listing(folder), before);
}

void MakeFolderReadOnly(const fs::path& folder, const fs::path&) {
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
}

void LeaveAsItIs(const fs::path&, const fs::path&) {}

void PutAFolderWhereTheFileGoes(const fs::path&, const fs::path& target) {
    fs::remove(target);
    fs::create_directories(target);
    WriteFile(target / "inside", "kept", 0644);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AtomicFileFailure,
    ::testing::Values(FailureCase{"ReadOnlyFolder", &MakeFolderReadOnly, 16, EACCES},
                      FailureCase{"ContentBeyondWhatTheDiskTakes", &LeaveAsItIs, 4 * kFileSizeLimit,
                                  EFBIG},
                      FailureCase{"TargetIsAFolder", &PutAFolderWhereTheFileGoes, 16, EISDIR}),
    [](const auto& row) { return std::string(row.param.name); });

// The revocation cache is refreshed from several threads at once, and read while it is.
TEST_F(AtomicFileTest, ConcurrentWritersAndReadersSeeOnlyWholeFiles) {
    const std::string a(64 * 1024, 'a');
    const std::string b(64 * 1024, 'b');
    WriteFile(target, a, 0644);
    std::atomic<bool> writing{true};
    std::atomic<int> failedWrites{0};
    std::atomic<int> tornReads{0};
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < 50; ++i) {
            if (WriteFileAtomically(target.string(), content, {0644, false}) != 0) ++failedWrites;
        }
    };
    auto reader = [&] {
        while (writing) {
            std::ifstream file(target.string(), std::ios::binary);
            const std::string read{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
            if (read != a && read != b) ++tornReads;
        }
    };
    std::thread reading(reader);
    std::thread first(writer, a);
    std::thread second(writer, b);
    first.join();
    second.join();
    writing = false;
    reading.join();

    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(tornReads, 0);
    const auto listing = Listing(folder);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_TRUE(listing.begin()->second == "644 " + a || listing.begin()->second == "644 " + b);
}

}  // namespace
