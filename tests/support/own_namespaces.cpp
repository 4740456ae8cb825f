// Runs a test program in PID, network and mount namespaces of its own: what a whole run ends by
// name (the guest programs in /proc) and the instance lock (an abstract socket) are then the
// test's own, so such tests run beside each other and beside another test run on the machine.
// The files stay the machine's; the tests keep their machine state in their sandboxes.
// Usage: own_namespaces PROGRAM [ARGUMENTS...]; exits as the program does.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

int Fail(const char* what) {
    std::perror(what);
    return 125;
}

// The loopback device of a new network namespace starts down; the tests' servers listen on it.
bool LoopbackUp() {
    const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(handle, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ioctl(handle, SIOCSIFFLAGS, &request) == 0;
    close(handle);
    return up;
}

// The process list of /proc must be the namespace's own; the new mount of it must not reach the
// machine's mount table.
bool OwnProcessList() {
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Process 1 of the namespace: starts the program and collects every process left to it, which a
// test program would not, until the program ends. Its own end ends whatever is still running.
int FirstProcess(char** command) {
    if (!OwnProcessList()) return Fail("own_namespaces: /proc");
    if (!LoopbackUp()) return Fail("own_namespaces: loopback");
    const pid_t program = fork();
    if (program < 0) return Fail("own_namespaces: fork");
    if (program == 0) {
        execvp(command[0], command);
        std::perror(command[0]);
        _exit(127);
    }
    for (;;) {
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended == program) return ExitCodeOf(status);
        if (ended < 0 && errno != EINTR) return Fail("own_namespaces: wait");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: own_namespaces PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    if (unshare(CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWNS) != 0)
        return Fail("own_namespaces: unshare");
    const pid_t first = fork();
    if (first < 0) return Fail("own_namespaces: fork");
    if (first == 0) {
        // A test run that stops this launcher (a timeout) ends the namespace with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        _exit(FirstProcess(argv + 1));
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0) {
        if (errno != EINTR) return Fail("own_namespaces: wait");
    }
    return ExitCodeOf(status);
}
