// The real utility, renamed to setup file names, against a development portal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include "install/upgrade_codes.h"
#include "pack/package_writer.h"
#include "resources/setup_version.h"
#include "support/crl_cache.h"
#include "support/crl_server.h"
#include "support/dev_portal.h"
#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/side_packages.h"

using namespace install;

namespace fs = boost::filesystem;

namespace {

const std::string kCode = "09KEYSECTIONabcdefghijklmnopqrstuvwxy00";
const std::string kKey = "enrol&key-7";
// The start of a log's first line, and the time it gives.
const std::string kHeading = "QuarnSetup " + std::string(resources::SetupVersion()) + ", ";
const std::string kUtc = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";
const char* const kFinishButton = "Finish button";

struct Finished {
    int status = -1;  // exit status, or -1 when the program did not exit by itself
    std::string output;
};

// One run of the utility under a name, with arguments, answering its licence question with yes.
class SetupProcess {
public:
    SetupProcess(const fs::path& program, const fs::path& folder,
                 const std::vector<std::string>& arguments = {}) {
        std::vector<char*> argv = {const_cast<char*>(program.filename().c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        int input[2];
        int output[2];
        EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            dup2(output[1], STDERR_FILENO);
            if (chdir(folder.c_str()) != 0) _exit(126);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        static_cast<void>(write(input[1], "yes\n", 4));
        close(input[1]);
        m_output = output[0];
    }

    ~SetupProcess() {
        if (m_pid > 0 && !m_done) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_output);
    }

    void Interrupt() const { kill(m_pid, SIGINT); }

    Finished Wait() {
        Finished finished;
        char buffer[4096];
        for (ssize_t read = 0; (read = ::read(m_output, buffer, sizeof buffer)) > 0;) {
            finished.output.append(buffer, static_cast<std::size_t>(read));
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_done = true;
        finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return finished;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    bool m_done = false;
};

class SetupRun : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.UseOwnHome();
        PortalData data;
        data.hosts[kCode] = {kKey, "/files/host.msi", "/files/host.mst"};
        portal = std::make_unique<DevPortal>(pki, data);
        BuildPackage("host", "qhstw32.exe",
                     "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/started\"\nexec sleep 60\n");
        BuildPackage("guest", "qgstw32.exe", "#!/bin/sh\necho \"$@\"\n");
    }

    void TearDown() override {
        if (const pid_t host = StartedHost(); host > 0) kill(host, SIGKILL);
    }

    // The process id the host program wrote once it ran; 0 until its whole line is there, as the
    // shell makes the file before it writes the number.
    pid_t StartedHost() const {
        std::ifstream file((InstallFolder("host") / "started").string());
        std::string line;
        if (!std::getline(file, line) || file.eof()) return 0;
        return static_cast<pid_t>(std::atoi(line.c_str()));
    }

    fs::path InstallFolder(const std::string& side) const {
        return sandbox.Machine() / "opt/quarn" / side;
    }

    void BuildPackage(const std::string& side, const std::string& program,
                      const std::string& script) {
        WriteSidePackage({side, program, script, InstallFolder(side)}, sandbox.Root(),
                         portal->FilesFolder(), publisher);
    }

    // A copy of the utility under a setup file name, and its working folder.
    std::unique_ptr<SetupProcess> Start(const std::string& name,
                                        const std::vector<std::string>& arguments = {}) {
        const fs::path bin = sandbox.Root() / "bin";
        fs::create_directories(bin);
        fs::create_directories(RunFolder());
        // Copied once: rewriting a program that has only just ended can still find it busy.
        if (!fs::exists(bin / name)) fs::copy_file(QUARN_SETUP_PATH, bin / name);
        return std::make_unique<SetupProcess>(bin / name, RunFolder(), arguments);
    }

    Finished Run(const std::string& name, const std::vector<std::string>& arguments = {}) {
        return Start(name, arguments)->Wait();
    }

    fs::path RunFolder() const { return sandbox.Root() / "run"; }
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const std::string file = ReadFile(RunFolder() / "QuarnSetup.log");
        for (std::size_t start = 0; start < file.size();) {
            const std::size_t end = file.find("\r\n", start);
            if (end == std::string::npos) break;
            lines.push_back(file.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }
    std::string HostName() const { return "host," + portal->Address() + "," + kCode + ".exe"; }
    std::string GuestName() const { return "guest," + portal->Address() + ".exe"; }

    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    std::unique_ptr<DevPortal> portal;
};

TEST_F(SetupRun, HostRunInstallsWritesItsProfileAndLeavesTheHostRunning) {
    const Finished finished = Run(HostName());
    ASSERT_EQ(finished.status, 0) << finished.output;

    const std::string folder = InstallFolder("host").string();
    const std::vector<std::string> expected = {"",
                                               "Initializing...",
                                               "",
                                               "Getting configuration...",
                                               "OK",
                                               "Downloading msi...",
                                               "OK",
                                               "Downloading mst...",
                                               "OK",
                                               "Installing...",
                                               "Overwrite: 0",
                                               "Folder: " + folder,
                                               "OK",
                                               "Updating configuration...",
                                               "Update configuration result: 0",
                                               "OK",
                                               "Starting Host... ",
                                               "OK",
                                               "",
                                               "Clean up ..."};
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    // What ran, for which side and when, and nothing more of the name: it holds the code.
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(kHeading + "install, side host, started " + kUtc)))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex("Creating temporary folder: " + sandbox.Temp().string() +
                             "/[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}/")))
        << lines[2];
    lines[0] = lines[2] = "";
    EXPECT_EQ(lines, expected);
    // The wizard's hint to click Finish has no button to go with in a terminal.
    EXPECT_TRUE(finished.output.ends_with("Starting Host... \nOK\n\nThe setup has finished.\n"))
        << finished.output;

    const std::string profile = ReadFile(InstallFolder("host") / "comprof.xml");
    const std::regex form(
        "<\\?xml version=\"1.0\" "
        "encoding=\"utf-8\"\\?>\r\n<ComProf>\r\n\t<Version>4</Version>\r\n\t<Profiles>\r\n"
        "\t\t<Profile Type=\"20\" Name=\"Quarn Portal\" "
        "Id=\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
        "[0-9a-f]{12}\" AutoStart=\"true\">\r\n\t\t\t<Url>" +
        portal->Address() +
        "</Url>\r\n"
        "\t\t\t<AccountName/>\r\n\t\t\t<Password/>\r\n\t\t\t<LiveUpdate>true</LiveUpdate>\r\n"
        "\t\t\t<NetNumber>0</NetNumber>\r\n\t\t\t<EnrollKey>enrol&amp;key-7</EnrollKey>\r\n"
        "\t\t</Profile>\r\n\t</Profiles>\r\n</ComProf>\r\n");
    EXPECT_TRUE(std::regex_match(profile, form)) << profile;
    EXPECT_EQ(ReadFile(InstallFolder("host") / "uid.xml"),
              "<?xml version=\"1.0\" "
              "encoding=\"utf-8\"?>\r\n<ComProf>\r\n\t<Version>4</Version>\r\n</ComProf>\r\n");

    pid_t host = 0;
    ASSERT_TRUE(Eventually([&] { return (host = StartedHost()) > 0; }))
        << "the host program did not start";
    EXPECT_EQ(kill(host, 0), 0) << "the host program did not outlive the setup";
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
    EXPECT_EQ(finished.output.find(kKey), std::string::npos);
}

