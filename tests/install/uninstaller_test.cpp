// One product's removal over the real installer, real records, real profile files and, where the
// machine can produce them, real running programs.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "engine/package_installer_observer.h"
#include "engine/page_messages.h"
#include "install/installed_products.h"
#include "install/uninstaller.h"
#include "install/upgrade_codes.h"
#include "integration/profile_files.h"
#include "logging/init_logging.h"
#include "pack/package_writer.h"
#include "packages/installer_lock.h"
#include "packages/package_installer.h"
#include "packages/package_transaction.h"
#include "packages/recorded_products.h"
#include "platform/linux/linux_machine_paths.h"
#include "platform/linux/linux_owner_only_files.h"
#include "platform/linux/linux_processes.h"
#include "support/fake_program.h"
#include "support/recording_target.h"
#include "support/sandbox.h"
#include "support/test_pki.h"
#include "support/test_publisher.h"

using namespace engine;
using namespace install;
using namespace logging;
using namespace portal;

namespace fs = boost::filesystem;

namespace {

using Result = Uninstaller::Result;

// Product codes of the two sides' packages. The removal logs each one as "Uninstalling <code>:
// <result>", which the tests match exactly.
const std::string kHostCode = "{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}";
const std::string kGuestCode = "{6E2D3F9B-1C80-4D4F-8B72-3A5C9E8F7D21}";
// Shown on the page with a trailing newline, and logged without one, when a guest cannot be ended
// or cannot be located.
const std::string kBlocked =
    "An instance of Quarn Guest is already running. Please close it manually and try again.";

class UninstallerTest : public ::testing::Test {
protected:
    // Runs once for each test object, so each test's page receives the messages.
    UninstallerTest() { init_logging(page); }

    // Each side installs into its own folder under the sandboxed machine, for example
    // opt/quarn/guest for the guest.
    fs::path Folder(Side side) const {
        return sandbox.Machine() / "opt/quarn" / (side == Side::Host ? "host" : "guest");
    }
    fs::path Profile(Side side) const { return Folder(side) / "comprof.xml"; }

    // The product as a run leaves it: installed, with its profile files beside it.
    InstalledProduct Install(Side side) {
        const bool host = side == Side::Host;
        // Each side has its own payload folder, but both write package.msi at one path, so a
        // second Install overwrites the first package.
        const fs::path payload = sandbox.Root() / (host ? "payload-host" : "payload-guest");
        fs::create_directories(payload / "doc");
        std::ofstream((payload / SideProgram(side)).string()) << "#!/bin/sh\n";
        std::ofstream((payload / "doc/readme.txt").string()) << "Quarn\n";
        const pack::ProductDescription description{
            host ? kHostCode : kGuestCode,
            host ? HostUpgradeCodes[0] : GuestUpgradeCodes[0],
            SideProductName(side),
            "2.0.0",
            {{"INSTALLDIR", Folder(side).string()}}};
        const fs::path package = sandbox.Root() / "package.msi";
        EXPECT_EQ(pack::WritePackage(payload.string(), description, package.string(),
                                     pack::Compression::None, &publisher.Signer()),
                  "");
        // A non-zero result fails the test, but Install carries on so that the remaining checks
        // still report.
        EXPECT_EQ(InstallUnobserved(*JudgingInstaller(), package.string()), 0u);
        // The profile files are written owner-only into the installed folder after the install.
        // They are not part of the package, so the removal has to take them and the folder itself.
        EXPECT_TRUE(integration::WriteOwnerOnlyFile(
            platform::LinuxOwnerOnlyFiles(), Profile(side).string(),
            integration::ComProfText("portal.example", "enrol-1", "id")));
        EXPECT_TRUE(integration::WriteOwnerOnlyFile(platform::LinuxOwnerOnlyFiles(),
                                                    (Folder(side) / "uid.xml").string(),
                                                    integration::UidText()));
        // Reads the products back from the recorded installer state. An empty or failed search
        // returns a default InstalledProduct so the calling test can go on and fail visibly.
        const auto products = FindInstalledProducts(
            packages::RecordedProducts(platform::LinuxMachinePaths().InstallerStateFolder()),
            platform::LinuxProcesses());
        EXPECT_TRUE(products && !products->empty());
        return products && !products->empty() ? products->back() : InstalledProduct{};
    }

