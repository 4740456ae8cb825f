// The real utility's --plan, renamed to setup file names, against a development portal serving real
// signed packages: what it reports, where it stops, and that the machine is as it was afterwards.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "install/upgrade_codes.h"
#include "pack/package_writer.h"
#include "resources/setup_version.h"
#include "support/dev_portal.h"
#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/side_packages.h"
#include "support/test_publisher.h"

using namespace install;

namespace fs = boost::filesystem;
using Json = nlohmann::json;

namespace {

const std::string kCode = "09KEYSECTIONabcdefghijklmnopqrstuvwxy00";
const std::string kKey = "enrol&key-7";
const std::string kHostCode = "{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}";
const std::string kGuestCode = "{6E2D3F9B-1C80-4D4F-8B72-3A5C9E8F7D21}";
const std::string kEarlierCode = "{00000000-0000-0000-0000-0000000000E1}";
const std::string kRunLog = "an earlier run's log\r\n";

// Every line of the output, each one JSON object; fails the test on any other line.
std::vector<Json> JsonLines(const std::string& output) {
    std::vector<Json> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        const auto parsed = Json::parse(line, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << "not a JSON object: " << line;
        lines.push_back(parsed);
    }
    return lines;
}

// What a folder holds: each entry's path with its type and mode and, for all but folders, its size
// and modification time, so that a file written, replaced or touched shows. A folder's time moves
// with the work folder a run makes and removes in it; what it holds is listed anyway.
std::map<std::string, std::string> Snapshot(const fs::path& root,
                                            const std::vector<fs::path>& skipped) {
    std::map<std::string, std::string> entries;
    for (fs::recursive_directory_iterator entry(root), end; entry != end; ++entry) {
        const fs::path& path = entry->path();
        if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) {
            if (fs::is_directory(fs::symlink_status(path))) entry.disable_recursion_pending();
            continue;
        }
        struct stat status {};
        lstat(path.c_str(), &status);
        std::string& described = entries[fs::relative(path, root).string()];
        described = std::to_string(status.st_mode);
        if (S_ISDIR(status.st_mode)) continue;
        described += " " + std::to_string(status.st_size) + " " +
                     std::to_string(status.st_mtim.tv_sec) + "." +
                     std::to_string(status.st_mtim.tv_nsec);
    }
    return entries;
}

