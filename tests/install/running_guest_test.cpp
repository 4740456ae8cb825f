/*
 * Checks that reinstalling a guest package over an installed guest stops, and leaves the earlier
 * product installed, when a running guest cannot be ended. SetUp writes a signed earlier package
 * and installs it. Each parameter row then sets the privilege and termination results that the
 * overridden process list returns. It runs DoInstall through ProductInstallation and compares the
 * result, the page's texts, the number of Terminate calls and the product records with the row.
 */
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "engine/package_installer_observer.h"
#include "engine/page_messages.h"
#include "install/product_installation.h"
#include "install/upgrade_codes.h"
#include "pack/package_writer.h"
#include "packages/package_installer.h"
#include "platform/linux/linux_machine_paths.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_processes.h"
#include "support/logged_run.h"
#include "support/recording_target.h"
#include "support/sandbox.h"
#include "support/test_publisher.h"

using namespace engine;
using namespace install;

namespace fs = boost::filesystem;

namespace {

// Running guests this process may not end: as root on Linux that cannot be made to happen, so the
// process list answers for it.
class GuestsThatResist : public platform::LinuxProcesses {
public:
    // Returned by SetTerminatePrivilege. A non-zero value stops the install before any Terminate
    // call, as the no_terminate_right row expects zero attempts.
    std::uint32_t privilege = 0;
    std::uint32_t termination = 0;
    // Mutable because Terminate is const. It records each pid passed in, so its size is the count
    // of termination attempts.
    mutable std::vector<pid_t> terminated;

    std::optional<std::vector<pid_t>> FindByExecutableName(const std::string& name) const override {
        EXPECT_EQ(name, "qgstw32.exe");
        // Two guests are always reported, so a row that expects one attempt shows that the install
        // gives up after the first failing Terminate.
        return std::vector<pid_t>{4242, 4343};
    }
    std::uint32_t SetTerminatePrivilege(bool) const override { return privilege; }
    std::uint32_t Terminate(pid_t process) const override {
        terminated.push_back(process);
        return termination;
    }
};

struct ResistCase {
    const char* name;
    std::uint32_t privilege;
    std::uint32_t termination;
    bool told;  // the user is asked to close the guest
    // The expected number of Terminate calls for the row.
    std::size_t attempts;

    // Prints the row in gtest's parameter output. The suite passes no name generator, so the
    // generated test names stay numeric.
    friend std::ostream& operator<<(std::ostream& out, const ResistCase& row) {
        return out << row.name;
    }
};

class RunningGuest : public ::testing::TestWithParam<ResistCase> {
protected:
    // Installs the earlier product that the test tries to install again. Because the package is
    // signed by the test publisher, only the running guest stands in the way later.
    void SetUp() override {
        const fs::path payload = sandbox.Root() / "payload";
        fs::create_directories(payload);
        std::ofstream((payload / "old.txt").string()) << "old";
        const pack::ProductDescription earlier{
            "{00000000-0000-0000-0000-0000000000B1}",
            GuestUpgradeCodes[1],
            "Quarn Guest",
            "1.0.0",
            {{"INSTALLDIR", (sandbox.Machine() / "opt/old").string()}}};
        ASSERT_EQ(
            pack::WritePackage(payload.string(), earlier, (sandbox.Root() / "old.msi").string(),
                               pack::Compression::None, &publisher.Signer()),
            "");
        ASSERT_EQ(InstallUnobserved(*service, (sandbox.Root() / "old.msi").string()), 0u);
    }

    // Members are built in declaration order: pki needs the sandbox root, publisher needs pki and
    // run needs page, so reordering them breaks construction.
    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
    RunContext run = LoggedRun(page, platform::LinuxPlatform());
    std::shared_ptr<packages::PackageInstaller> service = JudgingInstaller();
    std::shared_ptr<GuestsThatResist> processes = std::make_shared<GuestsThatResist>();
};

TEST_P(RunningGuest, ThatCannotBeEndedKeepsEverythingAsItWas) {
    const auto& row = GetParam();
    processes->privilege = row.privilege;
    processes->termination = row.termination;
    ProductInstallation installation(std::make_shared<PackageInstallerObserver>(run), service,
                                     processes, MachinePublisherJudge(),
                                     std::make_shared<platform::LinuxMachinePaths>());

    // A package the machine trusts: only the running guest stands in the way.
    EXPECT_EQ(installation.DoInstall({(sandbox.Root() / "old.msi").string(), {}, {}}, false), 5u);
    EXPECT_TRUE(installation.BlockedByRunningGuest());

    const auto expected =
        row.told ? std::vector<std::string>{"An instance of Quarn Guest is already running. Please close it "
                                            "manually and try again.\n"}
                 : std::vector<std::string>{};
    // Only the row whose Terminate fails with access denied expects the close-it-manually text.
    // The other refusals put nothing on the page.
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), expected);
    EXPECT_EQ(processes->terminated.size(), row.attempts);
    std::string product;
    // A zero result means a product with the earlier upgrade code is still recorded, so nothing
    // was removed before the install stopped.
    EXPECT_EQ(service->EnumRelatedProducts(GuestUpgradeCodes[1], 0, product), 0u)
        << "removed anyway";
    EXPECT_EQ(sandbox.LogLines(), std::vector<std::string>{});
}

// access_denied passes the privilege step and fails its first Terminate with 5, giving one attempt
// and the message. termination_failed fails the same way with 31 but shows nothing.
// no_terminate_right fails at the privilege step, so Terminate is never reached.
INSTANTIATE_TEST_SUITE_P(Refusals, RunningGuest,
                         ::testing::Values(ResistCase{"access_denied", 0, 5, true, 1},
                                           ResistCase{"no_terminate_right", 1300, 0, false, 0},
                                           ResistCase{"termination_failed", 0, 31, false, 1}));

}  // namespace