TEST_F(SetupRun, GuestRunRegistersTheSchemeAndShowsThePortal) {
    const Finished finished = Run(GuestName());
    ASSERT_EQ(finished.status, 0) << finished.output;

    EXPECT_NE(finished.output.find(portal->Url("/portal/")), std::string::npos) << finished.output;
    EXPECT_NE(finished.output.find("My Devices"), std::string::npos);
    const std::string defaults = ReadFile(sandbox.Machine() / "etc/xdg/mimeapps.list");
    EXPECT_NE(defaults.find("x-scheme-handler/qrc="), std::string::npos) << defaults;
    EXPECT_FALSE(fs::exists(InstallFolder("host")));
    EXPECT_TRUE(Installed(GuestUpgradeCodes[0]));
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
}

// The --log copy of a host's runs, an installation and its removal, says which side each was for
// and never holds the configuration code its name carries, nor the key.
TEST_F(SetupRun, LogCopyOfAHostNamesItsSideAndNeverItsCode) {
    const fs::path copy = sandbox.Root() / "copy.log";
    const Finished installed = Run(HostName(), {"--accept-license", "--log", copy.string()});
    ASSERT_EQ(installed.status, 0) << installed.output;
    const Finished removed = Run(HostName(), {"--uninstall", "--yes", "--log", copy.string()});
    ASSERT_EQ(removed.status, 0) << removed.output;

    const std::string text = ReadFile(copy);
    EXPECT_TRUE(std::regex_search(text, std::regex("^" + kHeading + "install, side host, started " +
                                                   kUtc + "\r\nInitializing...\r\n")))
        << text;
    EXPECT_TRUE(
        std::regex_search(text, std::regex("\r\n" + kHeading + "uninstall, side host, started " +
                                           kUtc + "\r\nRemoving Quarn host ")))
        << text;
    EXPECT_EQ(text.find(kCode.substr(2, kCode.size() - 4)), std::string::npos) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
}

