#include <windows.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/windows/windows_instance_lock.h"
#include "test_program.h"

namespace {

using platform::InstanceLockResult;

// What a lock of another process gets, under the platform root it is given (none: unset).
int ChildsLock(const std::optional<std::wstring>& root) {
    SetEnvironmentVariableW(L"QUARN_PLATFORM_ROOT", root ? root->c_str() : nullptr);
    Child child(L"--try-lock");
    SetEnvironmentVariableW(L"QUARN_PLATFORM_ROOT", nullptr);
    if (!child.Started() || !child.AwaitEnd()) return -1;
    return static_cast<int>(child.ExitCode()) - kLockRoleBase;
}

struct LockCase {
    const char* name;
    std::optional<std::wstring> ourRoot;
    std::optional<std::wstring> childsRoot;
    InstanceLockResult childGets;

    friend std::ostream& operator<<(std::ostream& out, const LockCase& row) {
        return out << row.name;
    }
};

class WindowsInstanceLock : public ::testing::TestWithParam<LockCase> {};

// The mutex is the machine's: a second setup, another process, finds it held, and finds it free
// once the first has let go; a setup under another platform root has a lock of its own.
TEST_P(WindowsInstanceLock, IsHeldAgainstAnotherProcessUntilReleased) {
    const auto& row = GetParam();
    SetEnvironmentVariableW(L"QUARN_PLATFORM_ROOT", row.ourRoot ? row.ourRoot->c_str() : nullptr);
    {
        platform::WindowsInstanceLock lock;
        SetEnvironmentVariableW(L"QUARN_PLATFORM_ROOT", nullptr);
        ASSERT_EQ(lock.TryAcquire(), InstanceLockResult::Acquired);
        EXPECT_EQ(lock.TryAcquire(), InstanceLockResult::Acquired);

        EXPECT_EQ(ChildsLock(row.childsRoot), static_cast<int>(row.childGets));
    }
    EXPECT_EQ(ChildsLock(row.childsRoot), static_cast<int>(InstanceLockResult::Acquired));
}

INSTANTIATE_TEST_SUITE_P(
    Roots, WindowsInstanceLock,
    ::testing::Values(
        LockCase{"TheMachines", std::nullopt, std::nullopt, InstanceLockResult::HeldElsewhere},
        LockCase{"TheSameRoot", L"C:\\sandbox", L"C:\\sandbox", InstanceLockResult::HeldElsewhere},
        LockCase{"AnotherRoot", L"C:\\sandbox", L"C:\\other", InstanceLockResult::Acquired},
        LockCase{"NoRootBesideARoot", L"C:\\sandbox", std::nullopt, InstanceLockResult::Acquired}),
    [](const auto& row) { return std::string(row.param.name); });

// Every copy of the setup, of whatever version, must name the same mutex.
TEST(WindowsInstanceLockName, IsTheSetupsGuidInTheGlobalNamespace) {
    SetEnvironmentVariableW(L"QUARN_PLATFORM_ROOT", nullptr);
    EXPECT_EQ(platform::WindowsInstanceLock::SetupName(),
              "Global\\{6b2f0c8e-93d4-4a71-b5e2-0f7c19d84a36}");
}

}  // namespace
