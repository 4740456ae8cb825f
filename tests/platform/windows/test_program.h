#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

// This test program, run again as a child in one of a few roles the tests need: a console
// program, a program with a window that closes when asked or one that will not, a program that
// takes the setup's lock. A copy named as the host program, started without arguments, writes its
// process id to "started" beside itself and stays.

// The program's own path.
std::filesystem::path TestProgram();

// Runs the role the arguments name; false when they name none, and the tests run.
bool RunAsChild(int argc, wchar_t** argv, int& exitCode);

// A started child: the system's handles to its process, closed with the object.
class Child {
public:
    // program started with the role's argument; program defaults to this test program.
    explicit Child(const std::wstring& role, const std::filesystem::path& program = TestProgram());
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_info.hProcess != nullptr; }
    DWORD Id() const { return m_info.dwProcessId; }
    HANDLE Process() const { return m_info.hProcess; }
    // The exit code once it has ended; STILL_ACTIVE while it runs.
    DWORD ExitCode() const;
    // Waits for its end, which the test has caused; false when it does not come.
    bool AwaitEnd() const;
    // Ends it if it still runs and lets go of its handles.
    void Stop();

private:
    PROCESS_INFORMATION m_info{};
};

// Whether the process has made its top-level window, and so is ready to be asked to close.
bool HasWindow(DWORD process);

// Whether the tests run under Wine, which does some things unlike Windows.
bool UnderWine();

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The exit codes of the lock role: 10 plus the InstanceLockResult it got.
constexpr int kLockRoleBase = 10;
// The exit code of a window that closed when asked.
constexpr int kClosedWhenAsked = 7;