// Every line of an unattended run's output, each one JSON object; fails the test on any other line.
std::vector<nlohmann::json> JsonLines(const std::string& output) {
    std::vector<nlohmann::json> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << "not a JSON object: " << line;
        lines.push_back(parsed);
    }
    return lines;
}

struct UnattendedCase {
    const char* name;
    const char* side;
    PortalFaults faults;
    int status;
    const char* step;
    const char* source;
    int code;
    const char* productCode;  // empty when the run ends before the installation

    friend std::ostream& operator<<(std::ostream& out, const UnattendedCase& row) {
        return out << row.name;
    }
};

class UnattendedRun : public SetupRun, public ::testing::WithParamInterface<UnattendedCase> {};

// Without input and without a licence prompt: JSON lines only, the outcome last, never a key.
TEST_P(UnattendedRun, WritesJsonLinesEndingWithTheOutcome) {
    const auto& row = GetParam();
    portal->SetFaults(row.faults);
    const std::string side = row.side;

    const std::string name = side == "host" ? HostName() : GuestName();
    const Finished finished = Run(name, {"--accept-license", "--json"});

    EXPECT_EQ(finished.status, row.status) << finished.output;
    EXPECT_EQ(finished.output.find("LICENSE AGREEMENT"), std::string::npos);
    EXPECT_EQ(finished.output.find(kKey), std::string::npos);
    EXPECT_EQ(finished.output.find(kCode.substr(2, kCode.size() - 4)), std::string::npos);
    const auto lines = JsonLines(finished.output);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), (nlohmann::json{{"type", "text"}, {"text", "Initializing..."}}));
    EXPECT_EQ(lines[lines.size() - 2], (nlohmann::json{{"type", "finished"}}));
    const nlohmann::json& outcome = lines.back();
    EXPECT_EQ(outcome["type"], "outcome");
    // The keys come in a fixed order, what was done right after the type.
    const std::string lastLine =
        finished.output.substr(finished.output.rfind('\n', finished.output.size() - 2) + 1);
    EXPECT_TRUE(lastLine.starts_with(R"({"type":"outcome","action":"install","version":")" +
                                     std::string(resources::SetupVersion()) + "\","))
        << lastLine;
    EXPECT_EQ(finished.output.find(kFinishButton), std::string::npos) << finished.output;
    EXPECT_EQ(outcome["exit_status"], row.status);
    EXPECT_EQ(outcome["succeeded"], row.status == 0);
    EXPECT_EQ(outcome["cancelled"], false);
    EXPECT_EQ(outcome["step"], row.step);
    EXPECT_EQ(outcome["source"], row.source);
    EXPECT_EQ(outcome["code"], row.code);
    EXPECT_EQ(outcome["side"], side);
    EXPECT_EQ(outcome["product_code"], row.productCode);
    EXPECT_EQ(outcome["product_name"], row.status == 0 ? "Quarn " + side : "");
    EXPECT_EQ(outcome["install_folder"], row.status == 0 ? InstallFolder(side).string() : "");
    EXPECT_EQ(outcome["log_file"], (RunFolder() / "QuarnSetup.log").string());
    // What a deployment asks next: is this side there now?
    EXPECT_EQ(Run(name, {"--status"}).status, row.status == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnattendedRun,
    ::testing::Values(
        UnattendedCase{
            "guest", "guest", {}, 0, "none", "none", 0, "{6E2D3F9B-1C80-4D4F-8B72-3A5C9E8F7D21}"},
        UnattendedCase{
            "host", "host", {}, 0, "none", "none", 0, "{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}"},
        UnattendedCase{"portal_down",
                       "host",
                       {.getInfo = {"html_404"}},
                       1,
                       "get_configuration",
                       "portal",
                       -1,
                       ""},
        UnattendedCase{"package_missing",
                       "guest",
                       {.files = {"html_404"}},
                       1,
                       "download_package",
                       "transfer",
                       22,
                       ""}),
    [](const auto& test) { return std::string(test.param.name); });

