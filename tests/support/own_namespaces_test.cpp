/*
 * Checks the own_namespaces launcher from the outside. Each test starts a program through the
 * launcher and compares what that program sees or does with what a process of the test itself
 * sees. A program started outside must stay invisible and alive. An abstract socket held outside
 * must be free inside. The namespace's loopback must carry a connection. The launcher's exit
 * status must be the program's, and whatever the program left running must end with it.
 */
#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "platform/linux/linux_instance_lock.h"
#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/sandbox.h"
#include "ui/child_process.h"

namespace fs = boost::filesystem;

namespace {

const char* const kLauncher = QUARN_OWN_NAMESPACES_PATH;

// What a whole run's search for programs by name sees: every process in /proc with that name.
const char* const kFindByName =
    "for c in /proc/[0-9]*/comm; do read -r n < \"$c\" 2>/dev/null && [ \"$n\" = \"$1\" ] && exit "
    "1; done; exit 0";

// Runs command under the launcher, which takes the program and its arguments as its own arguments;
// the result carries the exit status and error output.
ChildResult Inside(std::vector<std::string> command) {
    return RunChild(kLauncher, ChildOptions{.arguments = std::move(command)});
}

// Reads the comm file of each entry in this process's /proc. Entries that are not processes, or
// that end while being read, give no line and do not count; an unopenable /proc gives false.
bool AnyProcessNamed(const std::string& name) {
    DIR* folder = opendir("/proc");
    bool found = false;
    while (dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::string line;
        found = found || (std::getline(comm, line) && line == name);
    }
    if (folder != nullptr) closedir(folder);
    return found;
}

TEST(OwnNamespaces, ProgramsOutsideAreNeitherSeenNorEnded) {
    Sandbox sandbox;
    FakeProgram outside(sandbox.Root(), "qoutsideguest");
    ASSERT_TRUE(outside.Started());
    ASSERT_TRUE(AnyProcessNamed("qoutsideguest"));

    // "sh" fills $0, so the name lands in $1. The script exits 1 on finding a process of that
    // name, so 0 means the namespace's /proc holds none.
    const ChildResult inside = Inside({"/bin/sh", "-c", kFindByName, "sh", "qoutsideguest"});

    EXPECT_EQ(inside.exitCode, 0) << "the namespace sees the machine's processes" << inside.errors;
    // The launcher ending its namespace must not have ended the outside program either.
    EXPECT_TRUE(outside.LeftRunning());
}

TEST(OwnNamespaces, LockHeldOutsideIsFreeInsideAndTheOtherWayRound) {
    platform::LinuxInstanceLock lock("quarn-own-namespaces-test");
    ASSERT_EQ(lock.TryAcquire(), platform::InstanceLockResult::Acquired);
    // Binds an abstract socket of the lock's name. Inside the namespace the bind must succeed;
    // outside, while the lock above is held, it must fail.
    const std::string bind =
        "import socket; socket.socket(socket.AF_UNIX).bind('\\0quarn-own-namespaces-test')";

    EXPECT_EQ(Inside({"python3", "-c", bind}).exitCode, 0);
    EXPECT_NE(RunChild("python3", ChildOptions{.arguments = {"-c", bind}}).exitCode, 0)
        << "a second taker outside must find the lock held";
}

TEST(OwnNamespaces, LoopbackServesInside) {
    const std::string echo =
        "import socket; s = socket.create_server(('127.0.0.1', 0)); "
        "c = socket.create_connection(s.getsockname()); a, _ = s.accept(); c.sendall(b'x'); "
        "assert a.recv(1) == b'x'";

    const ChildResult inside = Inside({"python3", "-c", echo});

    EXPECT_EQ(inside.exitCode, 0) << inside.errors;
}

TEST(OwnNamespaces, ExitStatusIsTheProgramsAndWhatItLeftRunningEndsWithIt) {
    Sandbox sandbox;
    const fs::path program = sandbox.Root() / "qleftbehind";
    fs::copy_file("/bin/sleep", program);

    // $0 is the copied program's path. The shell starts it in the background and exits 3 at once,
    // leaving the sleep behind in the namespace.
    const ChildResult inside = Inside({"/bin/sh", "-c", "\"$0\" 600 & exit 3", program.string()});

    EXPECT_EQ(inside.exitCode, 3);
    // After the program has exited, the launcher's first process ends and the namespace goes with
    // it, so the sleep, found here under its copied name, must end soon after.
    EXPECT_TRUE(Eventually([] { return !AnyProcessNamed("qleftbehind"); }));
}

}  // namespace
