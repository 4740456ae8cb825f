#include <windows.h>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/crlf_file_stream.h"
#include "logging/log_files.h"
#include "platform/windows/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using logging::CreateRunLog;
using logging::CrLfFileStream;
using logging::MachineLogFolder;
using logging::OpenedLogFile;
using logging::OpenLogCopy;

// What administrators and SYSTEM alone may do: a folder passes it on, a file keeps it.
constexpr const wchar_t* kPrivateFolder = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
constexpr const wchar_t* kPrivateFile = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";

void WriteAndClose(int fd, const std::string& bytes) {
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_write(fd, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    _close(fd);
}

// The access list of path in SDDL, as "D:P(A;;FA;;;BA)…".
std::wstring AccessOf(const fs::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL access = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &access, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* text = nullptr;
    std::wstring result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = text;
    }
    LocalFree(text);
    LocalFree(descriptor);
    return result;
}

// Sets the security of path from SDDL: an owner ("O:BU") and an access list ("D:P(…)"), either.
// Giving a file to another account takes the restore privilege on Windows; an administrator has it.
void SetSecurity(const fs::path& path, const wchar_t* sddl) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES restore{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &restore.Privileges[0].Luid);
    AdjustTokenPrivileges(token, FALSE, &restore, 0, nullptr, nullptr);
    CloseHandle(token);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PSID owner = nullptr;
    PACL access = nullptr;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &access, &defaulted);
    const SECURITY_INFORMATION what =
        (owner != nullptr ? OWNER_SECURITY_INFORMATION : 0) |
        (present ? DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION : 0);
    EXPECT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, what, owner,
                                    nullptr, access, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS))
        << Utf8(path);
    LocalFree(descriptor);
}

// A named pipe served while it lives, as someone could put one where a log file goes.
class ServedPipe {
public:
    ServedPipe()
        : m_name(L"\\\\.\\pipe\\quarn-log-test-" + std::to_wstring(GetCurrentProcessId())),
          m_server(CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                    1, 4096, 4096, 0, nullptr)) {
        EXPECT_NE(m_server, INVALID_HANDLE_VALUE);
    }
    ~ServedPipe() { CloseHandle(m_server); }
    ServedPipe(const ServedPipe&) = delete;
    ServedPipe& operator=(const ServedPipe&) = delete;

    std::string Path() const { return Utf8(m_name); }

private:
    std::wstring m_name;
    HANDLE m_server;
};

class LogFilesTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    const fs::path folder = scratch.Root();
};

// What is at the log's place before it is opened.
enum class Place { Missing, OwnFile, Folder, Device, Pipe, HardLinked, NoName };

struct PlaceCase {
    const char* name;
    Place place;
    const char* problem;  // empty: the file is opened
    friend std::ostream& operator<<(std::ostream& out, const PlaceCase& row) {
        return out << row.name;
    }
};

class LogPlaces : public LogFilesTest, public ::testing::WithParamInterface<PlaceCase> {
protected:
    // The file's path, planted as the row says.
    std::string Plant(Place place) {
        const fs::path file = folder / L"r\u00e9gion.log";
        switch (place) {
            case Place::Missing:
                break;
            case Place::OwnFile:
                WriteBytes(file, "earlier run\r\n");
                break;
            case Place::Folder:
                fs::create_directories(file);
                break;
            case Place::Device:
                // The old device names stand in every folder.
                return Utf8(folder / "NUL");
            case Place::Pipe:
                return pipe.Path();
            case Place::HardLinked:
                WriteBytes(folder / "victim", "keep\r\n");
                EXPECT_TRUE(CreateHardLinkW(file.c_str(), (folder / "victim").c_str(), nullptr));
                break;
            case Place::NoName:
                return Utf8(folder) + "\\";
        }
        return Utf8(file);
    }

    ServedPipe pipe;
};

class RunLogPlaces : public LogPlaces {};
class CopyPlaces : public LogPlaces {};

// The run's log: a file of its own, emptied, or nothing.
TEST_P(RunLogPlaces, RunLogIsAFileOfItsOwnStartedEmpty) {
    const PlaceCase& row = GetParam();
    const fs::path path = fs::u8path(Plant(row.place));

    const OpenedLogFile log = CreateRunLog(Utf8(path.parent_path()), Utf8(path.filename()), 0666);

    EXPECT_EQ(log.problem, row.problem);
    if (*row.problem != '\0') {
        EXPECT_EQ(log.fd, -1);
        return;
    }
    WriteAndClose(log.fd, "line\r\n");
    EXPECT_EQ(ReadBytes(path), "line\r\n");
}