struct StallCase {
    const char* name;
    PortalFaults faults;
    bool unattended;       // --accept-license --json, else the terminal asks
    const char* transfer;  // how the log names the transfer that stalls
    const char* step;

    friend std::ostream& operator<<(std::ostream& out, const StallCase& row) {
        return out << row.name;
    }
};

class StalledRun : public SetupRun, public ::testing::WithParamInterface<StallCase> {};

// setup.conf's limit ends a transfer that receives nothing, with the transfer's usual error line
// saying why, and the run fails there as after any transfer error.
TEST_P(StalledRun, FailsTheTransferOnceTheLimitPasses) {
    const auto& row = GetParam();
    portal->SetFaults(row.faults);
    fs::create_directories(sandbox.Machine() / "etc/quarn-setup");
    std::ofstream((sandbox.Machine() / "etc/quarn-setup/setup.conf").string())
        << "TransferStallSeconds=1\n";

    const Finished finished =
        Run(HostName(), row.unattended ? std::vector<std::string>{"--accept-license", "--json"}
                                       : std::vector<std::string>{});

    EXPECT_EQ(finished.status, 1) << finished.output;
    const auto lines = LogLines();
    const std::string error = std::string(row.transfer) +
                              "() CURL error:" + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) +
                              " (nothing received for 1 second)";
    EXPECT_NE(std::find(lines.begin(), lines.end(), error), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "Clean up ...");
    if (row.unattended) {
        const nlohmann::json outcome = JsonLines(finished.output).back();
        EXPECT_EQ(outcome["step"], row.step);
        EXPECT_EQ(outcome["source"], "transfer");
        EXPECT_EQ(outcome["code"], CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(outcome["cancelled"], false);
    }
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, StalledRun,
    ::testing::Values(
        StallCase{
            "portal_request", {.getInfo = {"stall"}}, true, "GetCloudInfo", "get_configuration"},
        StallCase{"package_download", {.files = {"stall"}}, true, "Download", "download_package"},
        // Someone at the terminal could cancel; the machine's limit holds all the same.
        StallCase{"asking_terminal",
                  {.hostConfiguration = {"stall"}},
                  false,
                  "GetConfiguration",
                  "get_configuration"}),
    [](const auto& test) { return std::string(test.param.name); });

// A package whose connection is lost twice part-way is taken up where it broke off, and what is
// installed is the signed package itself: its signature and every file's digest check out.
TEST_F(SetupRun, PackageDownloadLostTwiceGoesOnAndInstalls) {
    const std::uint64_t size = fs::file_size(portal->FilesFolder() / "host.msi");
    ASSERT_GT(size, 3000u);
    portal->SetFaults({.filesDropAfter = PortalDrop{size / 3, 2}});

    const Finished finished = Run(HostName(), {"--accept-license", "--json"});

    ASSERT_EQ(finished.status, 0) << finished.output << ::testing::PrintToString(LogLines());
    const auto lines = LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("Download() resumed at byte ");
                            }),
              2)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(Installed(HostUpgradeCodes[0]));
    EXPECT_TRUE(fs::exists(InstallFolder("host") / "qhstw32.exe"));
}

