#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/linux_instance_lock.h"
#include "support/sandbox.h"

namespace {

using platform::InstanceLockResult;
using platform::LinuxInstanceLock;

// A name of this test's own, so parallel tests never share one.
std::string TestName() {
    return "quarn-setup-test-" + std::to_string(getpid());
}

TEST(LinuxInstanceLock, OneHolderAtATimeUntilItLetsGo) {
    auto first = std::make_unique<LinuxInstanceLock>(TestName());
    LinuxInstanceLock second(TestName());

    EXPECT_EQ(first->TryAcquire(), InstanceLockResult::Acquired);
    EXPECT_EQ(first->TryAcquire(), InstanceLockResult::Acquired);
    EXPECT_EQ(second.TryAcquire(), InstanceLockResult::HeldElsewhere);

    first.reset();
    EXPECT_EQ(second.TryAcquire(), InstanceLockResult::Acquired);
}

// A process of its own that takes the lock and keeps it until it is killed.
class Holder {
public:
    explicit Holder(LinuxInstanceLock& lock) {
        int ready[2];
        if (pipe(ready) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            const char taken = lock.TryAcquire() == InstanceLockResult::Acquired ? 'y' : 'n';
            static_cast<void>(write(ready[1], &taken, 1));
            pause();
            _exit(0);
        }
        close(ready[1]);
        char taken = 0;
        m_holds = m_pid > 0 && read(ready[0], &taken, 1) == 1 && taken == 'y';
        close(ready[0]);
    }
    ~Holder() { Kill(); }

    bool Holds() const { return m_holds; }
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_holds = false;
};

// Nothing stale is left to clear: a setup that was killed never blocks the next one.
TEST(LinuxInstanceLock, EndsWithAKilledHolder) {
    LinuxInstanceLock theirs(TestName());
    Holder holder(theirs);
    ASSERT_TRUE(holder.Holds());
    LinuxInstanceLock next(TestName());
    EXPECT_EQ(next.TryAcquire(), InstanceLockResult::HeldElsewhere);

    holder.Kill();

    EXPECT_EQ(next.TryAcquire(), InstanceLockResult::Acquired);
}

TEST(LinuxInstanceLock, ANameTheAddressCannotHoldIsNoLock) {
    EXPECT_EQ(LinuxInstanceLock(std::string(200, 'q')).TryAcquire(), InstanceLockResult::Failed);
    EXPECT_EQ(LinuxInstanceLock("").TryAcquire(), InstanceLockResult::Failed);
}

// The machine's own setup and the ones kept apart by QUARN_PLATFORM_ROOT never wait for each other.
TEST(LinuxInstanceLock, SetupNameFollowsThePlatformRoot) {
    unsetenv("QUARN_PLATFORM_ROOT");
    const std::string machine = LinuxInstanceLock::SetupName();
    std::string first;
    std::string second;
    {
        const Sandbox sandbox;
        first = LinuxInstanceLock::SetupName();
        EXPECT_EQ(first, LinuxInstanceLock::SetupName());
    }
    {
        const Sandbox sandbox;
        second = LinuxInstanceLock::SetupName();
    }

    EXPECT_TRUE(machine.starts_with("quarn-setup-{") && machine.ends_with("}")) << machine;
    EXPECT_TRUE(first.starts_with(machine)) << first;
    EXPECT_NE(first, machine);
    EXPECT_NE(first, second);
}

}  // namespace
