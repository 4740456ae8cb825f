#include "platform/windows/windows_instance_lock.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/windows/windows_machine_paths.h"
#include "platform/windows/windows_text.h"

namespace platform {
namespace {

const char* const kSetupName = "Global\\{6b2f0c8e-93d4-4a71-b5e2-0f7c19d84a36}";

// FNV-1a, as the Linux lock digests the root: stable across builds and processes.
std::uint64_t Digest(const std::string& text) {
    std::uint64_t digest = 14695981039346656037ull;
    for (const char byte : text) {
        digest ^= static_cast<unsigned char>(byte);
        digest *= 1099511628211ull;
    }
    return digest;
}

}  // namespace

WindowsInstanceLock::WindowsInstanceLock(std::string name) : m_name(std::move(name)) {}

WindowsInstanceLock::~WindowsInstanceLock() {
    if (m_mutex != nullptr) CloseHandle(m_mutex);
}

InstanceLockResult WindowsInstanceLock::TryAcquire() {
    if (m_mutex != nullptr) return InstanceLockResult::Acquired;
    const auto name = WideText(m_name);
    if (!name || name->find(L'\0') != std::wstring::npos) return InstanceLockResult::Failed;
    // Not inheritable (no security attributes): a program the setup starts must not go on
    // holding the lock after the setup ends.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name->c_str());
    const DWORD error = GetLastError();
    if (mutex == nullptr) {
        // A mutex of that name made by another account refuses us the opening: it exists, so
        // another setup holds it.
        return error == ERROR_ACCESS_DENIED ? InstanceLockResult::HeldElsewhere
                                            : InstanceLockResult::Failed;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return InstanceLockResult::HeldElsewhere;
    }
    m_mutex = mutex;
    return InstanceLockResult::Acquired;
}

std::string WindowsInstanceLock::SetupName() {
    const auto root = PlatformRoot();
    if (!root) return kSetupName;
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(Digest(*root)));
    return std::string(kSetupName) + "-" + digest;
}

}  // namespace platform
