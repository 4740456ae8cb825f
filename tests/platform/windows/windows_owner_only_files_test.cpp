// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/windows_owner_only_files.h"
#include "test_program.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSecret = "EnrollKey=enrol-7c1e9d0a4b\r\n";
constexpr const char* kEarlier = "an earlier, longer file that must not shine through\n";

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string Utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The file's access list as the system reads it back: each entry as "<type> <mask> <SID>",
// and whether the list is protected from what the folder passes down.
struct ReadBack {
    std::vector<std::string> entries;
    bool isProtected = false;
    std::string owner;
};

ReadBack SecurityOf(const fs::path& path) {
    ReadBack read;
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return read;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    read.isProtected = (control & SE_DACL_PROTECTED) != 0;
    LPWSTR text = nullptr;
    if (owner != nullptr && ConvertSidToStringSidW(owner, &text)) {
        read.owner = Utf8(fs::path(text));
        LocalFree(text);
    }
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* entry = nullptr;
        if (!GetAce(list, i, reinterpret_cast<void**>(&entry))) continue;
        std::string sid = "?";
        if (ConvertSidToStringSidW(&entry->SidStart, &text)) {
            sid = Utf8(fs::path(text));
            LocalFree(text);
        }
        std::ostringstream shown;
        shown << static_cast<int>(entry->Header.AceType) << " " << std::hex << entry->Mask << " "
              << sid;
        read.entries.push_back(shown.str());
    }
    LocalFree(descriptor);
    return read;
}

// What is in the file's place before the write.
enum class Before { Nothing, AFileOfOthers };

// Whether an entry of the list grants anything to everyone, the machine's users or every
// signed-in account.
bool GrantsOthers(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        for (const char* others : {" S-1-1-0", " S-1-5-32-545", " S-1-5-11"}) {
            if (entry.ends_with(others)) return true;
        }
    }
    return false;
}

struct OwnerOnlyCase {
    const char* name;
    Before before;

    friend std::ostream& operator<<(std::ostream& out, const OwnerOnlyCase& row) {
        return out << row.name;
    }
};

class OwnerOnlyFile : public ::testing::TestWithParam<OwnerOnlyCase> {
protected:
    fs::path Path() const { return folder.Path() / "comprof.xml"; }

    TempFolder folder;
};

// Whatever stood there, the file ends up holding exactly the content, its access list granting
// full control to the Administrators group (S-1-5-32-544) and SYSTEM (S-1-5-18) and nobody
// else, protected from the folder's inheritable entries, visible, with nothing left beside it.
TEST_P(OwnerOnlyFile, HoldsTheContentForAdministratorsAloneFromTheStart) {
    if (GetParam().before == Before::AFileOfOthers) {
        std::ofstream(Path(), std::ios::binary) << kEarlier;
    }

    ASSERT_TRUE(platform::WindowsOwnerOnlyFiles().Write(Utf8(Path()), kSecret));

    EXPECT_EQ(Contents(Path()), kSecret);
    const ReadBack security = SecurityOf(Path());
    ASSERT_FALSE(security.entries.empty());
    EXPECT_FALSE(GrantsOthers(security.entries));
    // Wine keeps no access list of a file; it shows one made from the Unix mode it derived.
    if (!UnderWine()) {
        EXPECT_EQ(security.entries,
                  (std::vector<std::string>{"0 1f01ff S-1-5-32-544", "0 1f01ff S-1-5-18"}));
        EXPECT_TRUE(security.isProtected);
        EXPECT_EQ(security.owner, "S-1-5-32-544");
    }
    EXPECT_EQ(GetFileAttributesW(Path().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        names.push_back(Utf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"comprof.xml"});
}

// The control the test has: the same file written without an access list of its own grants
// others what Wine or the folder gives them, so the check above can see a missing list.
TEST(OwnerOnlyFileControl, AnOrdinaryFileGrantsOthers) {
    TempFolder folder;
    const fs::path path = folder.Path() / "ordinary.xml";
    std::ofstream(path, std::ios::binary) << kSecret;
    EXPECT_TRUE(GrantsOthers(SecurityOf(path).entries));
}

INSTANTIATE_TEST_SUITE_P(Places, OwnerOnlyFile,
                         ::testing::Values(OwnerOnlyCase{"New", Before::Nothing},
                                           OwnerOnlyCase{"OverAFileOfOthers",
                                                         Before::AFileOfOthers}),
                         [](const auto& row) { return std::string(row.param.name); });

// A write that cannot take the file's place leaves the old file whole and nothing beside it.
// The system will not replace a file somebody holds open, whatever sharing the holder allows; its
// reader keeps reading the old content whole.
struct FailingCase {
    const char* name;
    DWORD heldOpenSharing;  // how the old file is held open; 0: not held
    bool noFolder;          // the folder does not exist

    friend std::ostream& operator<<(std::ostream& out, const FailingCase& row) {
        return out << row.name;
    }
};

class OwnerOnlyFileFailing : public ::testing::TestWithParam<FailingCase> {
protected:
    TempFolder folder;
};

TEST_P(OwnerOnlyFileFailing, LeavesTheOldFileAsItWas) {
    const auto& row = GetParam();
    const fs::path path =
        row.noFolder ? folder.Path() / "missing" / "comprof.xml" : folder.Path() / "comprof.xml";
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (!row.noFolder) {
        std::ofstream(path, std::ios::binary) << kEarlier;
    }
    if (row.heldOpenSharing != 0) {
        holder = CreateFileW(path.c_str(), GENERIC_READ, row.heldOpenSharing, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }

    EXPECT_FALSE(platform::WindowsOwnerOnlyFiles().Write(Utf8(path), kSecret));

    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        names.push_back(Utf8(entry.path().filename()));
    if (row.noFolder) {
        EXPECT_TRUE(names.empty());
    } else {
        EXPECT_EQ(Contents(path), kEarlier);
        EXPECT_EQ(names, std::vector<std::string>{"comprof.xml"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OwnerOnlyFileFailing,
    ::testing::Values(FailingCase{"OldFileHeldOpen", FILE_SHARE_READ, false},
                      FailingCase{"OldFileHeldOpenSharingAll",
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
                      FailingCase{"MissingFolder", 0, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