    // Opened anew on each call, so every read sees the records as they are on disk at that moment.
    static packages::ProductDatabase Records() {
        return packages::ProductDatabase(platform::LinuxMachinePaths().InstallerStateFolder());
    }

    // True only for Lookup::Found. A damaged or missing record counts as not installed.
    static bool Installed(const InstalledProduct& product) {
        packages::ProductRecord record;
        return Records().Read(product.productCode, record) ==
               packages::ProductDatabase::Lookup::Found;
    }

    // Each call builds its own observer and Uninstaller over the shared installer. The observer
    // reads stop, so setting stop before the call cancels the removal. Tests may pass their own
    // process list in place of the real one.
    Result Remove(const InstalledProduct& product,
                  std::shared_ptr<const platform::Processes> processes =
                      std::make_shared<platform::LinuxProcesses>()) {
        PackageInstallerObserver observer(*page, stop);
        Uninstaller uninstaller(observer, installer, std::move(processes),
                                std::make_shared<platform::LinuxMachinePaths>());
        return uninstaller.Remove(product);
    }

    // Matches whole log lines only, not substrings.
    bool LogHas(const std::string& line) const {
        const auto lines = sandbox.LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
    // Read by the observer during Remove. Setting it to true beforehand makes the removal cancel.
    std::atomic<bool> stop{false};
    std::shared_ptr<packages::PackageInstaller> installer =
        std::make_shared<packages::PackageInstaller>();
};

TEST_F(UninstallerTest, RemovesTheProductThenItsProfileAndFolder) {
    const InstalledProduct guest = Install(Side::Guest);

    EXPECT_EQ(Remove(guest), Result::Removed);

    EXPECT_FALSE(Installed(guest));
    EXPECT_FALSE(fs::exists(Folder(Side::Guest)));
    // The log carries the installer's "Uninstalling <code>: 0" line between the steps. The page
    // receives only the step texts, each ending in a newline.
    EXPECT_EQ(sandbox.LogLines(), (std::vector<std::string>{
                                      "Ending running programs...", "OK", "Removing the product...",
                                      "Uninstalling " + kGuestCode + ": 0", "OK",
                                      "Removing the profile files...", "OK"}));
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT),
              (std::vector<std::string>{"Ending running programs...\n", "OK\n",
                                        "Removing the product...\n", "OK\n",
                                        "Removing the profile files...\n", "OK\n"}));
    // The installer's progress moved the page's bar.
    EXPECT_FALSE(page->Texts(WM_SETUP_RANGE).empty());
    EXPECT_FALSE(page->Texts(WM_SETUP_POSITION).empty());
}

// Where the started program lives relative to the product's folder.
enum class Where { InFolder, BelowFolder, Elsewhere };

struct ProgramCase {
    const char* name;
    Side side;
    const char* program;
    Where where;
    bool endedBefore;  // a zombie, ended already but not collected
    // Whether the removal is expected to end the program.
    bool ended;        // whether the removal ends it
    // Its file renamed aside and deleted since it started, as an earlier upgrade left it.
    bool renamedAside = false;

    friend std::ostream& operator<<(std::ostream& out, const ProgramCase& row) {
        return out << row.name;
    }
};

class RunningProgram : public UninstallerTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(RunningProgram, OnlyTheProductsOwnProgramsAreEnded) {
    const auto& row = GetParam();
    const InstalledProduct product = Install(row.side);
    // Elsewhere is a folder in the sandbox root, outside every product folder.
    const fs::path folder = row.where == Where::InFolder      ? Folder(row.side)
                            : row.where == Where::BelowFolder ? Folder(row.side) / "bin"
                                                              : sandbox.Root() / "elsewhere";
    FakeProgram program(folder, row.program);
    ASSERT_TRUE(program.Started());
    if (row.endedBefore) {
        ASSERT_TRUE(program.EndUncollected());
    }
    // The executable is renamed to its hidden sibling and deleted while the program runs, so no
    // file remains at the path it started from.
    if (row.renamedAside) {
        const fs::path aside = packages::HiddenSibling((folder / row.program).string());
        fs::rename(folder / row.program, aside);
        fs::remove(aside);
    }

    // Every row expects a successful removal, because programs that are not the product's, or that
    // have already ended, never block it.
    EXPECT_EQ(Remove(product), Result::Removed);

