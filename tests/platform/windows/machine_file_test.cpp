// The machine's small files (setup.conf, publishers.pem) read on Windows, under Wine.
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine_file.h"
#include "platform/regular_file.h"

#include <windows.h>

namespace {

namespace fs = std::filesystem;
using platform::MachineFileRead;

// One row of the table. make prepares the path, and then the read must return read, leave text
// equal to the row's text, and give a problem that starts with the row's words. An empty prefix
// matches any problem, including none.
struct MachineFileCase {
    std::string name;
    std::function<void(const fs::path&)> make;  // puts what the case needs at the path
    MachineFileRead read;
    std::string text;     // read
    std::string problem;  // words the problem begins with, for an unusable file
    friend std::ostream& operator<<(std::ostream& out, const MachineFileCase& row) {
        return out << row.name;
    }
};

void Write(const fs::path& path, const std::string& text) {
    // Binary mode, so \r\n reaches the file exactly as written and the sizes count every byte.
    std::ofstream(path, std::ios::binary) << text;
}

class MachineFiles : public ::testing::TestWithParam<MachineFileCase> {
protected:
    void SetUp() override {
        // One folder per process id; removing it first clears whatever an earlier process with the
        // same id left behind.
        m_folder = fs::temp_directory_path() /
                   ("quarn-machine-file-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        // The error code absorbs a failed removal so that teardown never throws.
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    fs::path m_folder;
};

TEST_P(MachineFiles, AreReadOnlyWhenTheyAreSmallRegularFiles) {
    const fs::path path = m_folder / "setup.conf";
    GetParam().make(path);
    // Seeded with other text to show that the reader replaces it: every missing or unusable row
    // expects an empty text.
    std::string text = "left over";
    std::string problem;
    // The limit is 16 bytes, so AtTheLimit writes 16 and is read, while TooLarge writes 17 and is
    // unusable.
    EXPECT_EQ(platform::ReadMachineFile(path.string(), 16, text, problem), GetParam().read);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_TRUE(problem.starts_with(GetParam().problem)) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, MachineFiles,
    ::testing::Values(
        MachineFileCase{"Missing", [](const fs::path&) {}, MachineFileRead::Missing, "", ""},
        MachineFileCase{"Regular", [](const fs::path& path) { Write(path, "A=1\r\n"); },
                        MachineFileRead::Read, "A=1\r\n", ""},
        MachineFileCase{"AtTheLimit",
                        [](const fs::path& path) { Write(path, std::string(16, 'x')); },
                        MachineFileRead::Read, std::string(16, 'x'), ""},
        MachineFileCase{"TooLarge", [](const fs::path& path) { Write(path, std::string(17, 'x')); },
                        MachineFileRead::Unusable, "", "it is larger than"},
        MachineFileCase{"Folder", [](const fs::path& path) { fs::create_directory(path); },
                        MachineFileRead::Unusable, "", "it is not a regular file but a folder"}),
    [](const auto& row) { return row.param.name; });

// A file another program holds open for itself alone cannot be read, and says so; one it merely
// writes to can.
TEST_F(MachineFiles, FileLockedByAnotherProgramIsUnusableWithTheSystemsReason) {
    const fs::path path = m_folder / "setup.conf";
    Write(path, "A=1\r\n");
    // Share mode 0 lets no other handle open the file, so the read has to fail and report the
    // system's reason.
    const HANDLE exclusive = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    std::string text;
    std::string problem;
    EXPECT_EQ(platform::ReadMachineFile(path.string(), 16, text, problem),
              MachineFileRead::Unusable);
    EXPECT_TRUE(problem.starts_with("it cannot be opened or read: ")) << problem;
    CloseHandle(exclusive);

    // A writer that shares reading leaves the file readable, and the whole file comes back while
    // that handle is still open.
    const HANDLE writer =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::ReadMachineFile(path.string(), 16, text, problem), MachineFileRead::Read);
    EXPECT_EQ(text, "A=1\r\n");
    CloseHandle(writer);
}

// A path below a folder that does not exist is a file that is not there either.
TEST_F(MachineFiles, FileBelowAMissingFolderIsMissing) {
    std::string text;
    std::string problem;
    // A path whose parent folder is missing must come back as Missing, not as an unusable file.
    EXPECT_EQ(
        platform::ReadMachineFile((m_folder / "none" / "setup.conf").string(), 16, text, problem),
        MachineFileRead::Missing);
}

}  // namespace