// Started through a link of a neutral name, so that no command line on the machine shows the code,
// the utility still goes by its real name: the one the link leads to. The host's code enrols it,
// and --status answers for the side the real name names (a neutral name would ask for either).
TEST_F(SetupRun, StartedThroughALinkItGoesByTheNameTheLinkLeadsTo) {
    const fs::path bin = sandbox.Root() / "bin";
    fs::create_directories(bin);
    fs::create_directories(RunFolder());
    for (const std::string& name : {HostName(), GuestName()}) {
        fs::copy_file(QUARN_SETUP_PATH, bin / name);
    }
    fs::create_symlink(HostName(), bin / "QuarnSetup");
    fs::create_directories(bin / "guest");
    fs::create_symlink("../" + GuestName(), bin / "guest" / "QuarnSetup");

    const Finished installed =
        SetupProcess(bin / "QuarnSetup", RunFolder(), {"--accept-license", "--json"}).Wait();

    ASSERT_EQ(installed.status, 0) << installed.output;
    const nlohmann::json outcome = JsonLines(installed.output).back();
    EXPECT_EQ(outcome["side"], "host");
    EXPECT_EQ(outcome["install_folder"], InstallFolder("host").string());
    EXPECT_TRUE(fs::exists(InstallFolder("host") / "comprof.xml"));
    EXPECT_EQ(SetupProcess(bin / "QuarnSetup", RunFolder(), {"--status"}).Wait().status, 0);
    EXPECT_EQ(SetupProcess(bin / "guest" / "QuarnSetup", RunFolder(), {"--status"}).Wait().status,
              1);
}

struct RefusedPackageCase {
    const char* name;
    std::optional<LeafOptions> publisher;  // who signs the host package; nobody when empty
    const char* error;                     // the log's DoInstall() error line, after the prefix
    int code;

    friend std::ostream& operator<<(std::ostream& out, const RefusedPackageCase& row) {
        return out << row.name;
    }
};

class RefusedPackage : public SetupRun, public ::testing::WithParamInterface<RefusedPackageCase> {};