class PlanRun : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.UseOwnHome();
        PortalData data;
        data.hosts[kCode] = {kKey, "/files/host.msi", "/files/host.mst"};
        portal = std::make_unique<DevPortal>(pki, data);
        BuildPackage("host", "qhstw32.exe",
                     "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/started\"\nexec sleep 60\n");
        BuildPackage("guest", "qgstw32.exe", "#!/bin/sh\necho \"$@\"\n");
        // A real run's log, which a plan must leave as it is.
        std::ofstream((sandbox.Root() / "QuarnSetup.log").string(), std::ios::binary) << kRunLog;
        fs::create_directories(Bin());
        for (const std::string& name : {HostName(), GuestName()})
            fs::copy_file(QUARN_SETUP_PATH, Bin() / name);
    }

    fs::path Bin() const { return sandbox.Root() / "bin"; }
    fs::path InstallFolder(const std::string& side) const {
        return sandbox.Machine() / "opt/quarn" / side;
    }
    fs::path PlanLog() const { return sandbox.Root() / "QuarnSetup-plan.log"; }
    std::string HostName() const { return "host," + portal->Address() + "," + kCode + ".exe"; }
    std::string GuestName() const { return "guest," + portal->Address() + ".exe"; }
    std::string Name(const std::string& side) const {
        return side == "host" ? HostName() : GuestName();
    }

    void BuildPackage(const std::string& side, const std::string& program,
                      const std::string& script) {
        WriteSidePackage({side, program, script, InstallFolder(side)}, sandbox.Root(),
                         portal->FilesFolder(), publisher);
    }

    // Everything a run could change: the machine, the home, the temporary folder, the working
    // folder's logs. Not the portal's and the test's own folders, nor the plan's log.
    std::map<std::string, std::string> Machine() const {
        return Snapshot(sandbox.Root(),
                        {sandbox.Root() / "pki", Bin(), PlanLog(), sandbox.Root() / "payload-host",
                         sandbox.Root() / "payload-guest", sandbox.Root() / "packages"});
    }

    // Installs a package of the side through the machine's package installer, as an earlier run
    // would have.
    void InstallEarlier(const std::string& side, const std::string& productCode,
                        const std::string& upgradeCode, const std::string& version,
                        const fs::path& folder) {
        const fs::path payload = sandbox.Root() / "packages" / productCode;
        fs::create_directories(payload);
        std::ofstream((payload / "old.txt").string()) << "old";
        const pack::ProductDescription product{
            productCode,
            upgradeCode,
            "Quarn " + side,
            version,
            {{"INSTALLDIR", folder.string()}, {"SOURCELIST", "[INSTALLDIR]"}}};
        const fs::path package = sandbox.Root() / "packages" / (productCode + ".msi");
        ASSERT_EQ(pack::WritePackage(payload.string(), product, package.string(),
                                     pack::Compression::None, &publisher.Signer()),
                  "");
        ASSERT_EQ(InstallUnobserved(*JudgingInstaller(), package.string()), 0u);
    }

    ChildResult Plan(const std::string& side,
                     std::vector<std::string> arguments = {"--plan", "--json"},
                     std::function<void(pid_t)> started = {}) const {
        return RunChild((Bin() / Name(side)).string(),
                        {.arguments = std::move(arguments), .started = started});
    }

    // The outcome line, with the checks every plan's JSON output must pass.
    Json Outcome(const ChildResult& result) const {
        EXPECT_EQ(result.output.find(kKey), std::string::npos);
        EXPECT_EQ(result.output.find(kCode.substr(2, kCode.size() - 4)), std::string::npos);
        EXPECT_EQ(result.output.find("LICENSE AGREEMENT"), std::string::npos);
        const auto lines = JsonLines(result.output);
        if (lines.empty()) return Json::object();
        const std::string last =
            result.output.substr(result.output.rfind('\n', result.output.size() - 2) + 1);
        EXPECT_TRUE(last.starts_with(R"({"type":"outcome","action":"plan","version":")" +
                                     std::string(resources::SetupVersion()) + "\","))
            << last;
        EXPECT_EQ(lines.back()["log_file"], PlanLog().string());
        return lines.back();
    }

    // After every plan: nothing changed, the run's log as it was, the plan's own log there.
    void ExpectMachineAsBefore(const std::map<std::string, std::string>& before) const {
        EXPECT_EQ(Machine(), before);
        EXPECT_EQ(ReadFile(sandbox.Root() / "QuarnSetup.log"), kRunLog);
        EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
        EXPECT_NE(
            ReadFileIfPresent(PlanLog()).find("This was a plan: nothing was installed or removed"),
            std::string::npos);
    }

    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    std::unique_ptr<DevPortal> portal;
};

struct FreshCase {
    const char* side;
    bool json;

    friend std::ostream& operator<<(std::ostream& out, const FreshCase& row) {
        return out << row.side << (row.json ? "_json" : "_text");
    }
};

class FreshMachinePlan : public PlanRun, public ::testing::WithParamInterface<FreshCase> {};

