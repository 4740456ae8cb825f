#include "platform/windows/windows_owner_only_files.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
// clang-format on

#include <optional>
#include <string>

#include "platform/windows/windows_text.h"

namespace platform {
namespace {

// Owner and access for administrators and SYSTEM only, full control each; "P": the list is
// protected, so nothing the folder passes down to its files is added to it.
constexpr wchar_t kAdministratorsOnly[] = L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)";

// A hidden name beside the file, of the form the package installer's names set aside have:
// ".<name>.quarn-<16 hexadecimal digits>". Random, so nobody can lay a file in its way.
std::optional<std::wstring> HiddenSibling(const std::wstring& path) {
    unsigned char random[8];
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::nullopt;
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring suffix;
    for (const unsigned char byte : random) {
        suffix += kDigits[byte >> 4];
        suffix += kDigits[byte & 0x0f];
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::size_t name = slash == std::wstring::npos ? 0 : slash + 1;
    return path.substr(0, name) + L"." + path.substr(name) + L".quarn-" + suffix;
}

// The security descriptor of kAdministratorsOnly, freed with the object.
// Threads: the calling thread only; owns the descriptor.
class AdministratorsOnly {
public:
    AdministratorsOnly() {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
                kAdministratorsOnly, SDDL_REVISION_1, &m_descriptor, nullptr))
            m_descriptor = nullptr;
    }
    ~AdministratorsOnly() { LocalFree(m_descriptor); }
    AdministratorsOnly(const AdministratorsOnly&) = delete;
    AdministratorsOnly& operator=(const AdministratorsOnly&) = delete;

    SECURITY_ATTRIBUTES* Attributes() {
        if (m_descriptor == nullptr) return nullptr;
        m_attributes = {sizeof m_attributes, m_descriptor, FALSE};
        return &m_attributes;
    }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

bool WriteAll(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk =
            content.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr) || written == 0)
            return false;
        content.remove_prefix(written);
    }
    return true;
}

// The file stays hidden while it is written; it comes out of hiding only once whole, just
// before it takes the path's place.
bool Unhide(HANDLE file) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Writes the new file whole: created with its access list, so no one else gets a moment to open
// it, and flushed, so that the move below never puts a half-written file in the path's place.
// created tells whether a file was made, which then is ours to delete on failure.
bool WriteNewFile(const std::wstring& path, std::string_view content, bool& created) {
    AdministratorsOnly security;
    SECURITY_ATTRIBUTES* attributes = security.Attributes();
    if (attributes == nullptr) return false;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN, nullptr);
    created = file != INVALID_HANDLE_VALUE;
    if (!created) return false;
    const bool written = WriteAll(file, content) && FlushFileBuffers(file) && Unhide(file);
    CloseHandle(file);
    return written;
}

}  // namespace

bool WindowsOwnerOnlyFiles::Write(const std::string& path, std::string_view content) const {
    const auto target = WideText(path);
    if (!target || target->empty() || target->find(L'\0') != std::wstring::npos) return false;
    const auto hidden = HiddenSibling(*target);
    if (!hidden) return false;
    // The move renames the new file over whatever name stands at the path, a link included, so
    // nothing that stood there is ever written through; a file someone holds open keeps its old
    // content for them.
    bool created = false;
    if (WriteNewFile(*hidden, content, created) &&
        MoveFileExW(hidden->c_str(), target->c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (created) DeleteFileW(hidden->c_str());
    return false;
}

}  // namespace platform
