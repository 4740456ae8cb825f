/*
 * Lets the test program run again as a child process in one role, chosen by its argument or by its
 * file name, and lets tests start and control such children. main calls RunAsChild first and runs
 * the tests only when it returns false. Child starts a process and holds its handles until Stop or
 * destruction. HasWindow finds a child's window by its class, and TempFolder gives a folder that
 * is removed at the end.
 */
#include "test_program.h"

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "platform/windows/windows_instance_lock.h"

namespace fs = std::filesystem;

namespace {

// The class of the children's windows, so that the tests wait for these and no other window the
// system makes for a process.
constexpr wchar_t kWindowClass[] = L"QuarnTestWindow";

// Posting the quit message makes GetMessageW return 0, so RunWindow exits with kClosedWhenAsked.
LRESULT CALLBACK ClosingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(kClosedWhenAsked);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// WM_CLOSE is swallowed, so the default handler never destroys the window and only termination
// ends this child.
LRESULT CALLBACK StubbornWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

int RunWindow(WNDPROC procedure) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    // The failure codes 3 and 4 differ from kClosedWhenAsked, so a test can tell a setup failure
    // from a close.
    if (RegisterClassW(&windowClass) == 0) return 3;
    if (CreateWindowExW(0, windowClass.lpszClassName, L"test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                        nullptr, nullptr, windowClass.hInstance, nullptr) == nullptr)
        return 4;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    // After WM_QUIT, wParam holds the code given to PostQuitMessage.
    return static_cast<int>(message.wParam);
}

// The host program's stand-in: it tells where it runs by the file it writes, then stays.
int RunAsStartedHost() {
    const fs::path marker = TestProgram().parent_path() / "started";
    const fs::path written = TestProgram().parent_path() / "started.tmp";
    { std::ofstream(written) << GetCurrentProcessId(); }
    MoveFileW(written.c_str(), marker.c_str());
    Sleep(INFINITE);
    return 0;
}

}  // namespace

fs::path TestProgram() {
    // 32768 wide characters fits the longest extended-length path, and the resize trims to the
    // length actually copied.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

bool RunAsChild(int argc, wchar_t** argv, int& exitCode) {
    // The host name is checked before any argument and ignores case, so the copy works when
    // started with no arguments.
    if (CompareStringOrdinal(TestProgram().filename().c_str(), -1, L"qhstw32.exe", -1, TRUE) ==
        CSTR_EQUAL) {
        exitCode = RunAsStartedHost();
        return true;
    }
    if (argc < 2) return false;
    const std::wstring role = argv[1];
    if (role == L"--idle") {
        Sleep(INFINITE);
    } else if (role == L"--window") {
        exitCode = RunWindow(ClosingWindow);
    } else if (role == L"--stubborn-window") {
        exitCode = RunWindow(StubbornWindow);
    } else if (role == L"--try-lock") {
        // The temporary lock is destroyed before the child exits, and the parent subtracts
        // kLockRoleBase to recover the result.
        exitCode = kLockRoleBase + static_cast<int>(platform::WindowsInstanceLock().TryAcquire());
    } else {
        return false;
    }
    return true;
}

Child::Child(const std::wstring& role, const fs::path& program) {
    // The program path is quoted so spaces survive, and the role becomes argv[1] in the child.
    std::wstring commandLine = L"\"" + program.wstring() + L"\" " + role;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Zeroing on failure makes Started false and Stop return at once.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &m_info))
        m_info = {};
}

Child::~Child() {
    Stop();
}

DWORD Child::ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(m_info.hProcess, &code);
    return code;
}

bool Child::AwaitEnd() const {
    return WaitForSingleObject(m_info.hProcess, 30000) == WAIT_OBJECT_0;
}

void Child::Stop() {
    if (m_info.hProcess == nullptr) return;
    TerminateProcess(m_info.hProcess, 1);
    WaitForSingleObject(m_info.hProcess, 30000);
    CloseHandle(m_info.hThread);
    CloseHandle(m_info.hProcess);
    // The reset makes a later Stop, including the one in the destructor, do nothing.
    m_info = {};
}

namespace {

BOOL CALLBACK FindWindowOf(HWND window, LPARAM found) {
    auto* search = reinterpret_cast<std::pair<DWORD, bool>*>(found);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (owner == search->first && std::wstring(name) == kWindowClass) search->second = true;
    // Returning TRUE lets the enumeration reach every top-level window, and a match needs both the
    // owner process and the class.
    return TRUE;
}

}  // namespace

bool HasWindow(DWORD process) {
    std::pair<DWORD, bool> search{process, false};
    EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.second;
}

bool UnderWine() {
    const HMODULE system = GetModuleHandleW(L"ntdll.dll");
    // Only Wine's ntdll exports wine_get_version.
    return system != nullptr && GetProcAddress(system, "wine_get_version") != nullptr;
}

TempFolder::TempFolder() {
    std::random_device random;
    m_path = fs::temp_directory_path() / ("quarn-test-" + std::to_string(random()));
    fs::create_directories(m_path);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}
