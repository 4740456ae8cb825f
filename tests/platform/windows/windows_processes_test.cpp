/*
 * Exercises the Windows process operations against real child processes, most of them copies of
 * this test program started with a role switch such as --idle or --window. The copies are placed
 * under a temporary folder, so that a name or folder identifies them. Lookups by executable name
 * and by folder are checked against the known child's id. Path queries, termination and polite
 * ending are each tried on a running child, on one that has ended while its handle is still held,
 * and on one whose number no longer names any process. The operations answer with system error
 * numbers, 0 on success, which the tests compare directly.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/windows_processes.h"
#include "support/eventually.h"
#include "test_program.h"

namespace fs = std::filesystem;

namespace {

using platform::ProcessId;

// A copy of this program under a name and folder of the test's choosing, so that it can be
// found by them.
fs::path CopyOfTestProgram(const fs::path& folder, const std::wstring& name) {
    // Creates every missing folder on the way, so a nested folder such as "Quarn Guest" below the
    // sandbox can be asked for directly.
    fs::create_directories(folder);
    const fs::path copy = folder / name;
    fs::copy_file(TestProgram(), copy);
    return copy;
}

// Converts through u8string so names outside ASCII reach the class under test as UTF-8, the form
// the results are compared in.
std::string Utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The id from the system is a DWORD; it is cast to the platform's ProcessId so the search compares
// like with like.
bool Contains(const std::vector<ProcessId>& found, DWORD process) {
    return std::find(found.begin(), found.end(), static_cast<ProcessId>(process)) != found.end();
}

// A child that has ended and whose handle the test has let go of, once its number names no
// process any more: the system lets go of the process object a moment after its last handle.
DWORD GoneProcess() {
    // Stop ends the child and lets go of its handle; the poll then waits until OpenProcess fails,
    // so the returned number is sure to name no process object at all.
    Child child(L"--idle");
    const DWORD id = child.Id();
    child.Stop();
    EXPECT_TRUE(Eventually([id] {
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
        if (process != nullptr) CloseHandle(process);
        return process == nullptr;
    }));
    return id;
}

struct NameCase {
    const char* name;
    const char* asked;
    bool found;

    friend std::ostream& operator<<(std::ostream& out, const NameCase& row) {
        return out << row.name;
    }
};

class FindByExecutableName : public ::testing::TestWithParam<NameCase> {};

// The copy runs as qgstw32.exe; the rows show the match is on the file name alone, ignores case,
// adds no ".exe" and allows neither a longer name nor a folder part.
TEST_P(FindByExecutableName, FindsTheProgramByItsFileNameAlone) {
    TempFolder sandbox;
    Child guest(L"--idle", CopyOfTestProgram(sandbox.Path() / "Quarn Guest", L"qgstw32.exe"));
    ASSERT_TRUE(guest.Started());

    const auto found = platform::WindowsProcesses().FindByExecutableName(GetParam().asked);

    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(Contains(*found, guest.Id()), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Names, FindByExecutableName,
                         ::testing::Values(NameCase{"Exactly", "qgstw32.exe", true},
                                           // Windows names files without regard to case.
                                           NameCase{"InOtherCapitals", "QGSTW32.EXE", true},
                                           NameCase{"WithoutExtension", "qgstw32", false},
                                           NameCase{"Longer", "qgstw32.exe2", false},
                                           NameCase{"WithItsFolder", "Quarn Guest\\qgstw32.exe",
                                                    false}),
                         [](const auto& row) { return std::string(row.param.name); });

enum class Asked { Folder, OtherCapitals, ParentFolder, WithSlashes, OtherFolder, Root, Relative };

struct RunningFromCase {
    const char* name;
    Asked asked;
    bool found;

    friend std::ostream& operator<<(std::ostream& out, const RunningFromCase& row) {
        return out << row.name;
    }
};

class FindRunningFrom : public ::testing::TestWithParam<RunningFromCase> {};

TEST_P(FindRunningFrom, FindsAProgramByTheFolderItLiesIn) {
    const auto& row = GetParam();
    TempFolder sandbox;
    const fs::path folder = sandbox.Path() / "Quarn Host";
    const fs::path program = CopyOfTestProgram(folder, L"host.exe");
    Child host(L"--idle", program);
    // A second copy in a sibling folder whose name extends "Quarn Host"; only the host's entries
    // are gathered below, so it adds processes the search must sift without being checked itself.
    Child elsewhere(L"--idle", CopyOfTestProgram(sandbox.Path() / "Quarn Host2", L"a.exe"));
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(elsewhere.Started());
    // Upper-cases the folder in place, for the row that shows folders compare without regard to
    // case.
    std::wstring upper = folder.wstring();
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    std::string slashes = Utf8(folder);
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    // Each case maps to the text actually passed: ParentFolder is the sandbox with a trailing
    // backslash and must still find the host one level down, while OtherFolder, "Quarn Hos", is
    // only a prefix of the real folder's name and must not.
    const std::map<Asked, std::string> asked = {
        {Asked::Folder, Utf8(folder)},
        {Asked::OtherCapitals, Utf8(fs::path(upper))},
        {Asked::ParentFolder, Utf8(sandbox.Path()) + "\\"},
        {Asked::WithSlashes, slashes},
        {Asked::OtherFolder, Utf8(sandbox.Path() / "Quarn Hos")},
        {Asked::Root, Utf8(sandbox.Path().root_path())},
        {Asked::Relative, "Quarn Host"}};

    const auto running = platform::WindowsProcesses().FindRunningFrom(asked.at(row.asked));

    ASSERT_TRUE(running.has_value());
    std::vector<std::string> found;
    // Only the host's entries are kept, so other processes running from the same place cannot
    // disturb the comparison; a found host appears exactly once, with its full program path.
    for (const auto& each : *running) {
        if (each.process == static_cast<ProcessId>(host.Id())) found.push_back(each.program);
    }
    EXPECT_EQ(found,
              row.found ? std::vector<std::string>{Utf8(program)} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FindRunningFrom,
    ::testing::Values(RunningFromCase{"ItsFolder", Asked::Folder, true},
                      RunningFromCase{"ItsFolderInOtherCapitals", Asked::OtherCapitals, true},
                      RunningFromCase{"AFolderAboveIt", Asked::ParentFolder, true},
                      RunningFromCase{"ItsFolderWithSlashes", Asked::WithSlashes, true},
                      // A folder whose name merely begins like the program's.
                      RunningFromCase{"AShorterName", Asked::OtherFolder, false},
                      // Every program runs from inside a drive's root; none is found as its.
                      RunningFromCase{"TheDrivesRoot", Asked::Root, false},
                      RunningFromCase{"ARelativeFolder", Asked::Relative, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The setup may run from the folder it removes a product from; it and what started it stay.
TEST(FindRunningFromItsOwnFolder, NeverFindsThisProcess) {
    // Searches the folder this very program lies in, which would match it were the current process
    // not left out.
    const auto running =
        platform::WindowsProcesses().FindRunningFrom(Utf8(TestProgram().parent_path()));
    ASSERT_TRUE(running.has_value());
    for (const auto& each : *running) {
        EXPECT_NE(each.process, static_cast<ProcessId>(GetCurrentProcessId()));
    }
}

TEST(ExecutablePath, IsTheProgramsFullPathWhileItRuns) {
    TempFolder sandbox;
    const fs::path program = CopyOfTestProgram(sandbox.Path() / "Quarn Guest", L"qgstw32.exe");
    Child guest(L"--idle", program);
    ASSERT_TRUE(guest.Started());

    std::string path;
    // 0 means success; the path is filled in place and must equal the copy's full path in UTF-8.
    EXPECT_EQ(platform::WindowsProcesses().ExecutablePath(static_cast<ProcessId>(guest.Id()), path),
              0u);
    EXPECT_EQ(path, Utf8(program));
}

// Ended, though a handle to it is still held: the process object lives on, the program does not.
TEST(ExecutablePath, IsNotFoundOnceTheProcessHasEnded) {
    Child ended(L"--idle");
    ASSERT_TRUE(ended.Started());
    // Waits for the end while the Child still holds its handle, so the process object survives;
    // ExecutablePath must still answer 1168, the same as for a process that is wholly gone.
    ASSERT_TRUE(TerminateProcess(ended.Process(), 1));
    ASSERT_TRUE(ended.AwaitEnd());
    std::string path;
    EXPECT_EQ(platform::WindowsProcesses().ExecutablePath(static_cast<ProcessId>(ended.Id()), path),
              1168u);
    EXPECT_EQ(
        platform::WindowsProcesses().ExecutablePath(static_cast<ProcessId>(GoneProcess()), path),
        1168u);
}

enum class Before { Running, EndedButHeld, Gone };

struct TerminateCase {
    const char* name;
    Before before;
    std::uint32_t result;

    friend std::ostream& operator<<(std::ostream& out, const TerminateCase& row) {
        return out << row.name;
    }
};

class Terminate : public ::testing::TestWithParam<TerminateCase> {};

TEST_P(Terminate, ReturnsOnceTheProcessHasEnded) {
    const auto& row = GetParam();
    Child child(L"--idle");
    ASSERT_TRUE(child.Started());
    DWORD id = child.Id();
    if (row.before == Before::EndedButHeld) {
        ASSERT_TRUE(TerminateProcess(child.Process(), 1));
        ASSERT_TRUE(child.AwaitEnd());
    }
    // Gone replaces the id with one that names no process; the child started above is then not the
    // one asked about, so the wait below is skipped for it.
    if (row.before == Before::Gone) id = GoneProcess();

    // Running and EndedButHeld both answer 0; only an id that names no process gives 1168.
    EXPECT_EQ(platform::WindowsProcesses().Terminate(static_cast<ProcessId>(id)), row.result);

    if (row.before != Before::Gone) {
        // Looked at once, without waiting: a termination merely asked for would lose this race.
        EXPECT_EQ(WaitForSingleObject(child.Process(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    }
}

INSTANTIATE_TEST_SUITE_P(Processes, Terminate,
                         ::testing::Values(TerminateCase{"Running", Before::Running, 0},
                                           TerminateCase{"EndedButHeld", Before::EndedButHeld, 0},
                                           TerminateCase{"Gone", Before::Gone, 1168}),
                         [](const auto& row) { return std::string(row.param.name); });

struct PoliteCase {
    const char* name;
    const wchar_t* role;
    bool hasWindow;
    bool killed;
    // Long for a program that ends when asked, so that how fast it does never matters.
    std::chrono::milliseconds grace;

    friend std::ostream& operator<<(std::ostream& out, const PoliteCase& row) {
        return out << row.name;
    }
};

class EndPolitely : public ::testing::TestWithParam<PoliteCase> {};

TEST_P(EndPolitely, AsksFirstAndTerminatesOnlyWhatStaysAfterTheGrace) {
    const auto& row = GetParam();
    // The --window and --stubborn-window roles show a window; --idle does not.
    Child child(row.role);
    ASSERT_TRUE(child.Started());
    if (row.hasWindow) {
        // Waits until the child's window exists, so the polite request is made only once there is
        // a window to receive it.
        ASSERT_TRUE(Eventually([&] { return HasWindow(child.Id()); }));
    }

    // Starts with the opposite of the expected answer, so the check below shows that EndPolitely
    // writes killed rather than leaving it as it was.
    bool killed = !row.killed;
    EXPECT_EQ(platform::WindowsProcesses().EndPolitely(static_cast<ProcessId>(child.Id()),
                                                       row.grace, killed),
              0u);

    EXPECT_EQ(killed, row.killed);
    ASSERT_EQ(WaitForSingleObject(child.Process(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // A terminated child shows exit code 0, one that closed when asked shows kClosedWhenAsked;
    // WindowRefusesToClose, for instance, stays through its 300 ms of grace, is terminated and
    // ends with 0.
    EXPECT_EQ(child.ExitCode(), row.killed ? 0u : static_cast<DWORD>(kClosedWhenAsked));
}

INSTANTIATE_TEST_SUITE_P(Processes, EndPolitely,
                         ::testing::Values(PoliteCase{"WindowClosesWhenAsked", L"--window", true,
                                                      false, std::chrono::seconds(60)},
                                           PoliteCase{"WindowRefusesToClose", L"--stubborn-window",
                                                      true, true, std::chrono::milliseconds(300)},
                                           // A console program has nothing that asks it politely.
                                           PoliteCase{"ConsoleProgram", L"--idle", false, true,
                                                      std::chrono::milliseconds(300)}),
                         [](const auto& row) { return std::string(row.param.name); });

// An id naming no process gives 1168, and killed, set true beforehand, comes back false because
// nothing was terminated.
TEST(EndPolitely, AProcessThatIsGoneGivesNotFound) {
    bool killed = true;
    EXPECT_EQ(platform::WindowsProcesses().EndPolitely(static_cast<ProcessId>(GoneProcess()),
                                                       std::chrono::milliseconds(300), killed),
              1168u);
    EXPECT_FALSE(killed);
}

TEST(SetTerminatePrivilege, IsSwitchedOnAndOffForAnAdministrator) {
    const platform::WindowsProcesses processes;
    // Switching the privilege on and then off both answer 0 for a process run as an administrator.
    EXPECT_EQ(processes.SetTerminatePrivilege(true), 0u);
    EXPECT_EQ(processes.SetTerminatePrivilege(false), 0u);
}

TEST(StartDetached, StartsTheProgramInAFolderWithBlanksWhichRunsOn) {
    TempFolder sandbox;
    const fs::path program = CopyOfTestProgram(sandbox.Path() / "Quarn Host", L"qhstw32.exe");
    // The test expects the started copy to write its own process id into "started" beside itself,
    // and reads it from there to find the detached process.
    const fs::path marker = program.parent_path() / "started";

    ASSERT_EQ(platform::WindowsProcesses().StartDetached(Utf8(program)), 0u);

    ASSERT_TRUE(Eventually([&] { return fs::exists(marker); })) << "the program never ran";
    DWORD started = 0;
    std::ifstream(marker) >> started;
    ASSERT_NE(started, 0u);
    // Opening the process by that id succeeds only while it still runs, showing it outlived the
    // call; it is then terminated and awaited for up to 30 s so it does not outlast the test.
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, started);
    ASSERT_NE(process, nullptr) << "it did not run on";
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
}

TEST(StartDetached, AMissingProgramGivesTheSystemsError) {
    TempFolder sandbox;
    // A missing file and a missing folder give different numbers, 2 and 3, as the system gave
    // them.
    EXPECT_EQ(platform::WindowsProcesses().StartDetached(Utf8(sandbox.Path() / "qhstw32.exe")), 2u);
    EXPECT_EQ(platform::WindowsProcesses().StartDetached(Utf8(sandbox.Path() / "no" / "a.exe")),
              3u);
}

}  // namespace