    EXPECT_FALSE(Installed(product));
    // Killed is checked for the rows the removal ends and LeftRunning for those it must leave. A
    // zombie row checks nothing about the program, since it has already ended.
    if (row.ended) {
        EXPECT_TRUE(program.Killed());
    } else if (!row.endedBefore) {
        EXPECT_TRUE(program.LeftRunning());
    }
}

// Host rows use qhstw32.exe and guest rows use qgstw32.exe. The OtherSides rows put the guest's
// program into the host's folder and expect it left running, whether renamed aside or not. So a
// program in the folder is ended only when it carries the side's own name.
INSTANTIATE_TEST_SUITE_P(
    Programs, RunningProgram,
    ::testing::Values(
        ProgramCase{"GuestInItsFolder", Side::Guest, "qgstw32.exe", Where::InFolder, false, true},
        ProgramCase{"HostBelowItsFolder", Side::Host, "qhstw32.exe", Where::BelowFolder, false,
                    true},
        ProgramCase{"HostRenamedAside", Side::Host, "qhstw32.exe", Where::InFolder, false, true,
                    true},
        ProgramCase{"OtherSidesProgramRenamedAside", Side::Host, "qgstw32.exe", Where::InFolder,
                    false, false, true},
        // Another installation's copy, or another test's.
        ProgramCase{"HostElsewhere", Side::Host, "qhstw32.exe", Where::Elsewhere, false, false},
        ProgramCase{"OtherSidesProgram", Side::Host, "qgstw32.exe", Where::InFolder, false, false},
        // Its name is still listed, but it has ended: nothing stands in the removal's way.
        ProgramCase{"GuestEndedUncollected", Side::Guest, "qgstw32.exe", Where::InFolder, true,
                    false}),
    [](const auto& test) { return std::string(test.param.name); });

// Running guests of the product's folder that this process may not end or may not even locate: as
// root on Linux that cannot be made to happen, so the process list answers for it.
class GuestsThatResist : public platform::LinuxProcesses {
public:
    // ExecutablePath reports every pid as qgstw32.exe inside this folder, so both listed guests
    // appear to belong to the product being removed.
    std::string folder;
    // False makes FindByExecutableName return nullopt, so no process list is available at all.
    bool listable = true;
    // Returned by ExecutablePath. A non-zero value means the pid's executable could not be
    // located.
    std::uint32_t located = 0;
    std::uint32_t privilege = 0;
    std::uint32_t termination = 0;
    mutable std::vector<pid_t> terminated;

    std::optional<std::vector<pid_t>> FindByExecutableName(const std::string& name) const override {
        EXPECT_EQ(name, "qgstw32.exe");
        if (!listable) return std::nullopt;
        return std::vector<pid_t>{4242, 4343};
    }
    std::uint32_t ExecutablePath(pid_t, std::string& path) const override {
        path = folder + "/qgstw32.exe";
        return located;
    }
    std::uint32_t SetTerminatePrivilege(bool) const override { return privilege; }
    std::uint32_t Terminate(pid_t process) const override {
        terminated.push_back(process);
        return termination;
    }
};

struct ResistCase {
    const char* name;
    bool listable;
    std::uint32_t located;
    std::uint32_t privilege;
    std::uint32_t termination;
    // The result Remove must return for the row.
    Result result;
    bool told;  // the administrator is asked to close the guest
    // The expected number of Terminate calls.
    std::size_t attempts;

    friend std::ostream& operator<<(std::ostream& out, const ResistCase& row) {
        return out << row.name;
    }
};

class ResistingGuest : public UninstallerTest, public ::testing::WithParamInterface<ResistCase> {};