// Nothing installed: a run would go ahead, install the served product and remove nothing. The plan
// installs nothing, writes no profile, starts no host and registers no handler.
TEST_P(FreshMachinePlan, ReportsWhatARunWouldInstallAndChangesNothing) {
    const std::string side = GetParam().side;
    const std::string code = side == "host" ? kHostCode : kGuestCode;
    const auto before = Machine();

    const ChildResult result =
        Plan(side, GetParam().json ? std::vector<std::string>{"--plan", "--json"}
                                   : std::vector<std::string>{"--plan"});

    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    if (GetParam().json) {
        const Json outcome = Outcome(result);
        EXPECT_EQ(outcome["exit_status"], 0);
        EXPECT_EQ(outcome["succeeded"], true);
        EXPECT_EQ(outcome["cancelled"], false);
        EXPECT_EQ(outcome["step"], "none");
        EXPECT_EQ(outcome["source"], "none");
        EXPECT_EQ(outcome["code"], 0);
        EXPECT_EQ(outcome["side"], side);
        EXPECT_EQ(outcome["product_code"], code);
        EXPECT_EQ(outcome["product_name"], "Quarn " + side);
        EXPECT_EQ(outcome["product_version"], "2.0.0");
        EXPECT_EQ(outcome["install_folder"], InstallFolder(side).string());
        EXPECT_EQ(outcome["removes"], Json::array());
    } else {
        EXPECT_TRUE(result.output.ends_with(
            "A run would install:\n  Side: " + side + "\n  Product: Quarn " + side + " " + code +
            "\n  Version: 2.0.0\n  Folder: " + InstallFolder(side).string() +
            "\n  Would remove: nothing\nNothing was changed: this was a plan.\n"))
            << result.output;
        EXPECT_EQ(result.output.find("click"), std::string::npos) << result.output;
    }
    ExpectMachineAsBefore(before);
    EXPECT_FALSE(Installed(side == "host" ? HostUpgradeCodes[0] : GuestUpgradeCodes[0]));
    EXPECT_FALSE(fs::exists(InstallFolder(side)));
    EXPECT_FALSE(fs::exists(sandbox.Machine() / "etc/xdg/mimeapps.list"));
    const std::string log = ReadFile(PlanLog());
    EXPECT_NE(log.find("Checking package...\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("A run would install Quarn " + side + " 2.0.0 (" + code + ") into " +
                       InstallFolder(side).string() + ".\r\nA run would remove nothing first.\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Installing..."), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sides, FreshMachinePlan,
                         ::testing::Values(FreshCase{"host", true}, FreshCase{"guest", true},
                                           FreshCase{"host", false}, FreshCase{"guest", false}),
                         [](const auto& test) { return ::testing::PrintToString(test.param); });

struct Installed {
    const char* productCode;
    const char* upgradeCode;
    const char* version;
    const char* folder;  // under the machine; empty: the served package's own folder
};

// An upgrade code that neither side's tables hold.
const char* const kUnlistedUpgradeCode = "{00000000-0000-0000-0000-00000000AAAA}";

struct RemovalCase {
    const char* name;
    const char* side;
    std::vector<Installed> installed;
    std::vector<int> removed;  // which of them a run would remove, in order
    bool recorded = false;     // the setup's record of the sides names the first as the side's

    friend std::ostream& operator<<(std::ostream& out, const RemovalCase& row) {
        return out << row.name;
    }
};

class PlanWithProducts : public PlanRun, public ::testing::WithParamInterface<RemovalCase> {};

// A run removes the first earlier product the side's tables find before it installs, and replaces
// the same product in place: the plan names each, with what the records say of it, and keeps them.
TEST_P(PlanWithProducts, ListsWhatARunWouldRemoveAndKeepsIt) {
    const auto& row = GetParam();
    const std::string side = row.side;
    std::vector<fs::path> folders;
    for (const Installed& product : row.installed) {
        const fs::path folder =
            *product.folder ? sandbox.Machine() / product.folder : InstallFolder(side);
        InstallEarlier(side, product.productCode, product.upgradeCode, product.version, folder);
        folders.push_back(folder);
    }
    if (row.recorded) {
        const Installed& product = row.installed.front();
        std::ofstream((sandbox.Machine() / "var/lib/quarn-setup/sides.json").string()) << Json{
            {side == "host" ? "Host" : "Guest",
             {{"ProductCode", product.productCode}, {"UpgradeCode", product.upgradeCode}}}}.dump();
    }
    std::vector<Json> expected;
    for (const int index : row.removed) {
        const Installed& product = row.installed[static_cast<std::size_t>(index)];
        expected.push_back({{"product_code", product.productCode},
                            {"product_name", "Quarn " + side},
                            {"product_version", product.version},
                            {"folder", folders[static_cast<std::size_t>(index)].string()}});
    }
    const auto before = Machine();

    const ChildResult result = Plan(side);

    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    const Json outcome = Outcome(result);
    EXPECT_EQ(outcome["succeeded"], true);
    EXPECT_EQ(outcome["product_version"], "2.0.0");
    EXPECT_EQ(outcome["removes"], Json(expected)) << outcome.dump();
    ExpectMachineAsBefore(before);
    for (const fs::path& folder : folders) EXPECT_EQ(ReadFile(folder / "old.txt"), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Machines, PlanWithProducts,
    ::testing::Values(
        RemovalCase{"earlier_host",
                    "host",
                    {{kEarlierCode.c_str(), HostUpgradeCodes[1], "1.0.0", "opt/old"}},
                    {0}},
        RemovalCase{"earlier_guest",
                    "guest",
                    {{kEarlierCode.c_str(), GuestUpgradeCodes[3], "1.5.0", "opt/old-guest"}},
                    {0}},
        RemovalCase{
            "same_product", "host", {{kHostCode.c_str(), HostUpgradeCodes[0], "2.0.0", ""}}, {0}},
        RemovalCase{"same_product_older_version",
                    "guest",
                    {{kGuestCode.c_str(), GuestUpgradeCodes[0], "1.9.0", ""}},
                    {0}},
        // The tables find no product of the package's own code, which the run still replaces.
        RemovalCase{"same_product_outside_the_tables",
                    "host",
                    {{kHostCode.c_str(), kUnlistedUpgradeCode, "2.0.0", ""}},
                    {0}},
        // Only the first product the tables find, in their order, goes before the installation.
        RemovalCase{
            "two_earlier_generations",
            "host",
            {{"{00000000-0000-0000-0000-0000000000E2}", HostUpgradeCodes[2], "0.9.0", "opt/older"},
             {kEarlierCode.c_str(), HostUpgradeCodes[1], "1.0.0", "opt/old"}},
            {1}},
        RemovalCase{"earlier_beside_one_outside_the_tables",
                    "host",
                    {{kEarlierCode.c_str(), HostUpgradeCodes[1], "1.0.0", "opt/old"},
                     {kHostCode.c_str(), kUnlistedUpgradeCode, "2.0.0", ""}},
                    {0, 1}},
        // A product of an upgrade code outside the tables is the side's when the setup recorded it
        // so.
        RemovalCase{"recorded_outside_the_tables",
                    "guest",
                    {{kEarlierCode.c_str(), kUnlistedUpgradeCode, "2.5.0", "opt/recorded"}},
                    {0},
                    true},
        RemovalCase{"unrecorded_outside_the_tables",
                    "guest",
                    {{kEarlierCode.c_str(), kUnlistedUpgradeCode, "2.5.0", "opt/recorded"}},
                    {}},
        // The other side's product is no business of this side's run.
        RemovalCase{"other_side_only",
                    "host",
                    {{kEarlierCode.c_str(), GuestUpgradeCodes[1], "1.0.0", "opt/old"}},
                    {}}),
    [](const auto& test) { return std::string(test.param.name); });

enum class Tamper { None, PackageJson, Payload };

struct RefusalCase {
    const char* name;
    std::optional<LeafOptions> publisher;  // who signs the host package; nobody when empty
    Tamper tamper;
    const char* error;  // the log's DoInstall() error line, after the prefix
    int code;

    friend std::ostream& operator<<(std::ostream& out, const RefusalCase& row) {
        return out << row.name;
    }
};

LeafOptions PublisherFrom(LeafOptions::Issuer issuer, LeafOptions::Usage usage) {
    LeafOptions options = TestPublisher::CodeSigning();
    options.issuer = issuer;
    options.usage = usage;
    return options;
}

// Replaces the first text of a file with another of the same length, as a change made after
// signing would, leaving the archive readable.
void Replace(const fs::path& file, const std::string& text, const std::string& replacement) {
    ASSERT_EQ(text.size(), replacement.size());
    std::string bytes = ReadFile(file);
    const std::size_t at = bytes.find(text);
    ASSERT_NE(at, std::string::npos) << text;
    bytes.replace(at, text.size(), replacement);
    std::ofstream(file.string(), std::ios::binary | std::ios::trunc) << bytes;
}

class RefusedPlan : public PlanRun, public ::testing::WithParamInterface<RefusalCase> {};

// A package a run would refuse is refused by the plan with the run's step, source and code; the
// earlier product a refused package must not cost the machine stays, and so does everything else.
TEST_P(RefusedPlan, FailsAtTheInstallationStepWithTheRunsCode) {
    const auto& row = GetParam();
    InstallEarlier("host", kEarlierCode, HostUpgradeCodes[1], "1.0.0",
                   sandbox.Machine() / "opt/old");
    const fs::path package = portal->FilesFolder() / "host.msi";
    if (row.tamper == Tamper::None) {
        const fs::path payload = sandbox.Root() / "payload-host";
        const pack::ProductDescription product{
            kHostCode,
            HostUpgradeCodes[0],
            "Quarn host",
            "2.0.0",
            {{"INSTALLDIR", InstallFolder("host").string()}, {"SOURCELIST", "[INSTALLDIR]"}}};
        std::unique_ptr<TestPublisher> signer;
        if (row.publisher)
            signer = std::make_unique<TestPublisher>(pki, "Stranger", *row.publisher);
        ASSERT_EQ(pack::WritePackage(payload.string(), product, package.string(),
                                     pack::Compression::None, signer ? &signer->Signer() : nullptr),
                  "");
    } else if (row.tamper == Tamper::PackageJson) {
        Replace(package, "\"Quarn host\"", "\"Quarn hxst\"");
    } else {
        Replace(package, "exec sleep 60", "exec sleep 61");
    }
    const auto before = Machine();

    const ChildResult result = Plan("host");

    EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
    const Json outcome = Outcome(result);
    EXPECT_EQ(outcome["exit_status"], 1);
    EXPECT_EQ(outcome["succeeded"], false);
    EXPECT_EQ(outcome["cancelled"], false);
    EXPECT_EQ(outcome["step"], "install");
    EXPECT_EQ(outcome["source"], "installer");
    EXPECT_EQ(outcome["code"], row.code);
    EXPECT_EQ(outcome["install_folder"], "");
    EXPECT_EQ(outcome["removes"], Json::array());
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> split;
        std::istringstream stream(ReadFile(PlanLog()));
        for (std::string line; std::getline(stream, line);)
            split.push_back(line.substr(0, line.size() - 1));
        return split;
    }();
    const auto error =
        std::find(lines.begin(), lines.end(), std::string("DoInstall() error: ") + row.error);
    ASSERT_NE(error, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(error + 1, lines.end());
    EXPECT_EQ(*(error + 1), "Failed");
    ExpectMachineAsBefore(before);
    EXPECT_NE(ReadFile(PlanLog()).find("a run would not go ahead"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, RefusedPlan,
    ::testing::Values(
        RefusalCase{"unsigned", std::nullopt, Tamper::None, "the package is not signed", 1625},
        RefusalCase{
            "untrusted_publisher",
            PublisherFrom(LeafOptions::Issuer::UntrustedRoot, LeafOptions::Usage::CodeSigning),
            Tamper::None,
            "the package's publisher is not trusted: signed by CN=Stranger,O=Quarn Test PKI", 1625},
        RefusalCase{
            "server_certificate",
            PublisherFrom(LeafOptions::Issuer::Intermediate, LeafOptions::Usage::ServerAuth),
            Tamper::None,
            "the publisher's certificate is not for code signing: signed by CN=Stranger,O=Quarn "
            "Test PKI",
            1625},
        RefusalCase{"package_json_changed", std::nullopt, Tamper::PackageJson,
                    "package.json was changed after the package was signed", 1620},
        // A run finds this only as it copies the file; the plan reads the payload for it.
        RefusalCase{"payload_changed", std::nullopt, Tamper::Payload,
                    "payload/qhstw32.exe was changed after the package was signed", 1620}),
    [](const auto& test) { return std::string(test.param.name); });

struct PortalCase {
    const char* name;
    PortalFaults faults;
    const char* step;
    const char* source;
    int code;

    friend std::ostream& operator<<(std::ostream& out, const PortalCase& row) {
        return out << row.name;
    }
};

class PortalPlan : public PlanRun, public ::testing::WithParamInterface<PortalCase> {};

TEST_P(PortalPlan, StopsWhereARunWouldStop) {
    const auto& row = GetParam();
    portal->SetFaults(row.faults);
    const auto before = Machine();

    const ChildResult result = Plan("host");

    EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
    const Json outcome = Outcome(result);
    EXPECT_EQ(outcome["step"], row.step);
    EXPECT_EQ(outcome["source"], row.source);
    EXPECT_EQ(outcome["code"], row.code);
    EXPECT_EQ(outcome["product_code"], "");
    ExpectMachineAsBefore(before);
    const ChildResult text = Plan("host", {"--plan"});
    EXPECT_TRUE(text.output.ends_with("A run would not go ahead: it would stop at step " +
                                      std::string(row.step) + " (" + row.source + " code " +
                                      std::to_string(row.code) + "). Read " + PlanLog().string() +
                                      " for what happened.\n"))
        << text.output;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PortalPlan,
    ::testing::Values(
        PortalCase{"refusal",
                   {.hostConfiguration = {"error_403"}},
                   "get_configuration",
                   "portal_refusal",
                   403},
        PortalCase{"portal_down", {.getInfo = {"html_404"}}, "get_configuration", "portal", -1},
        PortalCase{"package_missing", {.files = {"html_404"}}, "download_package", "transfer", 22}),
    [](const auto& test) { return std::string(test.param.name); });

// Interrupted while it waits on a download that never comes: exit status 5, cancelled, and the
// download gone with the rest of the work folder.
TEST_F(PlanRun, InterruptedPlanEndsCancelled) {
    portal->SetFaults({.files = {"stall"}});
    const auto before = Machine();

    const ChildResult result = Plan("host", {"--plan", "--json"}, [&](pid_t child) {
        EXPECT_TRUE(Eventually([&] {
            return portal->Requests().size() >= 4 &&
                   ReadFileIfPresent(PlanLog()).ends_with("Downloading msi...\r\n");
        })) << portal->LogText();
        kill(child, SIGINT);
    });

    EXPECT_EQ(result.exitCode, 5) << result.output << result.errors;
    const Json outcome = Outcome(result);
    EXPECT_EQ(outcome["exit_status"], 5);
    EXPECT_EQ(outcome["cancelled"], true);
    EXPECT_EQ(outcome["succeeded"], false);
    EXPECT_EQ(outcome["step"], "download_package");
    ExpectMachineAsBefore(before);
}

}  // namespace