// The copy an administrator names: appended to, and nothing a link, a device or another user's
// file could make of it.
TEST_P(CopyPlaces, CopyIsAppendedToOnlyWhenItIsTheAdministratorsOwn) {
    const PlaceCase& row = GetParam();
    const std::string path = Plant(row.place);

    const OpenedLogFile copy = OpenLogCopy(path);

    EXPECT_EQ(copy.problem, row.problem);
    if (row.place == Place::HardLinked) {
        EXPECT_EQ(ReadBytes(folder / "victim"), "keep\r\n");
    }
    if (*row.problem != '\0') {
        EXPECT_EQ(copy.fd, -1);
        return;
    }
    WriteAndClose(copy.fd, "new\r\n");
    const std::string earlier = row.place == Place::OwnFile ? "earlier run\r\n" : "";
    EXPECT_EQ(ReadBytes(fs::u8path(path)), earlier + "new\r\n");
}

const PlaceCase kEveryLog[] = {
    {"Missing", Place::Missing, ""},
    {"OwnFile", Place::OwnFile, ""},
    {"Folder", Place::Folder, "Is a directory"},
    {"Device", Place::Device, "it is not a regular file"},
    {"Pipe", Place::Pipe, "it is not a regular file"},
};

const PlaceCase kCopyOnly[] = {
    {"HardLinked", Place::HardLinked, "it has further hard links"},
    {"NoName", Place::NoName, "it names no file"},
};

auto RowName = [](const auto& row) { return std::string(row.param.name); };

INSTANTIATE_TEST_SUITE_P(Places, RunLogPlaces, ::testing::ValuesIn(kEveryLog), RowName);
std::vector<PlaceCase> CopyRows() {
    std::vector<PlaceCase> rows(std::begin(kEveryLog), std::end(kEveryLog));
    rows.insert(rows.end(), std::begin(kCopyOnly), std::end(kCopyOnly));
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Places, CopyPlaces, ::testing::ValuesIn(CopyRows()), RowName);

// Whether this system keeps the access lists and owners set on files: Wine derives them from Unix
// modes instead, so what turns on them is tested on descriptors (log_place_security_test.cpp).
bool KeepsAccessLists(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    WriteBytes(probe, "");
    SetSecurity(probe, kPrivateFile);
    const bool kept = AccessOf(probe) == kPrivateFile;
    fs::remove(probe);
    return kept;
}

constexpr const char* kNoAccessListsHere = "this system keeps no access lists of files (Wine 8)";

// What the setup makes for itself is for administrators and SYSTEM alone: the machine's log
// folder, a run log of a mode that gives others nothing and a log copy; another run log is left
// to what its folder passes on.
TEST_F(LogFilesTest, WhatIsMadePrivateIsForAdministratorsAlone) {
    if (!KeepsAccessLists(folder)) {
        GTEST_SKIP() << kNoAccessListsHere;
    }
    const fs::path logs = folder / "Logs";
    std::string problem;
    ASSERT_EQ(MachineLogFolder(Utf8(logs), problem), Utf8(logs)) << problem;
    WriteAndClose(CreateRunLog(Utf8(logs), "own.log", 0600).fd, "");
    WriteAndClose(CreateRunLog(Utf8(folder), "shared.log", 0666).fd, "");
    WriteAndClose(OpenLogCopy(Utf8(folder / "copy.log")).fd, "");

    EXPECT_EQ(AccessOf(logs), kPrivateFolder);
    EXPECT_EQ(AccessOf(logs / "own.log"), kPrivateFile);
    EXPECT_EQ(AccessOf(folder / "copy.log"), kPrivateFile);
    EXPECT_FALSE(AccessOf(folder / "shared.log").starts_with(L"D:P"));
}