TEST_P(ResistingGuest, StopsBeforeAnythingIsRemoved) {
    const auto& row = GetParam();
    const InstalledProduct guest = Install(Side::Guest);
    // The profile is captured before the removal so it can be compared byte for byte afterwards.
    const std::string profile = ReadFile(Profile(Side::Guest));
    const auto processes = std::make_shared<GuestsThatResist>();
    processes->folder = guest.folder;
    processes->listable = row.listable;
    processes->located = row.located;
    processes->privilege = row.privilege;
    processes->termination = row.termination;

    EXPECT_EQ(Remove(guest, processes), row.result);

    EXPECT_EQ(processes->terminated.size(), row.attempts);
    const auto texts = page->Texts(WM_SETUP_TEXT);
    // When told is set, the message must appear exactly once on the page and also in the log.
    // Otherwise it must appear in neither.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kBlocked + "\n"), row.told ? 1 : 0);
    EXPECT_EQ(LogHas(kBlocked), row.told);
    // A successful removal ends the checks here. Every refusal must leave the product recorded,
    // the profile unchanged and Failed as the last log line.
    if (row.result == Result::Removed) return;
    EXPECT_TRUE(Installed(guest));
    EXPECT_EQ(ReadFile(Profile(Side::Guest)), profile);
    EXPECT_EQ(sandbox.LogLines().back(), "Failed");
}

// AccessDenied fails its first Terminate with 5: one attempt, the message, and the second pid is
// never tried. CannotBeLocated fails ExecutablePath, so nothing is terminated but the message is
// still shown. GoneMeanwhile is the only row in which a failing Terminate is passed over, so both
// pids are tried and the removal goes on.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ResistingGuest,
    ::testing::Values(
        ResistCase{"AccessDenied", true, 0, 0, 5, Result::ProgramsRunning, true, 1},
        // Another user's, to a setup without the right to look: it may be the
        // product's, and it is not ended on a guess.
        ResistCase{"CannotBeLocated", true, 5, 0, 0, Result::ProgramsRunning, true, 0},
        ResistCase{"NoRightToEnd", true, 0, 1300, 0, Result::ProgramsRunning, false, 0},
        ResistCase{"TerminationFailed", true, 0, 0, 31, Result::ProgramsRunning, false, 1},
        ResistCase{"DidNotEndInTime", true, 0, 0, 258, Result::ProgramsRunning, false, 1},
        ResistCase{"ProcessesUnlisted", false, 0, 0, 0, Result::ProgramsRunning, false, 0},
        // Gone between the search and the end: nothing stands in the way.
        ResistCase{"GoneMeanwhile", true, 0, 0, 1168, Result::Removed, false, 2}),
    [](const auto& test) { return std::string(test.param.name); });

// What stops the product's removal in RefusedRemoval.
enum class Obstacle { Cancel, DamagedRecord, InstallerBusy };

struct RefusedCase {
    const char* name;
    Obstacle obstacle;
    // The result the installer's "Uninstalling <code>: <n>" log line must report for this
    // obstacle.
    std::uint32_t code;
    bool failedLine;  // a cancel ends without one: the administrator asked for the stop

    friend std::ostream& operator<<(std::ostream& out, const RefusedCase& row) {
        return out << row.name;
    }
};

class RefusedRemoval : public UninstallerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRemoval, KeepsTheProductAndItsProfile) {
    const auto& row = GetParam();
    const InstalledProduct host = Install(Side::Host);
    const std::string profile = ReadFile(Profile(Side::Host));
    // Where the installer keeps the host product's record. The damaged-record row overwrites it
    // with truncated JSON.
    const fs::path record =
        sandbox.Machine() / "var/lib/quarn-setup/products" / (kHostCode + ".json");
    if (row.obstacle == Obstacle::Cancel) stop = true;
    if (row.obstacle == Obstacle::DamagedRecord)
        std::ofstream(record.string()) << "{\"ProductCode\": ";
    // The lock held in the optional stays taken through Remove and is released only when the test
    // ends.
    std::optional<packages::InstallerLock> busy;
    if (row.obstacle == Obstacle::InstallerBusy)
        busy.emplace(platform::LinuxMachinePaths().InstallerStateFolder());

    EXPECT_EQ(Remove(host), Result::NotRemoved);

    // Nothing is removed: the host's program file, its record and its profile all remain as they
    // were.
    EXPECT_TRUE(fs::exists(Folder(Side::Host) / "qhstw32.exe"));
    EXPECT_TRUE(fs::exists(record));
    EXPECT_EQ(ReadFile(Profile(Side::Host)), profile);
    EXPECT_TRUE(LogHas("Uninstalling " + kHostCode + ": " + std::to_string(row.code)));
    const auto lines = sandbox.LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Failed"), row.failedLine ? 1 : 0);
    // The profile step never starts once the product's removal has failed.
    EXPECT_FALSE(LogHas("Removing the profile files..."));
}