// A package the machine does not trust is never installed, and the host program in it never runs:
// the installation step fails with the installer's words for why, and the run ends as usual.
TEST_P(RefusedPackage, FailsTheInstallationAndRunsNothing) {
    const auto& row = GetParam();
    const fs::path payload = sandbox.Root() / "refused-payload";
    fs::create_directories(payload);
    std::ofstream((payload / "qhstw32.exe").string())
        << "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/started\"\n";
    fs::permissions(payload / "qhstw32.exe", fs::perms::owner_all);
    const pack::ProductDescription product{
        "{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}",
        HostUpgradeCodes[0],
        "Quarn host",
        "2.0.0",
        {{"INSTALLDIR", InstallFolder("host").string()}, {"SOURCELIST", "[INSTALLDIR]"}}};
    // An earlier generation of the host, which a refused package must not cost the machine.
    const fs::path earlier = sandbox.Root() / "earlier-payload";
    fs::create_directories(earlier);
    std::ofstream((earlier / "old.txt").string()) << "old";
    const pack::ProductDescription earlierProduct{
        "{00000000-0000-0000-0000-0000000000E1}",
        HostUpgradeCodes[1],
        "Quarn host",
        "1.0.0",
        {{"INSTALLDIR", (sandbox.Machine() / "opt/old").string()}}};
    ASSERT_EQ(
        pack::WritePackage(earlier.string(), earlierProduct, (sandbox.Root() / "old.msi").string(),
                           pack::Compression::None, &publisher.Signer()),
        "");
    ASSERT_EQ(InstallUnobserved(*JudgingInstaller(), (sandbox.Root() / "old.msi").string()), 0u);
    std::unique_ptr<TestPublisher> signer;
    if (row.publisher) signer = std::make_unique<TestPublisher>(pki, "Stranger", *row.publisher);
    ASSERT_EQ(
        pack::WritePackage(payload.string(), product, (portal->FilesFolder() / "host.msi").string(),
                           pack::Compression::None, signer ? &signer->Signer() : nullptr),
        "");

    const Finished finished = Run(HostName(), {"--accept-license", "--json"});

    EXPECT_EQ(finished.status, 1) << finished.output;
    const auto lines = LogLines();
    const auto error =
        std::find(lines.begin(), lines.end(), std::string("DoInstall() error: ") + row.error);
    ASSERT_NE(error, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(error + 1, lines.end());
    EXPECT_EQ(*(error + 1), "Failed");
    const nlohmann::json outcome = JsonLines(finished.output).back();
    EXPECT_EQ(outcome["step"], "install");
    EXPECT_EQ(outcome["source"], "installer");
    EXPECT_EQ(outcome["code"], row.code);
    EXPECT_FALSE(Installed(HostUpgradeCodes[0]));
    EXPECT_TRUE(Installed(HostUpgradeCodes[1]));
    EXPECT_EQ(ReadFile(sandbox.Machine() / "opt/old/old.txt"), "old");
    EXPECT_FALSE(fs::exists(InstallFolder("host") / "qhstw32.exe"));
    EXPECT_FALSE(fs::exists(InstallFolder("host") / "started"));
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
}

LeafOptions PublisherFrom(LeafOptions::Issuer issuer, LeafOptions::Usage usage) {
    LeafOptions options = TestPublisher::CodeSigning();
    options.issuer = issuer;
    options.usage = usage;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Packages, RefusedPackage,
    ::testing::Values(
        RefusedPackageCase{"unsigned", std::nullopt, "the package is not signed", 1625},
        RefusedPackageCase{
            "untrusted_publisher",
            PublisherFrom(LeafOptions::Issuer::UntrustedRoot, LeafOptions::Usage::CodeSigning),
            "the package's publisher is not trusted: signed by CN=Stranger,O=Quarn Test PKI", 1625},
        RefusedPackageCase{
            "server_certificate",
            PublisherFrom(LeafOptions::Issuer::Intermediate, LeafOptions::Usage::ServerAuth),
            "the publisher's certificate is not for code signing: signed by CN=Stranger,O=Quarn "
            "Test PKI",
            1625}),
    [](const auto& test) { return std::string(test.param.name); });

// A rejected certificate has its revocation list refreshed in the background; a run that ends
// while that refresh waits on a distribution point that never answers still ends as itself, with
// its own status, not by a signal and not by waiting out the refresh. The refresh starts on a
// thread of its own, which on a busy machine may not have reached the distribution point when the
// run ends; so runs are made until one has, each judged alike.
TEST_F(SetupRun, RunEndingDuringARevocationRefreshExitsWithItsOwnStatus) {
    CrlServer stalled("", true);
    portal.reset();
    PortalData data;
    data.hosts[kCode] = {kKey, "/files/host.msi", "/files/host.mst"};
    portal = std::make_unique<DevPortal>(
        pki, data, DevPortalOptions{.leaf = {.crlDistributionPoint = stalled.Url()}});
    Cache(pki.IssueCrl("leaves.crl", CrlIssuer::Intermediate, {portal->Certificate().serial}),
          CachedCrlOf(sandbox, pki.Folder() / "intermediate.pem"));

    bool refreshUnderWay = false;
    for (int attempt = 0; attempt < 10 && !refreshUnderWay; ++attempt) {
        const int before = stalled.Requests();
        const Finished finished = Run(GuestName());

        ASSERT_EQ(finished.status, 1) << finished.output;
        ASSERT_TRUE(fs::is_empty(sandbox.Temp()));
        // A connection made before the run ended waits in the server's backlog; the server's
        // thread takes it at once, a second is only for a loaded machine.
        refreshUnderWay =
            Eventually([&] { return stalled.Requests() > before; }, std::chrono::seconds(1));
    }
    EXPECT_TRUE(refreshUnderWay) << "no run ended with a refresh under way";
}

struct FailingStep {
    const char* name;
    PortalFaults faults;
    bool damagedPackage;
    bool withoutHostProgram;
    const char* detail;  // the log line that says why

    friend std::ostream& operator<<(std::ostream& out, const FailingStep& row) {
        return out << row.name;
    }
};

class SetupFailure : public SetupRun, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(SetupFailure, StopsThereWithStatusOneAndCleansUp) {
    const auto& row = GetParam();
    portal->SetFaults(row.faults);
    if (row.damagedPackage)
        std::ofstream((portal->FilesFolder() / "host.msi").string()) << "not a package";
    if (row.withoutHostProgram) {
        fs::remove(sandbox.Root() / "payload-host" / "qhstw32.exe");
        BuildPackage("host", "readme.txt", "no program here\n");
    }

    const Finished finished = Run(HostName());

    EXPECT_EQ(finished.status, 1) << finished.output;
    const auto lines = LogLines();
    const auto detail = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(row.detail);
    });
    EXPECT_NE(detail, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_NE(finished.output.find("Failed\n"), std::string::npos) << finished.output;
    EXPECT_EQ(lines.back(), "Clean up ...");
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SetupFailure,
    ::testing::Values(
        FailingStep{"configuration", {.getInfo = {"html_404"}}, false, false, "GetCloudInfo: -1"},
        FailingStep{"download", {.files = {"html_404"}}, false, false, "Download() CURL error:"},
        FailingStep{"installation", {}, true, false, "DoInstall() error: "},
        FailingStep{"host_start", {}, false, true, "Failed (2)"}));

