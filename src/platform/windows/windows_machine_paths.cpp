/*
 * Works out where the setup keeps its machine-wide files on Windows: a "Quarn Setup" folder under
 * the program data folder, with each path passed through MachinePath. MachinePath moves the path
 * below QUARN_PLATFORM_ROOT when that variable is set. PlatformRoot reads the variable again on
 * every call, so each path follows the current environment.
 */
#include "platform/windows/windows_machine_paths.h"

// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
// clang-format on

#include "platform/windows/windows_text.h"

namespace platform {
namespace {

// The known folder, or the system drive's own when the shell cannot say: the setup's places must
// never become relative to whatever the current directory is.
std::string ProgramDataFolder() {
    PWSTR folder = nullptr;
    std::optional<std::string> path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &folder)))
        path = NarrowText(folder);
    // The buffer is freed even when the shell call failed; folder may still be null at this point.
    CoTaskMemFree(folder);
    if (path && !path->empty()) return *path;
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // Falls back to the drive of the Windows folder, so "D:\Windows" gives "D:\ProgramData"; any
    // other form gives drive C.
    if (length >= 2 && length < MAX_PATH && windows[1] == L':')
        return std::string(1, static_cast<char>(windows[0])) + ":\\ProgramData";
    return "C:\\ProgramData";
}

std::string SetupPlace(const char* name) {
    return MachinePath(ProgramDataFolder() + "\\Quarn Setup\\" + name);
}

}  // namespace

std::optional<std::string> PlatformRoot() {
    // With no buffer, the call returns the size needed, counting the terminator; zero means the
    // variable is not set.
    const DWORD size = GetEnvironmentVariableW(L"QUARN_PLATFORM_ROOT", nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring root(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"QUARN_PLATFORM_ROOT", root.data(), size);
    // A length at or above size means the variable grew between the two calls; that counts as no
    // root.
    if (length == 0 || length >= size) return std::nullopt;
    root.resize(length);
    return NarrowText(root);
}

std::string MachinePath(const std::string& absolutePath) {
    const auto root = PlatformRoot();
    if (!root) return absolutePath;
    // With the root "E:\box", the path "C:\ProgramData\Quarn Setup\Logs" becomes
    // "E:\box\ProgramData\Quarn Setup\Logs"; a path with no drive is appended unchanged.
    const bool drive = absolutePath.size() >= 2 && absolutePath[1] == ':';
    return *root + (drive ? absolutePath.substr(2) : absolutePath);
}

std::string WindowsMachinePaths::LogFolder() const {
    return SetupPlace("Logs");
}

std::string WindowsMachinePaths::ConfigurationFile() const {
    return SetupPlace("setup.conf");
}

std::string WindowsMachinePaths::TrustedPublishersFile() const {
    return SetupPlace("publishers.pem");
}

std::string WindowsMachinePaths::InstallerStateFolder() const {
    return SetupPlace("State");
}

}  // namespace platform