// Files and folders of another user, or that others may change, are not written to.
TEST_F(LogFilesTest, PlacesOfOtherUsersAreRefused) {
    if (!KeepsAccessLists(folder)) {
        GTEST_SKIP() << kNoAccessListsHere;
    }
    WriteBytes(folder / "theirs.log", "theirs\r\n");
    SetSecurity(folder / "theirs.log", L"O:BU");
    const fs::path shared = folder / "Shared";
    const fs::path owned = folder / "Owned";
    fs::create_directories(shared);
    fs::create_directories(owned);
    SetSecurity(shared, L"D:P(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)");
    SetSecurity(owned, L"O:BUD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
    std::string problem;

    EXPECT_EQ(OpenLogCopy(Utf8(folder / "theirs.log")).problem, "it belongs to another user");
    EXPECT_EQ(ReadBytes(folder / "theirs.log"), "theirs\r\n");
    for (const fs::path& logs : {shared, owned}) {
        EXPECT_EQ(MachineLogFolder(Utf8(logs), problem), "");
        EXPECT_EQ(problem, "it belongs to another user or others may write to it");
    }
}

// Each write of the copy lands at the file's end, wherever another process has taken it since.
TEST_F(LogFilesTest, CopyAppendsAfterWhatAnotherProcessWrote) {
    const fs::path path = folder / "copy.log";
    WriteBytes(path, "earlier\r\n");
    const OpenedLogFile copy = OpenLogCopy(Utf8(path));
    ASSERT_GE(copy.fd, 0) << copy.problem;
    std::ofstream(path, std::ios::binary | std::ios::app) << "other\r\n";

    WriteAndClose(copy.fd, "new\r\n");

    EXPECT_EQ(ReadBytes(path), "earlier\r\nother\r\nnew\r\n");
}

TEST_F(LogFilesTest, LinksInTheCopysPlaceOrOfAnotherUserOnItsWayAreRefused) {
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    WriteBytes(elsewhere / "victim", "keep\r\n");
    if (!MakeLink(folder / "copy.log", elsewhere / "victim", false)) {
        GTEST_SKIP() << kNoLinksHere;
    }
    ASSERT_TRUE(MakeLink(folder / "theirs", elsewhere, true));
    ASSERT_TRUE(MakeLink(folder / "ours", elsewhere, true));
    SetSecurity(folder / "theirs", L"O:BU");

    EXPECT_EQ(OpenLogCopy(Utf8(folder / "copy.log")).problem, "it is a symbolic link");
    EXPECT_EQ(CreateRunLog(Utf8(folder), "copy.log", 0666).problem, "it is a symbolic link");
    EXPECT_EQ(OpenLogCopy(Utf8(folder / "theirs" / "copy.log")).problem,
              "its folder theirs is a symbolic link of another user");
    const OpenedLogFile followed = OpenLogCopy(Utf8(folder / "ours" / "copy.log"));
    EXPECT_EQ(followed.problem, "");
    WriteAndClose(followed.fd, "new\r\n");
    EXPECT_EQ(ReadBytes(elsewhere / "victim"), "keep\r\n");
    EXPECT_EQ(ReadBytes(elsewhere / "copy.log"), "new\r\n");
}

TEST_F(LogFilesTest, MachineLogFolderIsMadeWhenMissingAndFoundAgain) {
    const fs::path logs = folder / "ProgramData" / L"Quarn r\u00e9gion" / "Logs";
    std::string problem;

    EXPECT_EQ(MachineLogFolder(Utf8(logs), problem), Utf8(logs));
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(fs::is_directory(logs));
    // Found again by the next run.
    EXPECT_EQ(MachineLogFolder(Utf8(logs), problem), Utf8(logs));
    EXPECT_EQ(problem, "");
}

TEST_F(LogFilesTest, AFileInTheMachineLogFoldersPlaceIsNoFolder) {
    WriteBytes(folder / "Logs", "");
    std::string problem;

    EXPECT_EQ(MachineLogFolder(Utf8(folder / "Logs"), problem), "");
    EXPECT_EQ(problem, "it is not a folder");
}

TEST_F(LogFilesTest, NoMachineLogFolderNamed) {
    std::string problem;
    EXPECT_EQ(MachineLogFolder("", problem), "");
    EXPECT_EQ(problem, "the machine names no log folder");
}

// The stream writes CR LF for each line feed once: no C runtime text mode doubles the CR.
TEST_F(LogFilesTest, TheLogStreamWritesEachLineFeedAsOneCrLf) {
    const OpenedLogFile log = CreateRunLog(Utf8(folder), "QuarnSetup.log", 0666);
    ASSERT_GE(log.fd, 0) << log.problem;
    {
        CrLfFileStream stream(log.fd);
        stream << "Initializing...\n"
               << "OK\n\n"
               << "a\r\nb";
        EXPECT_TRUE(stream.good());
    }

    EXPECT_EQ(ReadBytes(folder / "QuarnSetup.log"), "Initializing...\r\nOK\r\n\r\na\r\r\nb");
}

}  // namespace
