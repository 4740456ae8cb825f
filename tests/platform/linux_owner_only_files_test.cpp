/*
 * Checks that LinuxOwnerOnlyFiles::Write leaves a regular file of mode 0600, owned by the
 * process's effective user and holding exactly the given content, starting from each of three
 * states: nothing there, a world-writable file someone holds open, or a symlink to another file.
 * The test sets up the state, writes, then checks content, type, mode and owner. It also checks
 * that the earlier descriptor still reads the old text, that the link's target is untouched, and
 * that no dot-named leftover remains in the sandbox root.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "platform/linux/linux_owner_only_files.h"
#include "support/sandbox.h"

namespace {

namespace fs = boost::filesystem;

// What is in the file's place before the write.
enum class Before { Nothing, OpenFileOfOthers, LinkToAnotherFile };

// The name labels the case in test output; before picks which of the three setups the test builds.
struct OwnerOnlyCase {
    const char* name;
    Before before;

    friend std::ostream& operator<<(std::ostream& out, const OwnerOnlyCase& row) {
        return out << row.name;
    }
};

constexpr const char* kSecret = "EnrollKey=enrol-7c1e9d0a4b\r\n";
// Longer than kSecret, so a write into the old file that did not cut it down would leave this
// text's tail after the content and fail the content check.
constexpr const char* kEarlier = "an earlier, longer file that must not shine through\n";

class OwnerOnlyFile : public ::testing::TestWithParam<OwnerOnlyCase> {
protected:
    fs::path Path() const { return sandbox.Root() / "comprof.xml"; }
    fs::path Elsewhere() const { return sandbox.Root() / "elsewhere"; }

    Sandbox sandbox;
};

// Whatever stood there, the file ends up holding exactly the content, a regular file of this
// process's owner with mode 0600. A descriptor someone opened on the file before never reads the
// content, and a link in its place never carries the content to where it leads.
TEST_P(OwnerOnlyFile, HoldsTheContentForItsOwnerAloneFromTheStart) {
    int earlierReader = -1;
    switch (GetParam().before) {
        case Before::Nothing:
            break;
        case Before::OpenFileOfOthers:
            std::ofstream(Path().string()) << kEarlier;
            ASSERT_EQ(chmod(Path().c_str(), 0666), 0);
            // Only root can give a file to another owner; run as anyone else, the file stays the
            // test user's but is still mode 0666.
            if (geteuid() == 0) {
                ASSERT_EQ(chown(Path().c_str(), 65534, 65534), 0);
            }
            // Opened before the write; reading it afterwards must still give kEarlier, which holds
            // only if the write puts a new file in place instead of rewriting this one.
            earlierReader = open(Path().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(earlierReader, 0);
            break;
        case Before::LinkToAnotherFile:
            std::ofstream(Elsewhere().string()) << kEarlier;
            fs::create_symlink(Elsewhere(), Path());
            break;
    }

    ASSERT_TRUE(platform::LinuxOwnerOnlyFiles().Write(Path().string(), kSecret));

    EXPECT_EQ(ReadFile(Path()), kSecret);
    struct stat status {};
    // lstat rather than stat, so a link left in place shows as a link and fails S_ISREG.
    ASSERT_EQ(lstat(Path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
    if (earlierReader >= 0) {
        std::string read(256, '\0');
        const ssize_t count = ::read(earlierReader, read.data(), read.size());
        close(earlierReader);
        ASSERT_GE(count, 0);
        EXPECT_EQ(read.substr(0, static_cast<std::size_t>(count)), kEarlier);
    }
    if (GetParam().before == Before::LinkToAnotherFile) {
        EXPECT_EQ(ReadFile(Elsewhere()), kEarlier);
    }
    // Any entry whose name starts with a dot counts as a writer's leftover temporary and fails the
    // test.
    for (const fs::directory_entry& entry : fs::directory_iterator(sandbox.Root()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Places, OwnerOnlyFile,
                         ::testing::Values(OwnerOnlyCase{"New", Before::Nothing},
                                           OwnerOnlyCase{"OverAnOpenFileOfOthers",
                                                         Before::OpenFileOfOthers},
                                           OwnerOnlyCase{"OverALink", Before::LinkToAnotherFile}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
