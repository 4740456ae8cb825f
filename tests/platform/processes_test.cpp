#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "platform/linux_processes.h"
#include "support/sandbox.h"

namespace fs = boost::filesystem;

namespace {

pid_t ParentOf(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string pid, name, state;
    pid_t parent = -1;
    stat >> pid >> name >> state >> parent;
    return parent;
}

TEST(StartDetached, ProgramOutlivesItsStarterInASessionOfItsOwn) {
    Sandbox sandbox;
    const fs::path marker = sandbox.Root() / "started";
    const fs::path program = sandbox.Root() / "my host" / "qhstw32.exe";
    fs::create_directories(program.parent_path());
    std::ofstream(program.string()) << "#!/bin/sh\necho $$ > '" << marker.string() << ".tmp'\nmv '"
                                    << marker.string() << ".tmp' '" << marker.string() << "'\nexec sleep 30\n";
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    EXPECT_EQ(platform::LinuxProcesses().StartDetached(program.string()), 0u);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(marker)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never ran";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_t started = 0;
    std::ifstream(marker.string()) >> started;
    ASSERT_GT(started, 0);
    EXPECT_NE(ParentOf(started), getpid()) << "still our child: it would become our zombie";
    EXPECT_NE(getsid(started), getsid(0));
    kill(started, SIGKILL);
}

TEST(StartDetached, MissingProgramGivesTheSystemError) {
    EXPECT_EQ(platform::LinuxProcesses().StartDetached("/nonexistent/qhstw32.exe"), 2u);
}

}  // namespace
