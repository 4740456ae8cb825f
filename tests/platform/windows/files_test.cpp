#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/windows/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::FileMode;
using platform::LinkAtPath;
using platform::ReadRegularFile;
using platform::RegularFileRead;
using platform::WriteFileAtomically;

// Holds a file open as another program may, letting others share it only as share says.
class HeldOpen {
public:
    HeldOpen(const fs::path& path, DWORD share)
        : m_handle(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {
        EXPECT_NE(m_handle, INVALID_HANDLE_VALUE) << Utf8(path);
    }
    ~HeldOpen() { CloseHandle(m_handle); }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

private:
    HANDLE m_handle;
};

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }

    ScratchFolder scratch;
    const fs::path folder = scratch.Root() / "state";
    const fs::path target = folder / L"r\u00e9cord.json";
};

// What is at the target before the write.
enum class Before { Nothing, OldFile, Folder, FileInUse, NoFolder };

struct WriteCase {
    const char* name;
    Before before;
    int expected;
    friend std::ostream& operator<<(std::ostream& out, const WriteCase& row) {
        return out << row.name;
    }
};

class AtomicWrite : public FilesTest, public ::testing::WithParamInterface<WriteCase> {};

// Whatever the step that fails, the target stays as it was and no temporary is left beside it.
TEST_P(AtomicWrite, LeavesTheNewFileOrTheOldOneAndNothingElse) {
    const WriteCase& row = GetParam();
    fs::path path = target;
    if (row.before == Before::OldFile || row.before == Before::FileInUse) WriteBytes(target, "old");
    if (row.before == Before::Folder) {
        fs::create_directories(target);
        WriteBytes(target / "inside", "kept");
    }
    if (row.before == Before::NoFolder) path = folder / "missing" / "record.json";
    const auto before = Listing(folder);

    int result = -1;
    {
        // As a scanner or an editor holds a file: it may not be replaced meanwhile.
        std::optional<HeldOpen> held;
        if (row.before == Before::FileInUse) held.emplace(target, FILE_SHARE_READ);
        result = WriteFileAtomically(Utf8(path), "new", FileMode{0600, false});
    }

    EXPECT_EQ(result, row.expected);
    if (row.expected != 0) {
        EXPECT_EQ(Listing(folder), before);
        return;
    }
    EXPECT_EQ(Listing(folder),
              (std::map<std::string, std::string>{{Utf8(target.filename()), "new"}}));
    // The temporary was hidden; the file in its place is not.
    EXPECT_EQ(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

INSTANTIATE_TEST_SUITE_P(Places, AtomicWrite,
                         ::testing::Values(WriteCase{"OverNothing", Before::Nothing, 0},
                                           WriteCase{"OverAnOldFile", Before::OldFile, 0},
                                           WriteCase{"OverAFolder", Before::Folder, EACCES},
                                           WriteCase{"OverAFileInUse", Before::FileInUse, EACCES},
                                           WriteCase{"IntoAMissingFolder", Before::NoFolder,
                                                     ENOENT}),
                         [](const auto& row) { return std::string(row.param.name); });

// A link where the file goes is replaced; whatever it pointed at is not written through it.
TEST_F(FilesTest, AtomicWriteReplacesALinkAndNotWhatItNames) {
    const fs::path elsewhere = scratch.Root() / "elsewhere";
    WriteBytes(elsewhere, "theirs");
    if (!MakeLink(target, elsewhere, false)) {
        GTEST_SKIP() << kNoLinksHere;
    }

    ASSERT_EQ(WriteFileAtomically(Utf8(target), "ours", FileMode{}), 0);

    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadBytes(target), "ours");
    EXPECT_EQ(ReadBytes(elsewhere), "theirs");
}

TEST_F(FilesTest, AtomicWriteRefusesAPathThatIsNotUtf8) {
    EXPECT_EQ(WriteFileAtomically(Utf8(folder) + "\\bad\xff.json", "new", FileMode{}), EILSEQ);
    EXPECT_TRUE(Listing(folder).empty());
}

struct ReadCase {
    const char* name;
    const char* content;  // written at the path before the read; null for nothing
    std::size_t limit;
    RegularFileRead expected;
    friend std::ostream& operator<<(std::ostream& out, const ReadCase& row) {
        return out << row.name;
    }
};

class RegularRead : public FilesTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RegularRead, ReadsAWholeFileWithinTheLimit) {
    const ReadCase& row = GetParam();
    if (row.content != nullptr) WriteBytes(target, row.content);
    std::string text = "stale";