// Cancelled expects 1602 on the Uninstalling line, DamagedRecord expects 1610 and InstallerBusy
// expects 1618. Only the cancel ends without a Failed line.
INSTANTIATE_TEST_SUITE_P(
    Removals, RefusedRemoval,
    ::testing::Values(RefusedCase{"Cancelled", Obstacle::Cancel, 1602, false},
                      RefusedCase{"DamagedRecord", Obstacle::DamagedRecord, 1610, true},
                      RefusedCase{"InstallerBusy", Obstacle::InstallerBusy, 1618, true}),
    [](const auto& test) { return std::string(test.param.name); });

// The installer put the host back, so it serves the machine again as it did before the attempt.
TEST_F(UninstallerTest, AHostEndedForARemovalThatWasCancelledIsStartedAgain) {
    const InstalledProduct host = Install(Side::Host);
    FakeProgram program(Folder(Side::Host), "qhstw32.exe");
    ASSERT_TRUE(program.Started());
    // Stop is set before Remove, so the running host is ended first and the removal is cancelled
    // afterwards.
    stop = true;

    EXPECT_EQ(Remove(host), Result::NotRemoved);

    // The host had been ended before the cancel took effect, and the product is still recorded.
    EXPECT_TRUE(program.Killed());
    EXPECT_TRUE(Installed(host));
    const auto lines = sandbox.LogLines();
    // The restart is logged as "Starting Host... " with its trailing space, and the next line must
    // be OK.
    const auto start = std::find(lines.begin(), lines.end(), "Starting Host... ");
    ASSERT_NE(start, lines.end());
    // Guards the dereference below when the start line is the last line in the log.
    ASSERT_NE(start + 1, lines.end());
    EXPECT_EQ(*(start + 1), "OK");
}

// What is left in the host's folder, or in place of its profile, before the removal.
enum class Leftover { None, AdministratorsFile, ProfileAlreadyGone, ProfileThatCannotGo };

struct FolderCase {
    const char* name;
    Leftover leftover;
    Result result;
    bool folderKept;

    friend std::ostream& operator<<(std::ostream& out, const FolderCase& row) {
        return out << row.name;
    }
};

class ProductFolder : public UninstallerTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ProductFolder, GoesOnceTheProfileHasGoneAndNothingElseIsInIt) {
    const auto& row = GetParam();
    const InstalledProduct host = Install(Side::Host);
    const fs::path folder = Folder(Side::Host);
    if (row.leftover == Leftover::AdministratorsFile)
        std::ofstream((folder / "notes.txt").string()) << "mine";
    // Only uid.xml is removed beforehand; comprof.xml is still there for the removal to take.
    if (row.leftover == Leftover::ProfileAlreadyGone) fs::remove(folder / "uid.xml");
    // A folder in the profile's place: the removal of a file cannot take it.
    if (row.leftover == Leftover::ProfileThatCannotGo) {
        fs::remove(Profile(Side::Host));
        fs::create_directories(Profile(Side::Host) / "inside");
    }

    EXPECT_EQ(Remove(host), row.result);

    EXPECT_FALSE(Installed(host));
    // The folder goes only when the profile files have gone and nothing else is left. An
    // administrator's file keeps the folder without failing the removal.
    EXPECT_EQ(fs::exists(folder), row.folderKept);
    EXPECT_FALSE(fs::exists(folder / "uid.xml"));
    EXPECT_EQ(fs::exists(folder / "notes.txt"), row.leftover == Leftover::AdministratorsFile);
    // ProfileKept ends the log with Failed. Removed ends it with OK, whether the folder stayed or
    // not.
    EXPECT_EQ(sandbox.LogLines().back(), row.result == Result::Removed ? "OK" : "Failed");
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, ProductFolder,
    ::testing::Values(
        FolderCase{"NothingElse", Leftover::None, Result::Removed, false},
        FolderCase{"AdministratorsFile", Leftover::AdministratorsFile, Result::Removed, true},
        FolderCase{"ProfileAlreadyGone", Leftover::ProfileAlreadyGone, Result::Removed, false},
        FolderCase{"ProfileThatCannotGo", Leftover::ProfileThatCannotGo, Result::ProfileKept,
                   true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
