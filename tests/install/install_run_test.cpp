/*
 * Runs the setup engine end to end in a sandbox and checks what it leaves behind. The fixture
 * builds signed host and guest packages with their transforms into a local portal's files folder.
 * It points the fake kernel's executable path at a setup file name that carries the side, the
 * portal address and, for the host, a code. It then starts the engine and waits for the finish
 * message. Each test checks the page's text messages, the sandbox log, which upgrade codes are
 * installed, an empty temp folder and the run's outcome, including cancels, stalled downloads and
 * hostile packages.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "install/upgrade_codes.h"
#include "pack/package_writer.h"
#include "packages/package_installer.h"
#include "support/dev_portal.h"
#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/kernel_with.h"
#include "support/recording_target.h"
#include "support/sandbox.h"
#include "support/side_packages.h"

using namespace engine;
using namespace install;
using namespace portal;

namespace fs = boost::filesystem;

namespace {

// Keys the portal's only host entry; HostName puts it into the setup file name, so a host run asks
// the portal for exactly this entry.
const std::string kCode = "09KEYSECTIONabcdefghijklmnopqrstuvwxy00";
// Product codes for the freshly built packages, kept apart from the codes InstallEarlier gives to
// earlier products.
const std::string kNewHost = "{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}";
const std::string kNewGuest = "{6E2D3F9B-1C80-4D4F-8B72-3A5C9E8F7D21}";

// Creates the parent folders first so nested payload paths such as doc/readme.txt can be written
// in one call; binary mode writes the text bytes unchanged.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
}

// Whole runs against a devportal that serves real packages built by the test.
class InstallRun : public ::testing::Test {
protected:
    // The portal must exist before BuildPackage runs, because the packages are written into its
    // files folder; the entries' /files/host.msi and /files/guest.mst paths match the side +
    // ".msi"/".mst" names BuildPackage writes.
    void SetUp() override {
        PortalData data;
        data.hosts[kCode] = {"enrol-1", "/files/host.msi", "/files/host.mst"};
        data.guest = PortalGuest{"/files/guest.msi", "/files/guest.mst"};
        portal = std::make_unique<DevPortal>(pki, data);
        BuildPackage("host", kNewHost, HostUpgradeCodes[0], "qhstw32.exe");
        BuildPackage("guest", kNewGuest, GuestUpgradeCodes[0], "qgstw32.exe");
    }

    // Each side's expected product folder, under the sandbox's machine root; it serves both as the
    // package's INSTALLDIR and as the place the tests check.
    fs::path InstallFolder(const std::string& side) const {
        return sandbox.Machine() / "opt/quarn" / side;
    }

    // The side's package; overrides change or remove (an empty value) its properties.
    void BuildPackage(const std::string& side, const std::string& productCode,
                      const std::string& upgradeCode, const std::string& program,
                      const pack::Properties& overrides = {},
                      const pack::Properties& transform = {{"KxInstallOverwrite", "0"}}) {
        // One payload folder per side, so building the host does not disturb the guest payload and
        // vice versa.
        const fs::path payload = sandbox.Root() / ("payload-" + side);
        WriteText(payload / program, "#!/bin/sh\n");
        // The program is made executable for everyone and writable only by its owner.
        fs::permissions(payload / program, fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exe | fs::perms::others_read |
                                               fs::perms::others_exe);
        WriteText(payload / "doc/readme.txt", "Quarn " + side + "\n");
        // Defaults are applied before overrides, so {{"SOURCELIST", ""}} leaves a package with no
        // SOURCELIST and {{"ZzNote", "x"}} adds a fourth property.
        pack::Properties properties = {{"INSTALLDIR", InstallFolder(side).string()},
                                       {"SOURCELIST", "[INSTALLDIR]"},
                                       {"KxInstallOverwrite", "0"}};
        for (const auto& [name, value] : overrides) {
            if (value.empty()) {
                properties.erase(name);
            } else {
                properties[name] = value;
            }
        }
        const pack::ProductDescription product{productCode, upgradeCode, "Quarn " + side, "2.0.0",
                                               properties};
        const fs::path files = portal->FilesFolder();
        // A failed ASSERT here returns only from this helper; gtest still records the failure, and
        // the calling test goes on with whatever package is already in the files folder.
        ASSERT_EQ(pack::WritePackage(payload.string(), product, (files / (side + ".msi")).string(),
                                     pack::Compression::None, &publisher.Signer()),
                  "");
        // The transform is written beside the package under the same side name; by default it only
        // sets KxInstallOverwrite to 0.
        ASSERT_EQ(pack::WriteTransform(transform, (files / (side + ".mst")).string()), "");
    }

    // Installs an earlier product straight through the machine's package installer.
    void InstallEarlier(const std::string& name, const std::string& productCode,
                        const std::string& upgradeCode) {
        // Earlier products are version 1.0.0, install under opt/old/<name>, and are put on the
        // machine directly rather than through a setup run, so the run under test finds them
        // already installed.
        const fs::path payload = sandbox.Root() / ("payload-" + name);
        WriteText(payload / (name + ".txt"), name);
        const pack::ProductDescription product{
            productCode,
            upgradeCode,
            name,
            "1.0.0",
            {{"INSTALLDIR", (sandbox.Machine() / "opt/old" / name).string()}}};
        const fs::path package = sandbox.Root() / (name + ".msi");
        ASSERT_EQ(pack::WritePackage(payload.string(), product, package.string(),
                                     pack::Compression::None, &publisher.Signer()),
                  "");
        // A result other than 0 stops the test before the run, since the removal checks would mean
        // nothing without the earlier product.
        ASSERT_EQ(InstallUnobserved(*JudgingInstaller(), package.string()), 0u);
    }

    // beforeStart runs on the engine before Start, so a hook is in place before any message is
    // posted; during runs after Start while the run is under way, for example to cancel it.
    void Run(const std::string& setupFileName, const std::function<void(SetupEngine&)>& during = {},
             const std::function<void(SetupEngine&)>& beforeStart = {}) {
        // The engine reads its side and portal from its own executable's file name; the lambda
        // captures the name by value, so it stays valid after Run returns.
        kernel->executablePath = [setupFileName] { return "/opt/quarn/" + setupFileName + ".exe"; };
        SetupEngine engine(page, PlatformWith(kernel));
        if (beforeStart) beforeStart(engine);
        engine.Start();
        if (during) during(engine);
        // If the finish message never arrives, Run returns here and outcome keeps its default
        // value.
        ASSERT_TRUE(page->WaitFor(WM_SETUP_FINISHED));
        outcome = engine.Outcome();
    }

    // Host names carry the key code after the portal address; guest names carry no code.
    std::string HostName() const { return "host," + portal->Address() + "," + kCode; }
    std::string GuestName() const { return "guest," + portal->Address(); }

    // Members are built in declaration order: pki uses the sandbox's root, and publisher uses pki,
    // so this order must be kept.
    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    std::unique_ptr<DevPortal> portal;
    // Held by shared_ptr so a test can swap in another target, such as CancellingTarget, before
    // Run builds the engine.
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
    std::shared_ptr<KernelWith> kernel = std::make_shared<KernelWith>();
    RunOutcome outcome;
};

TEST_F(InstallRun, HostRunDownloadsAndInstallsItsProduct) {
    Run(HostName());

    const std::vector<std::string> expected = {"Initializing...\n",
                                               "Creating temporary folder...\n",
                                               "Getting configuration...\n",
                                               "OK\n",
                                               "Downloading msi file...\n",
                                               "OK\n",
                                               "Downloading mst file...\n",
                                               "OK\n",
                                               "Installing...\n",
                                               "OK\n"};
    // Only the first ten texts are compared; any texts posted after "Installing... OK" are not
    // checked here.
    const auto texts = page->Texts(WM_SETUP_TEXT);
    ASSERT_GE(texts.size(), expected.size());
    EXPECT_EQ(
        std::vector<std::string>(texts.begin(), texts.begin() + static_cast<long>(expected.size())),
        expected);
    EXPECT_EQ(ReadFile(InstallFolder("host") / "doc/readme.txt"), "Quarn host\n");
    EXPECT_TRUE(Installed(HostUpgradeCodes[0]));
    const auto lines = sandbox.LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Folder: " + InstallFolder("host").string()),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Overwrite: 0"), lines.end());
    // An empty temp folder shows that the downloaded package and transform were removed after the
    // install.
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_FALSE(outcome.cancelled);
    // A successful run reports no failing step.
    EXPECT_EQ(outcome.step, RunStep::None);
    EXPECT_EQ(outcome.side, Side::Host);
    EXPECT_EQ(outcome.installFolder, InstallFolder("host").string());
}

// A value of the package's own that merely mentions SOURCELIST is not where the product went: the
// installer tells the folder as the product's, not as text to search.
TEST_F(InstallRun, ValueThatMentionsTheFolderDoesNotMoveIt) {
    // The note contains the text "SOURCELIST = <machine>/outside", yet the folder must still come
    // from the installer's own report of the product.
    BuildPackage("host", kNewHost, HostUpgradeCodes[0], "qhstw32.exe",
                 {{"ZzNote", "see SOURCELIST = " + (sandbox.Machine() / "outside").string()}});

    Run(HostName());

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.installFolder, InstallFolder("host").string());
    std::vector<std::string> folders;
    // Every Folder line is collected, so a second, misleading Folder line would also fail the
    // check below.
    for (const std::string& line : sandbox.LogLines()) {
        if (line.starts_with("Folder: ")) folders.push_back(line);
    }
    EXPECT_EQ(folders, std::vector<std::string>{"Folder: " + InstallFolder("host").string()});
    EXPECT_TRUE(Installed(HostUpgradeCodes[0]));
}

TEST_F(InstallRun, CancelAfterASuccessfulRunSaysNothing) {
    // The engine is built by hand rather than through Run so it still exists after the finish
    // message and can be cancelled afterwards.
    kernel->executablePath = [this] { return "/opt/quarn/" + GuestName() + ".exe"; };
    SetupEngine engine(page, PlatformWith(kernel));
    engine.Start();
    ASSERT_TRUE(page->WaitFor(WM_SETUP_FINISHED));
    const auto before = page->Texts(WM_SETUP_TEXT);
    // A guest run posts exactly one portal link, the portal's /portal/ address.
    ASSERT_EQ(page->Texts(WM_SETUP_PORTAL_LINK), std::vector<std::string>{portal->Url("/portal/")});

    // Cancel after the finish still returns true, but the unchanged texts show it posts nothing.
    EXPECT_TRUE(engine.Cancel());

    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), before);
}

TEST_F(InstallRun, OnlyTheFirstEarlierProductFoundIsRemoved) {
    // Two earlier host products carry upgrade codes 2 and 6; only the one with code 2 is expected
    // to be removed, and the log records its removal result as 0.
    InstallEarlier("third", "{00000000-0000-0000-0000-000000000003}", HostUpgradeCodes[2]);
    InstallEarlier("seventh", "{00000000-0000-0000-0000-000000000007}", HostUpgradeCodes[6]);

    Run(HostName());

    const auto lines = sandbox.LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Uninstalling {00000000-0000-0000-0000-000000000003}: 0"),
              lines.end());
    EXPECT_FALSE(Installed(HostUpgradeCodes[2]));
    EXPECT_TRUE(Installed(HostUpgradeCodes[6]));
    EXPECT_TRUE(Installed(HostUpgradeCodes[0]));
}

TEST_F(InstallRun, RunningGuestsAreEndedBeforeAnEarlierGuestIsRemoved) {
    InstallEarlier("oldguest", "{00000000-0000-0000-0000-0000000000A1}", GuestUpgradeCodes[4]);
    const fs::path programs = sandbox.Root() / "running";
    // Two programs share the guest program's exact name, and a third differs only in letter case;
    // the checks below expect matching by name to be case-sensitive.
    FakeProgram first(programs / "a", "qgstw32.exe");
    FakeProgram second(programs / "b", "qgstw32.exe");
    FakeProgram otherCase(programs / "c", "QGSTW32.exe");
    for (const FakeProgram* program : {&first, &second, &otherCase})
        ASSERT_TRUE(program->Started());

    Run(GuestName());

    EXPECT_TRUE(first.Killed());
    EXPECT_TRUE(second.Killed());
    EXPECT_TRUE(otherCase.LeftRunning());
    EXPECT_FALSE(Installed(GuestUpgradeCodes[4]));
    EXPECT_TRUE(Installed(GuestUpgradeCodes[0]));
}

// With no earlier guest to remove, no running guest is ended, even one with the exact program
// name.
TEST_F(InstallRun, GuestWithoutAnEarlierGuestLeavesRunningGuestsAlone) {
    FakeProgram running(sandbox.Root() / "running", "qgstw32.exe");
    ASSERT_TRUE(running.Started());

    Run(GuestName());

    EXPECT_TRUE(running.LeftRunning());
    EXPECT_TRUE(Installed(GuestUpgradeCodes[0]));
}

// Cancels the run from inside, the moment the page is sent a chosen message.
class CancellingTarget : public RecordingTarget {
public:
    explicit CancellingTarget(std::uint32_t trigger) : m_trigger(trigger) {}

    // Cancels only for the trigger id, only once m_engine is set, and at most once, because
    // exchange returns true for every caller after the first; the triggering message is still
    // recorded afterwards.
    bool Post(platform::PageMessage message) override {
        SetupEngine* const engine = m_engine.load();
        if (message.id == m_trigger && engine != nullptr && !m_fired.exchange(true))
            engine->Cancel();
        return RecordingTarget::Post(std::move(message));
    }

    // Public and null at first, so messages posted before a test sets it never cancel; Run's
    // beforeStart hook sets it before Start.
    std::atomic<SetupEngine*> m_engine{nullptr};

private:
    const std::uint32_t m_trigger;
    std::atomic<bool> m_fired{false};
};

// A cancel during installation must end with result 1602 from the package installer, no "Failed"
// text, and the product's files rolled back.
TEST_F(InstallRun, CancelDuringTheInstallationRollsItBack) {
    // The first range message comes from the installer's first progress message.
    auto cancelling = std::make_shared<CancellingTarget>(WM_SETUP_RANGE);
    // Swapped in before Run so the engine is built with the cancelling target.
    page = cancelling;

    Run(HostName(), {}, [&](SetupEngine& engine) { cancelling->m_engine = &engine; });

    const auto texts = page->Texts(WM_SETUP_TEXT);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Installing...\n"), texts.end());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Failed\n"), 0);
    EXPECT_FALSE(fs::exists(InstallFolder("host") / "doc/readme.txt"));
    EXPECT_FALSE(Installed(HostUpgradeCodes[0]));
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
    const auto lines = sandbox.LogLines();
    EXPECT_NE(std::find_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.starts_with("DoInstall() error: "); }),
              lines.end());
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.step, RunStep::Install);
    EXPECT_EQ(outcome.source, CodeSource::PackageInstaller);
    EXPECT_EQ(outcome.code, 1602);
}

TEST_F(InstallRun, CancelDuringTheDownloadLeavesNothingBehind) {
    // The portal stalls its answers for files, so the package download never completes on its own.
    portal->SetFaults({.files = {"stall"}});

    Run(HostName(), [this](SetupEngine& engine) {
        // Cancelled whatever happens: the stalled answer never comes, so the run would wait
        // forever.
        EXPECT_TRUE(Eventually([&] { return portal->Requests().size() == 4; }))
            << portal->LogText();
        engine.Cancel();
    });

    const auto texts = page->Texts(WM_SETUP_TEXT);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Failed\n"), 0);
    const auto lines = sandbox.LogLines();
    // CURLE_ABORTED_BY_CALLBACK is the code curl returns when a transfer callback asks it to stop,
    // so this line shows the cancel reached the download through curl.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Download() CURL error:" +
                            std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK))),
              lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
    EXPECT_FALSE(fs::exists(InstallFolder("host")));
    EXPECT_FALSE(Installed(HostUpgradeCodes[0]));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.step, RunStep::DownloadPackage);
    // For a download step the outcome's code is the curl code itself.
    EXPECT_EQ(outcome.code, CURLE_ABORTED_BY_CALLBACK);
}

// Packages that try to put the product, or the profile with its enrolment key, somewhere else.
struct HostileCase {
    const char* name;
    // Properties passed as overrides to BuildPackage; an empty value removes that property from
    // the package.
    std::function<pack::Properties(const fs::path& machine)> package;
    // When set, replaces the default transform entirely instead of adding to it.
    std::function<pack::Properties(const fs::path& machine)> transform;
    const char* error;  // how the "DoInstall() error: " line begins
    std::int32_t code;  // the installation step's result
};

// Names the case in test listings, which would otherwise show its bytes.
void PrintTo(const HostileCase& value, std::ostream* out) {
    *out << value.name;
}

// Reuses the whole InstallRun fixture, with one HostileCase per test.
class HostilePackage : public InstallRun, public ::testing::WithParamInterface<HostileCase> {};

// Every file under root whose name is name.
std::vector<fs::path> FilesNamed(const fs::path& root, const std::string& name) {
    // Walks every folder under root and matches the file name exactly, with the case as given.
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator at(root), end; at != end; ++at) {
        if (at->path().filename() == name) found.push_back(at->path());
    }
    return found;
}

TEST_P(HostilePackage, FailsTheInstallationAndLeavesNothingInstalled) {
    const auto& row = GetParam();
    const fs::path machine = sandbox.Machine();
    pack::Properties transform = {{"KxInstallOverwrite", "0"}};
    // With no transform in the case, the default transform is kept, so only the package overrides
    // differ from a normal run.
    if (row.transform) transform = row.transform(machine);
    BuildPackage("host", kNewHost, HostUpgradeCodes[0], "qhstw32.exe",
                 row.package ? row.package(machine) : pack::Properties{}, transform);

    Run(HostName());

    const auto texts = page->Texts(WM_SETUP_TEXT);
    const std::vector<std::string> last = {
        "Installing...\n", "Failed\n",
        "You can now close the installer by clicking the Finish button.\n"};
    ASSERT_GE(texts.size(), last.size());
    // Only the last three texts are compared, so the earlier download steps may vary.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()), last);
    const auto lines = sandbox.LogLines();
    EXPECT_NE(
        std::find_if(lines.begin(), lines.end(),
                     [&](const std::string& line) {
                         // Matched as a prefix, so the rest of each error message is free to vary.
                         return line.starts_with(std::string("DoInstall() error: ") + row.error);
                     }),
        lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(Installed(HostUpgradeCodes[0]));
    // Checks that nothing reached the outside folder, no program reached the product folder, and
    // no comprof.xml exists anywhere in the sandbox.
    EXPECT_FALSE(fs::exists(machine / "outside"));
    EXPECT_FALSE(fs::exists(InstallFolder("host") / "qhstw32.exe"));
    EXPECT_EQ(FilesNamed(sandbox.Root(), "comprof.xml"), std::vector<fs::path>{});
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
    EXPECT_EQ(outcome.step, RunStep::Install);
    EXPECT_EQ(outcome.source, CodeSource::PackageInstaller);
    EXPECT_EQ(outcome.code, row.code);
    // A failed install reports no install folder.
    EXPECT_EQ(outcome.installFolder, "");
}

// One-property list; for the package side, an empty value removes that property through
// BuildPackage.
pack::Properties Set(const char* name, const std::string& value) {
    return {{name, value}};
}

const char* const kDamaged = "The installation package is damaged";
const char* const kNotItsFolder = "the package names";

// Three cases (SOURCELIST outside, beside the folder, or removed) expect "the package names" with
// 1603; three (SOURCELIST climbing out through "..", a NUL in INSTALLDIR, a 30000-character value)
// expect the damaged message with 1620.
INSTANTIATE_TEST_SUITE_P(
    Packages, HostilePackage,
    ::testing::Values(
        HostileCase{"SourceListOutside",
                    [](const fs::path& machine) {
                        return Set("SOURCELIST", (machine / "outside").string());
                    },
                    {},
                    kNotItsFolder,
                    1603},
        HostileCase{"SourceListBesideTheFolder",
                    [](const fs::path& machine) {
                        // "opt/quarn/host-not" begins with the same text as "opt/quarn/host", so
                        // it must be rejected even though the folder's path is a text prefix of
                        // it.
                        return Set("SOURCELIST", (machine / "opt/quarn/host-not").string());
                    },
                    {},
                    kNotItsFolder,
                    1603},
        HostileCase{"NoSourceList",
                    [](const fs::path&) { return Set("SOURCELIST", ""); },
                    {},
                    kNotItsFolder,
                    1603},
        HostileCase{"SourceListClimbsOut",
                    {},
                    [](const fs::path&) { return Set("SOURCELIST", "[INSTALLDIR]/../../outside"); },
                    kDamaged,
                    1620},
        HostileCase{"NulInInstallDirFromTheTransform",
                    {},
                    [](const fs::path& machine) {
                        // The embedded NUL hides the "/../../outside" tail from anything that
                        // stops reading at the first NUL, while the full value still climbs out of
                        // the folder.
                        return Set("INSTALLDIR", (machine / "opt/quarn-host").string() +
                                                     std::string(1, '\0') + "/../../outside");
                    },
                    kDamaged,
                    1620},
        HostileCase{"LongValue",
                    [](const fs::path&) { return Set("KxNotes", std::string(30000, 'x')); },
                    {},
                    kDamaged,
                    1620}),
    [](const auto& test) { return test.param.name; });

}  // namespace