    EXPECT_EQ(ReadRegularFile(Utf8(target), row.limit, text), row.expected);
    EXPECT_EQ(text, row.expected == RegularFileRead::Read ? row.content : "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegularRead,
    ::testing::Values(ReadCase{"Regular", "line one\r\nline two\r\n", 64, RegularFileRead::Read},
                      ReadCase{"Empty", "", 64, RegularFileRead::Read},
                      ReadCase{"AtTheLimit", "1234567", 7, RegularFileRead::Read},
                      ReadCase{"PastTheLimit", "12345678", 7, RegularFileRead::TooLarge},
                      ReadCase{"Missing", nullptr, 64, RegularFileRead::Missing}),
    [](const auto& row) { return std::string(row.param.name); });

// What stands at a path that is no regular file: each is judged by what opened, never read.
TEST_F(FilesTest, ReadingWhatIsNoRegularFileSaysSo) {
    std::string text;
    EXPECT_EQ(ReadRegularFile(Utf8(folder / "missing" / "record.json"), 64, text),
              RegularFileRead::Missing);
    EXPECT_EQ(ReadRegularFile(Utf8(folder), 64, text), RegularFileRead::NotRegular);
    EXPECT_EQ(ReadRegularFile("\\\\.\\NUL", 64, text), RegularFileRead::NotRegular);
    EXPECT_EQ(ReadRegularFile("NUL", 64, text), RegularFileRead::NotRegular);
}

// A file another program holds without sharing cannot be read, and says why as on Linux.
TEST_F(FilesTest, AFileHeldWithoutSharingIsUnreadable) {
    WriteBytes(target, "locked");
    const HeldOpen held(target, 0);
    std::string text;
    errno = 0;

    EXPECT_EQ(ReadRegularFile(Utf8(target), 64, text), RegularFileRead::Unreadable);
    EXPECT_EQ(errno, EACCES);
}

// A named pipe someone serves at the path: opening it connects at once or fails at once, and it
// is never read, whether an instance waits for a client or every instance is taken.
TEST_F(FilesTest, ANamedPipeIsNotRegularAndNeverWaitedOn) {
    const std::wstring name =
        L"\\\\.\\pipe\\quarn-files-test-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::string text;

    EXPECT_EQ(ReadRegularFile(Utf8(name), 64, text), RegularFileRead::NotRegular);
    // The one instance is still the first client's until the server lets it go.
    EXPECT_EQ(ReadRegularFile(Utf8(name), 64, text), RegularFileRead::NotRegular);
    CloseHandle(server);
}

TEST_F(FilesTest, ALinkIsReadOnlyWhereLinksAreFollowed) {
    const fs::path elsewhere = scratch.Root() / "elsewhere";
    WriteBytes(elsewhere, "theirs");
    if (!MakeLink(target, elsewhere, false)) {
        GTEST_SKIP() << kNoLinksHere;
    }
    std::string text;

    EXPECT_EQ(ReadRegularFile(Utf8(target), 64, text, LinkAtPath::Refuse),
              RegularFileRead::NotRegular);
    EXPECT_EQ(ReadRegularFile(Utf8(target), 64, text, LinkAtPath::Follow), RegularFileRead::Read);
    EXPECT_EQ(text, "theirs");
}

}  // namespace
