// The host program a test package installs as "qhstw32.exe". A whole run proves it was started by
// the file it leaves beside itself; it then stays up, as a real host does, until it is ended.
#include <windows.h>

#include <string>

namespace {

std::wstring OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return L".";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::wstring::size_type slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// One line, so a reader that sees the file at all sees it whole: it is written under another name
// and then moved into place.
bool WriteMarker(const std::wstring& folder) {
    const std::wstring marker = folder + L"\\host-started.txt";
    const std::wstring partial = marker + L".part";
    const std::string text = "started as process " + std::to_string(GetCurrentProcessId()) + "\r\n";
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
        written == text.size();
    CloseHandle(file);
    return whole && MoveFileExW(partial.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace

int main() {
    if (!WriteMarker(OwnFolder())) return 1;
    Sleep(INFINITE);
    return 0;
}