struct CancelPoint {
    const char* name;
    PortalFaults faults;
    std::size_t stalledRequest;  // how many requests the portal has seen once the stalled one came
    const char* step;            // the log's line for the step that waits on it
    const char* transfer;        // how the log names the transfer the cancel ends
    bool json;

    friend std::ostream& operator<<(std::ostream& out, const CancelPoint& row) {
        return out << row.name;
    }
};

class SetupCancel : public SetupRun, public ::testing::WithParamInterface<CancelPoint> {};

TEST_P(SetupCancel, InterruptLeavesNothingInstalledAndSaysNoFailed) {
    const auto& row = GetParam();
    portal->SetFaults(row.faults);
    auto setup = Start(HostName(), row.json ? std::vector<std::string>{"--accept-license", "--json"}
                                            : std::vector<std::string>{});
    // The stalled answer never comes, so from here on nothing but the interrupt moves the run on.
    ASSERT_TRUE(Eventually([&] {
        if (portal->Requests().size() < row.stalledRequest) return false;
        const auto lines = LogLines();
        return !lines.empty() && lines.back() == row.step;
    })) << portal->LogText();

    setup->Interrupt();
    const Finished finished = setup->Wait();

    // A status of its own: a script tells a run someone stopped from one that failed.
    EXPECT_EQ(finished.status, 5) << finished.output;
    const auto lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Failed"), 0)
        << ::testing::PrintToString(lines);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{row.step,
                                        std::string(row.transfer) + "() CURL error:" +
                                            curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK),
                                        "Clean up ..."}));
    EXPECT_FALSE(Installed(HostUpgradeCodes[0]));
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
    // A host run ends the wizard's page with the hint to click Finish; the terminal says what
    // became of the run instead.
    EXPECT_EQ(finished.output.find(kFinishButton), std::string::npos) << finished.output;
    if (!row.json) {
        EXPECT_TRUE(finished.output.ends_with("\nThe setup was cancelled. Read " +
                                              (RunFolder() / "QuarnSetup.log").string() +
                                              " for what happened.\n"))
            << finished.output;
        return;
    }
    const auto json = JsonLines(finished.output);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.back()["exit_status"], 5);
    EXPECT_EQ(json.back()["cancelled"], true);
    EXPECT_EQ(json.back()["succeeded"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Points, SetupCancel,
    ::testing::Values(
        CancelPoint{"configuration",
                    {.hostConfiguration = {"stall"}},
                    3,
                    "Getting configuration...",
                    "GetConfiguration",
                    false},
        CancelPoint{"download", {.files = {"stall"}}, 4, "Downloading msi...", "Download", false},
        CancelPoint{
            "download_json", {.files = {"stall"}}, 4, "Downloading msi...", "Download", true}));

}  // namespace
