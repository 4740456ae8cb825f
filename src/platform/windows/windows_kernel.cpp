#include "platform/windows/windows_kernel.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <string>
#include <vector>

#include <boost/filesystem/exception.hpp>
#include <boost/system/error_code.hpp>

#include "platform/windows/windows_text.h"

namespace platform {
namespace {

// Each '%' of the model is one random hexadecimal digit; the random bytes come from the system's
// cryptographic generator, which is what makes the name unguessable to another user.
bool FillFromRandomSource(std::wstring& name, NTSTATUS& status) {
    std::vector<unsigned char> random(name.size());
    status = BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                             BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return false;
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == L'%') name[i] = kDigits[random[i] & 0x0f];
    }
    return true;
}

}  // namespace

std::optional<std::string> WindowsKernel::ExecutablePath() const {
    // The buffer of the system's classic path limit: a name that fills it may have been cut.
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::nullopt;
    return NarrowText(std::wstring_view(buffer, length));
}

boost::filesystem::path WindowsKernel::UniquePath(const boost::filesystem::path& model) const {
    std::wstring name = model.native();
    NTSTATUS status = 0;
    if (!FillFromRandomSource(name, status)) {
        throw boost::filesystem::filesystem_error(
            "the system's random source failed", model,
            boost::system::error_code(static_cast<int>(status), boost::system::system_category()));
    }
    return boost::filesystem::path(name);
}

bool WindowsKernel::IsAdministrator() const {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
        return false;
    // Membership through the effective token: a filtered token of an administrator who has not
    // elevated holds the group only for denying, and counts as no administrator.
    BOOL member = FALSE;
    const BOOL checked = CheckTokenMembership(nullptr, administrators, &member);
    FreeSid(administrators);
    return checked && member;
}

}  // namespace platform
